// FileIOBinary: open, read, write, seek and close on a descriptor, with the checksum fed on the
// way. A caller's FileSysBuffer, when attached, takes the I/O instead.
#include "sys/fileiobinary.h"

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/md5.h"
#include "sys/filesysseams.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const FileIOBinary::OpenMode FileIOBinary::openModes[4] = {
    {"open for read", O_RDONLY | O_CLOEXEC, O_RDONLY | O_CLOEXEC, 0},
    {"open for write", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 1},
    {"open for read/write", O_RDWR | O_CREAT | O_CLOEXEC, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC,
     1},
    {"open for untranslated write", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 1},
};

FileIOBinary::~FileIOBinary()
{
    Cleanup();
}

int FileIOBinary::RetryCreate()
{
    return openErrno == EEXIST;
}

void FileIOBinary::Open(FileOpenMode m, Error *e)
{
    OpenWith(m, false, e);
}

void FileIOBinary::OpenWith(FileOpenMode m, bool append, Error *e)
{
    tellpos = 0;
    isStd = 0;
    openErrno = 0;
    mode = m;
    if (fsBuffer) {
        fsBuffer->Open(path, m, e);
        return;
    }
    const OpenMode &row = openModes[m & 3];
    if (path == "-") {
        if (m == FOM_WRITE)
            std::fflush(stdout);
        fd = row.standard;
        filesysseams::CheckStdio(fd);
        isStd = 1;
        return;
    }

    int flags = append ? row.aflags : row.bflags;
    int perm = 0666;
    if (type & FTYPE_M_EXCL)
        flags |= O_EXCL;
    if (tempCreate && (flags & O_CREAT)) {
        flags |= O_EXCL | O_NOFOLLOW;
        perm = 0600;
    }
    if (guard & FSG_NOFOLLOW_OPEN)
        flags |= O_NOFOLLOW;
    // A FIFO would wait for the other end: open without waiting, then look at what opened.
    bool regularOnly = guard & FSG_REGULAR;
    if (regularOnly)
        flags |= O_NONBLOCK;
    fd = open(path.Text(), flags, perm);
    if (fd >= 0 && regularOnly && !RegularOpened(e))
        return;
    if (fd >= 0) {
        fd = filesysseams::CheckFd(fd);
        if (flags & O_EXCL)
            tempCreate = 0; // made it: a later open for write is of our own file
        if (flags & O_CREAT)
            NoteCreateUmask(perm);
        return;
    }
    openErrno = errno;
    if (openErrno == ELOOP && (guard & FSG_NOFOLLOW_OPEN))
        e->Set(MsgSupp::LinkNotFollowed) << path;
    else if (openErrno == ENXIO && regularOnly) // a FIFO without a reader
        e->Set(MsgSupp::NotRegularFile) << path;
    else
        e->Sys(row.modeName, path.Text());
    if ((flags & O_CREAT) && (flags & O_EXCL))
        ClearDeleteOnClose(); // the existing file belongs to someone else
}

bool FileIOBinary::RegularOpened(Error *e)
{
    // A regular file ignores O_NONBLOCK, so the descriptor is kept as it is.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return true;
    close(fd);
    fd = -1;
    e->Set(MsgSupp::NotRegularFile) << path;
    return false;
}

void FileIOBinary::NoteCreateUmask(int perm)
{
    // A mode cut by the sampled umask needs no look at the current one (which costs as much as
    // creating a small file); any other means the umask changed, or the file was there before.
    struct stat st;
    if (fstat(fd, &st) == 0 && static_cast<int>(st.st_mode & 0777) == (perm & ~Umask()))
        createUmask = -1;
    else
        createUmask = CurrentUmask();
}

int FileIOBinary::Read(char *buf, int len, Error *e)
{
    if (fsBuffer)
        return fsBuffer->Read(buf, len, e);
    ssize_t n;
    do
        n = read(fd, buf, static_cast<size_t>(len));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        e->Sys("read", path.Text());
        return -1;
    }
    tellpos += n;
    if (checksum && n > 0)
        checksum->Update(buf, static_cast<unsigned long long>(n));
    return static_cast<int>(n);
}

void FileIOBinary::Write(const char *buf, int len, Error *e)
{
    if (fsBuffer) {
        fsBuffer->Write(buf, len, e);
        if (checksum && !e->Test())
            checksum->Update(buf, static_cast<unsigned long long>(len));
        return;
    }
    // A short write (a full disk, a file size limit, a pipe) is continued until the rest goes
    // or the system says why it cannot.
    const char *p = buf;
    const char *end = buf + (len > 0 ? len : 0);
    while (p < end) {
        ssize_t n = write(fd, p, static_cast<size_t>(end - p));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            e->Sys("write", path.Text());
            break;
        }
        if (checksum)
            checksum->Update(p, static_cast<unsigned long long>(n));
        tellpos += n;
        p += n;
    }
}

void FileIOBinary::Close(Error *e)
{
    if (fsBuffer) {
        fsBuffer->Close(e);
        return;
    }
    if (isStd || fd < 0)
        return;
    if (type & FTYPE_M_SYNC)
        Fsync(e);
    if (close(fd) < 0)
        e->Sys("close", path.Text());
    fd = -1;
    if (mode == FOM_WRITE) {
        if (modTime)
            ChmodTime(modTime, e);
        Chmod(perms, e);
    }
}

void FileIOBinary::Fsync(Error *e)
{
    if (fd >= 0 && fsync(fd) < 0)
        e->Sys("fsync", path.Text());
}

void FileIOBinary::Seek(long long offset, Error *e)
{
    if (fsBuffer) {
        fsBuffer->Seek(offset, e);
        return;
    }
    if (lseek(fd, offset, SEEK_SET) < 0)
        e->Sys("seek", path.Text());
    tellpos = offset;
}

int FileIOBinary::LinkCount()
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) < 0)
        return -1;
    return static_cast<int>(st.st_nlink);
}

long long FileIOBinary::GetSize()
{
    struct stat st;
    if (fd >= 0)
        return fstat(fd, &st) < 0 ? -1 : st.st_size;
    if (statCache && statValid)
        return statSize;
    return stat(path.Text(), &st) < 0 ? -1 : st.st_size;
}
