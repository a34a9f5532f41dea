// The later parts' services as the file layer sees them: each function is the one place its part
// plugs in. Until a part exists here, its function does the plain POSIX equivalent.
#include "sys/filesysseams.h"

#include "sys/filesys.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filesysseams {

bool Setting(const char *name, int, StrBuf &value)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return false;
    value.Set(v);
    return true;
}

void GetCwd(StrBuf &cwd)
{
    cwd.Clear();
    const char *pwd = std::getenv("PWD");
    if (pwd && *pwd) {
        cwd.Set(pwd);
        return;
    }
    char buf[4096];
    if (getcwd(buf, sizeof buf))
        cwd.Set(buf);
}

int LockFile(int fd, int type)
{
    static const int ops[] = {LOCK_UN, LOCK_SH, LOCK_EX, LOCK_SH | LOCK_NB, LOCK_EX | LOCK_NB};
    if (type < 0 || type > 4)
        return -1;
    return flock(fd, ops[type]);
}

int CheckFd(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    } else if (null < 0) {
        close(fd);
    }
    return moved;
}

void CheckStdio(int fd)
{
    for (int i = 0; i < 3; ++i) {
        if (fd <= 2 && i != fd)
            continue;
        struct stat st;
        if (fstat(i, &st) < 0 && errno == EBADF) {
            int null = open("/dev/null", O_RDWR);
            if (null >= 0 && null != i) {
                dup2(null, i);
                close(null);
            }
        }
    }
}

FileSys *CreateUnicode(int, int)
{
    return nullptr;
}

FileSys *CreateApple(int)
{
    return nullptr;
}

bool Utf8Fold(StrBuf &)
{
    return false;
}

} // namespace filesysseams
