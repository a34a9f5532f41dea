// FileSys: the one interface through which the system reads, writes, inspects and removes local
// files, with its factory, temporary names, lock files and directory helpers. The concrete classes
// are the FileIO family (sys/fileio.h ...). Leans on StrBuf, Error, MD5 and the tunables.
#pragma once

#include "support/strbuf.h"
#include "sys/filesysbuffer.h"
#include "sys/filesystype.h"

#include <memory>

class CharSetCvt;
class DateTimeHighPrecision;
class Error;
class MD5;
class StrArray;
class StrBufDict;
class StrDict;

// Status bits of FileSys::Stat.
enum FileStatusBits
{
    FSF_EXISTS = 0x01,
    FSF_WRITEABLE = 0x02,
    FSF_DIRECTORY = 0x04,
    FSF_SYMLINK = 0x08,
    FSF_SPECIAL = 0x10,
    FSF_EXECUTABLE = 0x20,
    FSF_EMPTY = 0x40,
};

// Guards a caller sets on a file whose path it does not trust (FileSys::guard).
enum FileGuardBits
{
    // Status, permission and time changes act on a symbolic link itself: chmod of a link does
    // nothing, times are set on the link.
    FSG_NOFOLLOW = 0x01,
    // Opens never follow a symbolic link as the last component.
    FSG_NOFOLLOW_OPEN = 0x02,
    // An open refuses anything but a regular file, checked on the opened descriptor: a FIFO,
    // socket or device is never read or written for its content, nor waited on.
    FSG_REGULAR = 0x04,
};

// What a stat of a path tells a file object, taken apart from it (on another thread, say).
struct FileStatus
{
    int bits = 0;          // FileStatusBits
    bool timed = false;    // not a symbolic link: the time and size are the path's own
    long long modTime = 0; // centralized
    long long size = 0;
    // What lstat told of the path itself, when it found something there.
    bool lstatTaken = false;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    unsigned mode = 0;
};

class FileSys
{
public:
    // The caller owns the result; null for a type no class serves.
    static FileSys *Create(FileSysType type, FileSysBuffer *buffer = nullptr);
    static std::unique_ptr<FileSys> CreateUPtr(FileSysType type);
    // A delete-on-close file with a fresh name in the temporary directory.
    static std::unique_ptr<FileSys> CreateGlobalTempUPtr(FileSysType type);

    FileSys();
    FileSys(const FileSys &) = delete;
    FileSys &operator=(const FileSys &) = delete;

    virtual void SetBufferSize(unsigned long) {}
    virtual void SetCacheHint() { cacheHint = 1; }
    virtual void SetDigest(MD5 *m) { checksum = m; }
    virtual MD5 *GetDigest() { return checksum; }
    virtual ~FileSys();
    virtual void SetAtomicRename() {}
    virtual void Set(const StrPtr &name);
    virtual void Set(const StrPtr &name, Error *e);
    virtual StrPtr *Path() { return &path; }
    virtual int DoIndirectWrites() { return fsBuffer ? 0 : 1; }
    virtual void Translator(CharSetCvt *) {}

    virtual void Open(FileOpenMode mode, Error *e) = 0;
    virtual void Write(const char *buf, int len, Error *e) = 0;
    // The byte count, 0 at end of file, -1 on failure.
    virtual int Read(char *buf, int len, Error *e) = 0;
    virtual void Close(Error *e) = 0;
    // FileStatusBits.
    virtual int Stat() = 0;
    // Stat's answer from a status taken of this path elsewhere; a file that cannot take it
    // that way makes its own Stat.
    virtual int StatFrom(const FileStatus &) { return Stat(); }
    virtual int LinkCount() { return -1; }
    virtual long long StatModTime() = 0;
    virtual long long StatAccessTime() = 0;
    virtual void StatModTimeHP(DateTimeHighPrecision *modTime);
    virtual void Truncate(Error *e) = 0;
    virtual void Truncate(long long offset, Error *e) = 0;
    virtual void Unlink(Error *e = nullptr) = 0;
    virtual void UnlinkNoRetry(Error *e = nullptr) { Unlink(e); }
    virtual void Rename(FileSys *target, Error *e) = 0;
    virtual void Chmod(FilePerm perm, Error *e) = 0;
    virtual void ChmodTime(Error *e) = 0;
    virtual void ChmodTimeHP(const DateTimeHighPrecision &, Error *) {}
    virtual void SetAttribute(FileSysAttr, Error *) {}
    virtual void SetExtendedAttribute(StrPtr *, StrPtr *, Error *) {}
    virtual void SetExtendedAttributes(StrDict *, Error *) {}
    virtual void GetExtendedAttribute(StrPtr *, StrBuf *, Error *) {}
    virtual void GetExtendedAttributes(StrBufDict *, Error *) {}
    virtual void Fsync(Error *) {}
    virtual bool HasOnlyPerm(FilePerm) { return true; }
    virtual int GetFd() { return -1; }
    virtual int GetOwner() { return 0; }
    virtual long long GetSize() { return 0; }
    virtual long long GetCurrentSize() { return 0; }
    virtual long long Tell() { return 0; }
    virtual void Seek(long long, Error *) {}
    virtual void DepotSize(long long &len, Error *) { len = -1; }
    virtual void MakeLocalTemp(char *file);
    virtual void SetDeleteOnClose() { deleteOnClose = 1; }
    virtual void ClearDeleteOnClose() { deleteOnClose = 0; }
    virtual int RetryCreate() { return 0; }
    // The names in the directory, without "." and ".."; the caller deletes the array.
    virtual StrArray *ScanDir(Error *e);
    virtual void MkDir(const StrPtr &path, Error *e);
    void MkDir(Error *e) { MkDir(path, e); }
    virtual void PurgeDir(const char *dir, Error *e);
    virtual void RmDir(const StrPtr &path, Error *e);
    void RmDir(Error *e = nullptr) { RmDir(path, e); }
    // 1 when a line terminator ended the line, 0 at end of file, -1 for a cut line.
    virtual int ReadLine(StrBuf *line, Error *e);
    // The content length; md5, when given, receives the MD5 of the content.
    virtual long long Digest(StrBuf *md5, Error *e);
    virtual void Cleanup();
    virtual void ComputeDigest(FileDigestType type, StrBuf *hex, Error *e);

    // Names and locks.
    void MakeGlobalTemp();
    static void TempName(char *buf);
    // The open lock file beside file, or null with the reason in e; deleting it releases it.
    static FileSys *CreateLock(FileSys *file, Error *e);

    static int BufferSize();
    static FilePerm Perm(const char *perm);
    static bool IsRelative(const StrPtr &path, Error *e = nullptr);
    static bool FileExists(const char *path);
    bool NeedMkDir();
    bool IsUnderPath(const StrPtr &roots);
    void CopyRange(long long offset, unsigned long length, FileSys *target, long long targetOffset,
                   Error *e);
    void LowerCasePath();
    static int MakePathWriteable(const StrPtr &path, StrBuf &leaf, Error *e);
    static void CheckForAtomicRename(Error *) {}

    // Bumped whenever the file layer makes a link, renames, or removes a folder or a link: a
    // real path kept from before may no longer be where that text leads (sys/realfolders.h).
    static unsigned long long TreeGeneration();
    static void TreeChanged();
    // Whether path names a temporary this process made (MakeGlobalTemp) that still exists as a
    // file object.
    static bool IsOwnTemp(const StrPtr &path);

    // Type detection (sys/filesyscheck.cc).
    int CheckType(int scanSize = -1);
    int CheckTypeStat(int scan);
    static int BinaryScanSize(int n);
    static bool LooksCompressed(const char *data, int n);
    static bool LooksHighEntropy(const char *data, int n);

    // Whole-file helpers (sys/filesyswhole.cc).
    void ReadWhole(StrBuf *buf, Error *e);
    void ReadFile(StrBuf *buf, Error *e);
    void WriteFile(const StrPtr *buf, Error *e);
    int Compare(FileSys *other, Error *e);
    void Copy(FileSys *target, FilePerm perm, Error *e);
    void Chmod2(FilePerm perm, Error *e);
    // Exactly n bytes at offset of the open descriptor fd (pread, so from any thread): 0 when
    // read; else the errno, or -1 when the file ended first (cut short since its size was taken).
    static int ReadAt(int fd, char *to, long long offset, size_t n);
    // The error of a failed ReadAt of path: the system's, or that the file changed while read.
    static void ReadAtFailed(int failure, const StrPtr &path, Error *e);

    // Set directly by callers.
    FileOpenMode mode = FOM_READ;
    FilePerm perms = FPERM_READONLY;
    long long modTime = 0;
    long long sizeHint = 0; // carried for callers; nothing here reads it
    StrBuf path;
    FileSysType type = FTYPE_TEXT;
    MD5 *checksum = nullptr;
    int cacheHint = 0;
    FileSysBuffer *fsBuffer = nullptr;
    int statCache = 0;
    int statValid = 0;
    long long statModTime = 0;
    long long statSize = 0;
    int deleteOnClose = 0;
    int guard = 0;         // FileGuardBits
    FileStatus lastStatus; // what the last Stat since the last Set found
    int preserveCWD = 0;
    StrBuf rmdirBoundary;
    int pathCharSet;
    int contentCharSet;

protected:
    // Set by MakeLocalTemp and MakeGlobalTemp: the next create is exclusive, private and never
    // follows a symbolic link, so a name planted between naming and opening is never written.
    int tempCreate = 0;
    // Set by MakeGlobalTemp: the name counts as this process's own temporary while it lives.
    StrBuf ownTempName;
    void ForgetOwnTemp();
};

// The interrupt callback: removes a delete-on-close file.
void FileSysCleanup(FileSys *f);

// Whether Create registers each new file with the interrupt handler (initially 1).
extern int ZVFileSysCreateOnIntr;
