// PipeIo.
#include "sys/pipeio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/error.h"
#include "support/zvtunable.h"
#include "sys/pipewrite.h"

PipeIo::~PipeIo()
{
    if (fd >= 0)
        close(fd);
}

void PipeIo::Open(Error *e)
{
    fd = open(path.Text(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        e->Sys("open", path.Text());
}

void PipeIo::Write(const StrPtr &text, Error *e)
{
    if (fd >= 0 && PipeWrite(fd, text.Text(), text.Length()) < 0)
        e->Sys("write", path.Text());
}

int PipeIo::Read(StrBuf &buf, Error *e)
{
    if (fd < 0)
        return 0;
    int size = zvtunable.Value(ZVT_FILESYS_BUFSIZE);
    if (size <= 0)
        size = 65536;
    buf.Clear();
    char *at = buf.AppendRoom(size);
    ssize_t n;
    do
        n = read(fd, at, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        e->Sys("read", path.Text());
    buf.SetLength(n > 0 ? static_cast<int>(n) : 0);
    buf.NulTerminate();
    return static_cast<int>(n);
}

int PipeIo::ReadLine(StrBuf &line, StrBuf &carry, Error *e)
{
    for (;;) {
        const char *nl = static_cast<const char *>(
            std::memchr(carry.Text(), '\n', static_cast<size_t>(carry.Length())));
        if (nl) {
            int len = static_cast<int>(nl - carry.Text());
            line.Set(carry.Text(), static_cast<unsigned>(len));
            int rest = carry.Length() - len - 1;
            std::memmove(carry.Text(), nl + 1, static_cast<size_t>(rest));
            carry.SetLength(rest);
            carry.NulTerminate();
            return line.Length();
        }
        ssize_t n = 0;
        int used = carry.Length();
        if (fd >= 0) {
            char *at = carry.AppendRoom(4096);
            do
                n = read(fd, at, 4096);
            while (n < 0 && errno == EINTR);
            carry.SetLength(used + (n > 0 ? static_cast<int>(n) : 0));
            carry.NulTerminate();
        }
        if (n <= 0) {
            if (n < 0)
                e->Sys("read", path.Text());
            // The end: what is pending is the last line.
            line.Set(carry);
            carry.Clear();
            return line.Length();
        }
    }
}

void PipeIo::Close(Error *e)
{
    if (fd < 0)
        return;
    if (close(fd) < 0)
        e->Sys("close", path.Text());
    fd = -1;
}
