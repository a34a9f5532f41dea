// PipeIo.
#include "sys/pipeio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "support/error.h"
#include "support/zvtunable.h"
#include "sys/pipewrite.h"
#include "sys/replyline.h"

PipeIo::~PipeIo()
{
    if (fd >= 0)
        close(fd);
}

void PipeIo::Open(Error *e)
{
    OpenMode(O_RDWR, e);
}

void PipeIo::OpenRead(Error *e)
{
    OpenMode(O_RDONLY, e);
}

void PipeIo::OpenWrite(Error *e)
{
    OpenMode(O_WRONLY, e);
}

// The members are set only after every step has succeeded, so a failed open leaves the object
// closed, even if it was open before.
void PipeIo::OpenMode(int flags, Error *e)
{
    if (fd >= 0)
        Close(e);
    // Non-blocking only for the open itself: a read end then waits for no writer, and a write
    // end without a reader fails at once instead of hanging.
    int opened = open(path.Text(), flags | O_CLOEXEC | (flags == O_RDWR ? 0 : O_NONBLOCK));
    if (opened < 0) {
        e->Sys("open", path.Text());
        return;
    }
    if (flags != O_RDWR) {
        int fl = fcntl(opened, F_GETFL);
        if (fl < 0 || fcntl(opened, F_SETFL, fl & ~O_NONBLOCK) < 0) {
            // The error is recorded before close, which could change errno.
            e->Sys("fcntl", path.Text());
            close(opened);
            return;
        }
    }
    fd = opened;
    mode = flags;
}

int PipeIo::Peek(Error *e)
{
    if (fd < 0)
        return 0;
    // A write end asks for no events, as poll reports errors and hang-ups unasked.
    pollfd p{fd, static_cast<short>(mode == O_WRONLY ? 0 : POLLIN), 0};
    int n;
    do
        n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        e->Sys("poll", path.Text());
        return -1;
    }
    // Data is tested before hang-up, so bytes left behind by a writer that has gone are still
    // announced.
    if (p.revents & POLLIN)
        return 1;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // A successful poll leaves no errno for this condition, so one is supplied for the report.
        errno = EPIPE;
        e->Sys("peek", path.Text());
        return -1;
    }
    return 0;
}

bool PipeIo::WaitReadable(Error *e)
{
    // A read end with no writer reads as ended at once; poll waits until one has written (or
    // has come and gone).
    pollfd p{fd, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, -1);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        e->Sys("poll", path.Text());
        return false;
    }
    return (p.revents & POLLIN) != 0;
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
    // A failed read leaves buf empty but still returns -1, so callers can tell it from the 0 of an
    // ended or unopened pipe.
    buf.SetLength(n > 0 ? static_cast<int>(n) : 0);
    buf.NulTerminate();
    return static_cast<int>(n);
}

// One read may bring in several lines, so carry holds the surplus between calls and the caller
// must pass the same buffer each time. With "ab\ncd" in it, end is 3: line gets "ab" and "cd"
// moves to the front for the next call.
int PipeIo::ReadLine(StrBuf &line, StrBuf &carry, Error *e)
{
    int scanned = 0;
    for (;;) {
        if (int end = sysReplyLineEnd(carry, &scanned)) {
            line.Set(carry.Text(), static_cast<unsigned>(end - 1));
            int rest = carry.Length() - end;
            std::memmove(carry.Text(), carry.Text() + end, static_cast<size_t>(rest));
            carry.SetLength(rest);
            carry.NulTerminate();
            return line.Length();
        }
        // The limit is tested before each read, so an unfinished line can pass it by at most one
        // read of 4096 bytes. carry keeps its bytes here.
        if (carry.Length() > sysMaxReplyLine) {
            line.Clear();
            return sysReplyLineTooLong;
        }
        // n stays 0 when the pipe is not open or the wait fails, so both take the same path as a
        // real end below.
        ssize_t n = 0;
        int used = carry.Length();
        if (fd >= 0 && WaitReadable(e)) {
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
            // The end: what is pending is the last line; nothing pending is no line at all.
            line.Set(carry);
            carry.Clear();
            // used is the length before the last read and separates a final line from no line:
            // pending "abc" returns 3, and the next call, with carry empty, returns -1.
            return used ? line.Length() : -1;
        }
    }
}

void PipeIo::Close(Error *e)
{
    if (fd < 0)
        return;
    if (close(fd) < 0)
        e->Sys("close", path.Text());
    // The descriptor is forgotten even when close failed, because its number may soon belong to
    // another file that a second close would hit.
    fd = -1;
    mode = 0;
}
