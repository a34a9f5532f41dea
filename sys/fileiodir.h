// FileIODir: a directory as a file: no I/O; a delete-on-close directory takes its whole tree
// with it. Leans on FileIOBinary and FileSys::PurgeDir.
#pragma once

#include "sys/fileiobinary.h"

class FileIODir : public FileIOBinary
{
public:
    ~FileIODir() override;

    void Open(FileOpenMode, Error *) override {}
    void Write(const char *, int, Error *) override {}
    int Read(char *, int, Error *) override { return 0; }
    void Close(Error *) override {}
    void Seek(long long, Error *) override {}
    void Fsync(Error *) override {}
    int GetFd() override { return -1; }
    long long GetSize() override { return 0; }
    long long Tell() override { return 0; }
    void Cleanup() override;
};
