// FileSysBuffer: the interface a caller may hand to FileSys::Create so that a binary file's I/O
// goes to the caller instead of a descriptor. Nothing in the library implements it.
#pragma once

#include "sys/filesystype.h"

class Error;
class StrPtr;

class FileSysBuffer
{
public:
    virtual ~FileSysBuffer() = default;

    // Sent by the file's destructor: the file lets go of this buffer.
    virtual void Release() = 0;
    virtual void Open(const StrPtr &path, FileOpenMode mode, Error *e) = 0;
    virtual void Write(const char *data, int length, Error *e) = 0;
    virtual int Read(char *buffer, int length, Error *e) = 0;
    virtual void Close(Error *e) = 0;
    virtual void Seek(long long offset, Error *e) = 0;
};
