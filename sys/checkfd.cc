// checkFd and checkStdio.
#include "sys/checkfd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int checkFd(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int copy = fcntl(fd, F_DUPFD, 3);
    if (copy < 0)
        return fd;
    int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        close(fd);
    } else if (null != fd) {
        if (dup2(null, fd) < 0)
            close(fd);
        close(null);
    }
    return copy;
}

int checkStdio(int fd)
{
    int first = fd >= 0 && fd <= 2 ? fd : 0;
    int last = fd >= 0 && fd <= 2 ? fd : 2;
    for (int i = first; i <= last; ++i) {
        struct stat st;
        if (fstat(i, &st) == 0)
            continue;
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != i) {
            dup2(null, i);
            close(null);
        }
    }
    return 1;
}
