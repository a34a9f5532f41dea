// FirstLine over poll and read.
#include "common/childline.h"

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace zvtest {

// Gathers bytes from fd until a newline, the deadline, end of input or a read error; a line cut
// short by these is dropped.
std::string FirstLine(int fd, int ms)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waiting at most 200 ms at a time keeps the deadline checked; silence or a failed poll
        // just retries.
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c[64];
        ssize_t n = read(fd, c, sizeof c);
        if (n <= 0)
            break;
        line.append(c, static_cast<size_t>(n));
    }
    close(fd);
    size_t end = line.find('\n');
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

} // namespace zvtest
