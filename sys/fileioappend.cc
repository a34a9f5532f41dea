// FileIOAppend: locked appends that follow a rotated file, and rotation by rename (or by copy and
// truncate when the rename fails).
#include "sys/fileioappend.h"

#include "msgs/msgos.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/zvdebug.h"
#include "sys/filesysseams.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends to a log shared by several processes and rotates it. A write locks the open file and
// checks its owner write bit; a cleared bit tells the writer that the file was rotated, so it
// reopens the path and tries again. Rename clears that bit while it holds the same lock. When
// renaming fails, it copies the log to the target and empties the original.
enum
{
    UNLOCK = 0,
    SHARED = 1,
    EXCLUSIVE = 2
};

} // namespace

FileIOAppend::~FileIOAppend()
{
    Cleanup();
}

void FileIOAppend::Open(FileOpenMode m, Error *e)
{
    OpenWith(m, true, e);
    if (e->Test())
        ClearDeleteOnClose();
    rpos = icnt = ocnt = 0;
}

// Gives up with TiredOfWaiting after nine read-only files in a row, leaving data unwritten. A
// reopened file is locked and checked afresh, since it may have been rotated too before the lock
// came.
void FileIOAppend::Write(const char *data, int len, Error *e)
{
    for (int attempt = 0; attempt < 9; ++attempt) {
        if (filesysseams::LockFile(fd, EXCLUSIVE) < 0) {
            e->Sys("Write() lock", path.Text());
            return;
        }
        struct stat st;
        if (fstat(fd, &st) < 0) {
            e->Sys("Write() fstat", path.Text());
            if (filesysseams::LockFile(fd, UNLOCK) < 0)
                e->Sys("Write() unlock", path.Text());
            return;
        }
        if (st.st_mode & S_IWUSR) {
            FileIOBinary::Write(data, len, e);
            if (filesysseams::LockFile(fd, UNLOCK) < 0)
                e->Sys("Write() unlock", path.Text());
            return;
        }
        // Rotated by another process: continue in the file now at this path.
        if (close(fd) < 0) {
            e->Sys("Write() close", path.Text());
            if (filesysseams::LockFile(fd, UNLOCK) < 0)
                e->Sys("Write() unlock", path.Text());
            return;
        }
        fd = -1;
        OpenWith(mode, true, e);
        if (e->Test())
            return;
    }
    e->Set(MsgSupp::TiredOfWaiting) << path;
}

void FileIOAppend::Close(Error *e)
{
    // FileIOBinary::Close applies modTime and perms only in FOM_WRITE, so leaving that mode first
    // keeps a writer from changing the permissions of a shared log.
    mode = FOM_READ;
    FileIOBuffer::Close(e);
}

long long FileIOAppend::GetSize()
{
    bool locked = fd >= 0 && filesysseams::LockFile(fd, SHARED) == 0;
    long long n = FileIOBinary::GetSize();
    if (locked)
        filesysseams::LockFile(fd, UNLOCK);
    return n;
}

long long FileIOAppend::GetCurrentSize()
{
    // A new object has no descriptor, so the size comes from the path; fd may still refer to a log
    // already rotated away.
    FileIOBinary f;
    f.Set(path);
    return f.GetSize();
}

void FileIOAppend::Rename(FileSys *target, Error *e)
{
    OpenWith(FOM_WRITE, true, e);
    if (e->Test())
        return;
    if (filesysseams::LockFile(fd, EXCLUSIVE) < 0) {
        e->Sys("Rename() lock", path.Text());
        Close(e);
        return;
    }
    if (rename(path.Text(), target->Path()->Text()) == 0) {
        target->Chmod(FPERM_READONLY, e);
        if (filesysseams::LockFile(fd, UNLOCK) < 0)
            e->Sys("Rename() UNLOCK", path.Text());
        mode = FOM_READ;
        struct stat st;
        // Checks through the descriptor that the renamed file really lost its write bit; otherwise
        // other writers would go on appending to it.
        if (!e->Test()) {
            if (fstat(fd, &st) < 0)
                e->Sys("Rename() fstat", path.Text());
            else if (st.st_mode & S_IWUSR)
                e->Set(MsgOs::ChmodBetrayal)
                    << path << *target->Path() << static_cast<int>(st.st_mode)
                    << static_cast<long long>(st.st_ino);
        }
        Close(e);
        return;
    }
    if (zvdebug.Level(DT_SERVER) >= 4)
        zvdebug.printf("Rename failed, doing copy/truncate instead: %s %s %s\n", path.Text(),
                       target->Path()->Text(), strerror(errno));
    mode = FOM_READ;
    if (filesysseams::LockFile(fd, UNLOCK) < 0)
        e->Sys("Rename() UNLOCK for copying", path.Text());
    Close(e);
    Copy(target, FPERM_READONLY, e);
    // Emptied only after a copy without errors, so a failed one keeps the log.
    if (!e->Test())
        Truncate(static_cast<long long>(0), e);
}
