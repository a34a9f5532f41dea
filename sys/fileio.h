// FileIO: the FileSys operations that work on the path alone (status, times, permissions,
// rename, unlink, truncate, extended attributes, owner) over POSIX calls. Leans on FileSys.
#pragma once

#include "sys/filesys.h"

class FileIO : public FileSys
{
public:
    FileIO();

    int Stat() override;
    int StatFrom(const FileStatus &status) override;
    // The status Stat finds for the path, for any thread to take.
    static void StatPath(const char *path, FileStatus &status);
    long long StatModTime() override;
    long long StatAccessTime() override;
    void StatModTimeHP(DateTimeHighPrecision *modTime) override;
    int GetOwner() override;
    bool HasOnlyPerm(FilePerm perm) override;
    void Chmod(FilePerm perm, Error *e) override;
    void ChmodTime(Error *e) override;
    void ChmodTimeHP(const DateTimeHighPrecision &modTime, Error *e) override;
    void Truncate(Error *e) override;
    void Truncate(long long offset, Error *e) override;
    void Unlink(Error *e = nullptr) override;
    void Rename(FileSys *target, Error *e) override;
    void DepotSize(long long &, Error *) override {}
    void SetExtendedAttribute(StrPtr *name, StrPtr *value, Error *e) override;
    void SetExtendedAttributes(StrDict *attrs, Error *e) override;
    void GetExtendedAttribute(StrPtr *name, StrBuf *value, Error *e) override;
    void GetExtendedAttributes(StrBufDict *attrs, Error *e) override;

    virtual void ChmodTime(long long modTime, Error *e);
    virtual void RenameSourceSubstrInTargetSubdir(StrBuf &buf, FileSys *target, Error *e);
    virtual void RenameTargetSubStrSubdirInSource(StrBuf &buf, FileSys *target, Error *e);
    virtual int OsRename(StrPtr *from, StrPtr *to, FileSys *target);

    // The mode a permission gives this file's type, before the umask.
    int PermMode(FilePerm perm) const;
    // The process umask, sampled once by the first FileIO.
    static int Umask();
    // The umask in force now, read without changing it (the sampled one where that fails).
    static int CurrentUmask();

protected:
    // The umask in force when this object created its file; -1 until it did.
    int createUmask = -1;
};
