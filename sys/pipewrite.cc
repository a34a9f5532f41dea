// PipeWrite: SIGPIPE is blocked around the write and a SIGPIPE the write raised is taken back
// before unblocking, so the process's own disposition of SIGPIPE never matters.
#include "sys/pipewrite.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

int PipeWrite(int fd, const char *buf, int len)
{
    sigset_t pipeSet;
    sigset_t old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);

    // A SIGPIPE already pending belongs to someone else; only one raised here is consumed.
    sigset_t pending;
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);

    int done = 0;
    int result = 0;
    while (done < len) {
        ssize_t n = write(fd, buf + done, static_cast<size_t>(len - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = -1;
            break;
        }
        done += static_cast<int>(n);
    }
    int saved = errno;

    if (result < 0 && saved == EPIPE && !wasPending) {
        timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return result < 0 ? -1 : done;
}
