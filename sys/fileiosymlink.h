// FileIOSymlink: a symbolic link as a file whose content is the link target and a newline.
// Writing the target text and closing creates the link. Leans on FileIO.
#pragma once

#include "sys/fileio.h"

class FileIOSymlink : public FileIO
{
public:
    ~FileIOSymlink() override;

    void Open(FileOpenMode mode, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    int Read(char *buf, int len, Error *e) override;
    void Close(Error *e) override;
    void Truncate(Error *) override {}
    void Truncate(long long, Error *) override {}
    void Chmod(FilePerm, Error *) override {}
    void ChmodTime(long long, Error *) override {}
    using FileIO::ChmodTime;
    long long StatModTime() override;
    long long StatAccessTime() override;

private:
    StrBuf value;
    int offset = 0;
};
