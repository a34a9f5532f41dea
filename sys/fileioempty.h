// FileIOEmpty: the empty file type; every operation does nothing and Stat answers "empty"
// without "exists". Leans on FileSys.
#pragma once

#include "sys/filesys.h"

class FileIOEmpty : public FileSys
{
public:
    ~FileIOEmpty() override { Cleanup(); }

    void Open(FileOpenMode, Error *) override {}
    void Write(const char *, int, Error *) override {}
    int Read(char *, int, Error *) override { return 0; }
    void Close(Error *) override {}
    int Stat() override { return FSF_EMPTY; }
    long long StatModTime() override { return 0; }
    long long StatAccessTime() override { return 0; }
    void Truncate(Error *) override {}
    void Truncate(long long, Error *) override {}
    void Unlink(Error * = nullptr) override {}
    void Rename(FileSys *, Error *) override {}
    void Chmod(FilePerm, Error *) override {}
    void ChmodTime(Error *) override {}
    virtual void ChmodTime(long long, Error *) {}
    long long GetSize() override { return 0; }
    int GetFd() override { return -1; }
};
