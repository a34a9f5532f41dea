// FileIOBinary: unbuffered I/O on a descriptor, the base of the compressed, text, directory and
// resource classes. Path "-" is standard input or output. Leans on FileIO.
#pragma once

#include "sys/fileio.h"

class FileIOBinary : public FileIO
{
public:
    ~FileIOBinary() override;

    void Open(FileOpenMode mode, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    int Read(char *buf, int len, Error *e) override;
    void Close(Error *e) override;
    void Fsync(Error *e) override;
    void Seek(long long offset, Error *e) override;
    long long Tell() override { return tellpos; }
    int GetFd() override { return fd; }
    int LinkCount() override;
    long long GetSize() override;
    void DepotSize(long long &len, Error *) override { len = GetSize(); }
    int RetryCreate() override;

    // One row per FileOpenMode: the operation name of a failed open, the flags of a normal and
    // of an append open, and the descriptor "-" stands for.
    struct OpenMode
    {
        const char *modeName;
        int bflags;
        int aflags;
        int standard;
    };
    static const OpenMode openModes[4];

protected:
    // Opens with the normal or the append column of the table.
    void OpenWith(FileOpenMode mode, bool append, Error *e);
    // Records the umask that cut the mode of a file this open may have created.
    void NoteCreateUmask(int perm);
    // With FSG_REGULAR: keeps the descriptor when it is a regular file; otherwise closes it and
    // says why in e.
    bool RegularOpened(Error *e);

    int fd = -1;
    int isStd = 0;
    long long tellpos = 0;
    int openErrno = 0;
};
