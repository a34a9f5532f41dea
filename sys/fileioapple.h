// FileIOApple: a file with Apple resources, seen by callers as one AppleSingle stream and kept in
// the workspace as the data fork under its own name and an AppleDouble file named with '%' in
// front. Leans on FileIO, the AppleSingle/AppleDouble streams (applefork.h) and binary files and
// PathSys.
#pragma once

#include "sys/applefork.h"
#include "sys/fileio.h"

#include <memory>

class FileIOApple : public FileIO
{
public:
    FileIOApple();
    ~FileIOApple() override;

    void Set(const StrPtr &name) override;
    void Set(const StrPtr &name, Error *e) override;
    void Open(FileOpenMode mode, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    int Read(char *buf, int len, Error *e) override;
    void Close(Error *e) override;

    int Stat() override;
    // Two files answer: a status taken of the data file alone will not do.
    int StatFrom(const FileStatus &) override { return Stat(); }
    long long StatModTime() override;
    long long StatAccessTime() override;
    void StatModTimeHP(DateTimeHighPrecision *modTime) override;
    void Truncate(Error *e) override;
    void Truncate(long long, Error *) override {}
    void Unlink(Error *e = nullptr) override;
    void Chmod(FilePerm perm, Error *e) override;
    void ChmodTime(Error *e) override;
    void ChmodTime(long long modTime, Error *e) override;
    void ChmodTimeHP(const DateTimeHighPrecision &modTime, Error *e) override;
    bool HasOnlyPerm(FilePerm perm) override;
    void Rename(FileSys *target, Error *e) override;

    FileSys *DataFile() { return dataFile.get(); }
    FileSys *DoubleFile() { return doubleFile.get(); }

private:
    AppleForkSplit split;
    AppleForkCombine combine;
    std::unique_ptr<DataFork> dataFork;
    std::unique_ptr<FileSys> dataFile;
    std::unique_ptr<FileSys> doubleFile;
};
