// PipeIo: a named pipe opened as a file, read and written in whole buffers or lines. Leans on
// POSIX files and the filesys.bufsize tunable.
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
    void Write(const StrPtr &text, Error *e);
    // Up to filesys.bufsize bytes into buf from its start; the count read.
    int Read(StrBuf &buf, Error *e);
    // The next line without its newline; its length (0 for an empty line and a closed pipe).
    int ReadLine(StrBuf &line, StrBuf &carry, Error *e);
    int Peek(Error *) { return 0; }
    void Close(Error *e);

private:
    StrBuf path;
    int fd = -1;
};
