// FileIOAppend: append-only text files (logs) shared between processes: every write goes straight
// to the end under an exclusive lock, and a rotation (Rename) leaves the old file read-only so that
// other writers reopen the new one. Leans on FileIOBuffer and the lock seam.
#pragma once

#include "sys/fileiobuffer.h"

class FileIOAppend : public FileIOBuffer
{
public:
    explicit FileIOAppend(LineType lineType) : FileIOBuffer(lineType) {}
    ~FileIOAppend() override;

    void Open(FileOpenMode mode, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    void Close(Error *e) override;
    long long GetSize() override;
    long long GetCurrentSize() override;
    void Rename(FileSys *target, Error *e) override;
};
