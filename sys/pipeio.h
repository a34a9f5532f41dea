// PipeIo: a named pipe opened as a file, read and written in whole buffers or lines, one way or
// both. Leans on POSIX files and poll, and the filesys.bufsize tunable.
#pragma once

#include "support/strbuf.h"

class Error;

class PipeIo
{
public:
    explicit PipeIo(const StrPtr &path) : path(path) {}
    PipeIo(const PipeIo &) = delete;
    PipeIo &operator=(const PipeIo &) = delete;
    ~PipeIo();

    // Opens the path for reading and writing.
    void Open(Error *e);
    // Opens the read end; never waits for a writer. Reads then wait for data or its end.
    void OpenRead(Error *e);
    // Opens the write end; fails (ENXIO) at once when nobody has the pipe open for reading.
    void OpenWrite(Error *e);
    bool IsOpen() const { return fd >= 0; }
    void Write(const StrPtr &text, Error *e);
    // Up to filesys.bufsize bytes into buf from its start; the count read.
    int Read(StrBuf &buf, Error *e);
    // The next line without its newline and its length: 0 for an empty line, -1 when the pipe
    // has ended (or was never open) with nothing pending; sysReplyLineTooLong for a line past
    // sysMaxReplyLine (sys/replyline.h).
    int ReadLine(StrBuf &line, StrBuf &carry, Error *e);
    // Without waiting: 1 when data waits to be read, 0 when nothing does, -1 (with e set) when
    // the other end has gone. A pipe opened both ways never sees the other end go.
    int Peek(Error *e);
    void Close(Error *e);

private:
    void OpenMode(int flags, Error *e);
    // Waits until the descriptor can be read; false when the other end has gone.
    bool WaitReadable(Error *e);

    StrBuf path;
    int fd = -1;
    int mode = 0; // the O_ACCMODE bits it was opened with
};
