// checkFd and checkStdio.
#include "sys/checkfd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Guards the standard descriptor numbers: checkFd moves a descriptor off 0 to 2 and checkStdio
// fills closed ones, both by putting /dev/null there.
int checkFd(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    // A descriptor meant to stay out of children keeps that on its new number.
    int flags = fcntl(fd, F_GETFD);
    int copy = fcntl(fd, flags >= 0 && (flags & FD_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    if (copy < 0)
        return fd;
    // fd stays occupied until dup2 replaces it, so its number is not free in between.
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
        // open takes the lowest free number, which may already be i.
        if (null >= 0 && null != i) {
            dup2(null, i);
            close(null);
        }
    }
    return 1;
}
