// NetTcpSelector: poll() on one descriptor. An error or hang-up counts as ready for whatever
// was asked, so the following read or write reports it.
#include "net/nettcpselector.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

int NetTcpSelector::Select(int &readable, int &writable, int milliseconds)
{
    pollfd p{};
    p.fd = fd;
    p.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    int wait = milliseconds;
    for (;;) {
        int r = poll(&p, 1, wait < 0 ? -1 : wait);
        if (r >= 0)
            break;
        if (errno != EINTR)
            return -1;
        if (milliseconds >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
    if (!p.revents) {
        readable = writable = 0;
        return 0;
    }
    bool bad = p.revents & (POLLERR | POLLHUP | POLLNVAL);
    readable = readable && ((p.revents & POLLIN) || bad);
    writable = writable && ((p.revents & POLLOUT) || bad);
    return 1;
}
