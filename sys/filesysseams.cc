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

#if __has_include("sys/signaler.h")
#include "sys/signaler.h"
#define ZV_HAVE_SIGNALER 1
#endif

namespace filesysseams {

#ifdef ZV_HAVE_SIGNALER
static void IntrCallback(void *data)
{
    FileSysCleanup(static_cast<FileSys *>(data));
}

void OnIntr(FileSys *f)
{
    signaler.OnIntr(IntrCallback, f);
}

void DeleteOnIntr(FileSys *f)
{
    signaler.DeleteOnIntr(f);
}
#else
void OnIntr(FileSys *) {}
void DeleteOnIntr(FileSys *) {}
#endif

int ToParent(StrBuf &path, StrBuf *leaf, int)
{
    const char *start = path.Text();
    int len = path.Length();
    int lead = len > 0 && start[0] == '/' ? 1 : 0;
    int end = len;
    if (end > lead && start[end - 1] == '/')
        --end; // a trailing '/' stays with the last component
    if (end <= lead)
        return 0;
    int slash = end - 1;
    while (slash >= lead && start[slash] != '/')
        --slash;
    if (leaf)
        leaf->Set(start + slash + 1, static_cast<unsigned>(len - slash - 1));
    int cut = slash < lead ? lead : slash; // "/a" becomes "/", "a" becomes empty
    path.SetLength(cut);
    path.NulTerminate();
    return 1;
}

static bool IsDots(const char *p, const char *e, int n)
{
    if (e - p < n)
        return false;
    for (int i = 0; i < n; ++i)
        if (p[i] != '.')
            return false;
    return p + n == e || p[n] == '/';
}

void SetLocal(StrBuf &path, const StrPtr &root, const StrPtr &local, int charSet)
{
    if (local.Length() > 0 && local.Text()[0] == '/') {
        if (local.Text() != path.Text())
            path.Set(local);
        return;
    }
    StrBuf rest(local);
    if (root.Text() != path.Text())
        path.Set(root);
    const char *p = rest.Text();
    const char *e = rest.End();
    for (;;) {
        if (IsDots(p, e, 2)) {
            ToParent(path, nullptr, charSet);
            p += p + 2 < e ? 3 : 2;
        } else if (IsDots(p, e, 1)) {
            p += p + 1 < e ? 2 : 1;
        } else {
            break;
        }
    }
    if (path.Length() && path.End()[-1] != '/' && p < e)
        path.Append("/");
    path.Append(p, static_cast<unsigned>(e - p));
}

static bool SameChar(unsigned char a, unsigned char b)
{
    return a == b || ((a ^ b) == 0x20 && StrPtr::SEqualF(a, b));
}

bool IsUnderRoot(const StrPtr &path, const StrPtr &root)
{
    const char *p = path.Text();
    const char *r = root.Text();
    while (*r && *p && SameChar(*p, *r)) {
        ++p;
        ++r;
    }
    if (*r)
        return false;
    if (r > root.Text() && r[-1] == '/')
        return true;
    return !*p || *p == '/';
}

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
