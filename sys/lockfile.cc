// lockFile: one flock call, or a blocking flock cut into timed steps by a one-shot SIGALRM.
// The timed wait uses the process's single real-time timer: one thread at a time.
#include "sys/lockfile.h"

#include <cerrno>
#include <csignal>
#include <sys/file.h>
#include <sys/time.h>

#include "support/zvtunable.h"

namespace {

struct sigaction flockPrevSA;
volatile sig_atomic_t alarmReceived = 0;

void AlarmHandler(int)
{
    alarmReceived = 1;
    sigaction(SIGALRM, &flockPrevSA, nullptr);
}

void Arm(int ms)
{
    itimerval t{};
    t.it_value.tv_sec = ms / 1000;
    t.it_value.tv_usec = (ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
}

} // namespace

int lockFile(int fd, int type, int (*retry)(void *), void *data)
{
    static const int ops[] = {LOCK_UN, LOCK_SH, LOCK_EX, LOCK_SH | LOCK_NB, LOCK_EX | LOCK_NB};
    if (type < 0 || type > 4)
        return -1;
    int op = ops[type];
    int timeout = zvtunable.Value(ZVT_FILESYS_LOCKTIMEOUT);
    if (!retry || timeout <= 0)
        return flock(fd, op);

    int result;
    for (;;) {
        struct sigaction sa
        {
        };
        sa.sa_handler = AlarmHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no restart: the alarm must cut the waiting flock short
        sigaction(SIGALRM, &sa, &flockPrevSA);
        alarmReceived = 0;
        Arm(timeout);
        result = flock(fd, op);
        if (result == -1 && alarmReceived && retry(data))
            continue;
        break;
    }
    Arm(0);
    if (!alarmReceived)
        sigaction(SIGALRM, &flockPrevSA, nullptr);
    return result;
}
