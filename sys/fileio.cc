// FileIO: status, times, permissions, rename, unlink, truncate and extended attributes on the
// path, with POSIX calls. Leans on DateTime (centralized times) and the filesysseams paths.
#include "sys/fileio.h"

#include "msgs/msgsupp.h"
#include "support/datetime.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbufdict.h"
#include "support/strdict.h"
#include "sys/fileiobinary.h"
#include "sys/pathsys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

int sampledUmask = 0;
std::once_flag umaskOnce;

// The status word of a stat result.
int StatusBits(const struct stat &st)
{
    int bits = FSF_EXISTS;
    if (st.st_mode & S_IWUSR)
        bits |= FSF_WRITEABLE;
    if (S_ISDIR(st.st_mode))
        bits |= FSF_DIRECTORY;
    if (!S_ISREG(st.st_mode))
        bits |= FSF_SPECIAL;
    if (st.st_mode & S_IXUSR)
        bits |= FSF_EXECUTABLE;
    if (st.st_size == 0)
        bits |= FSF_EMPTY;
    return bits;
}

} // namespace

static void SampleUmask()
{
    // umask can only be read by setting it, which leaves the mask at 0 for a moment. Doing this
    // once, at the first FileIO or Umask call, keeps that to a single time per process.
    std::call_once(umaskOnce, [] {
        mode_t old = umask(0);
        umask(old);
        sampledUmask = static_cast<int>(old);
    });
}

FileIO::FileIO()
{
    SampleUmask();
}

int FileIO::Umask()
{
    SampleUmask();
    return sampledUmask;
}

int FileIO::CurrentUmask()
{
    // Setting and restoring the mask would race with other threads creating files.
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        int mask = -1;
        // The value is octal text: "0022" is read as 18 decimal, the mask 022. Without /proc or
        // the line, the sampled mask is used, which may be older than the current one.
        while (mask < 0 && std::fgets(line, sizeof line, f))
            if (!std::strncmp(line, "Umask:", 6))
                mask = static_cast<int>(std::strtol(line + 6, nullptr, 8));
        std::fclose(f);
        if (mask >= 0)
            return mask;
    }
    return Umask();
}

void FileIO::StatPath(const char *path, FileStatus &status)
{
    status = FileStatus();
    struct stat st;
    if (lstat(path, &st) < 0)
        return;
    status.lstatTaken = true;
    status.dev = st.st_dev;
    status.ino = st.st_ino;
    status.mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) {
        // The fields above describe the link itself and had to be copied first, because this stat
        // overwrites st with the target. A dangling link yields FSF_SYMLINK alone, without
        // FSF_EXISTS. Links are not marked as timed, so StatFrom does not cache a time or size for
        // them.
        status.bits = stat(path, &st) < 0 ? FSF_SYMLINK : StatusBits(st) | FSF_SYMLINK;
        return;
    }
    status.bits = StatusBits(st);
    status.timed = true;
    status.modTime = DateTime::Centralize(st.st_mtime);
    status.size = st.st_size;
}

int FileIO::Stat()
{
    FileStatus status;
    StatPath(path.Text(), status);
    return FileIO::StatFrom(status);
}

// Accepts a status taken earlier, so a caller holding one needs no further system call. Time and
// size are cached only when statCache is on.
int FileIO::StatFrom(const FileStatus &status)
{
    lastStatus = status;
    if (statCache && status.timed) {
        statModTime = status.modTime;
        statSize = status.size;
        statValid = 1;
    }
    return status.bits;
}

long long FileIO::StatModTime()
{
    // The cached time is used without looking at the disk. Otherwise stat follows links, and 0
    // means the file could not be examined.
    if (statCache && statValid)
        return statModTime;
    struct stat st;
    if (stat(path.Text(), &st) < 0)
        return 0;
    return DateTime::Centralize(st.st_mtime);
}

long long FileIO::StatAccessTime()
{
    struct stat st;
    if (stat(path.Text(), &st) < 0)
        return 0;
    return DateTime::Centralize(st.st_atime);
}

void FileIO::StatModTimeHP(DateTimeHighPrecision *t)
{
    *t = DateTimeHighPrecision();
    struct stat st;
    if (stat(path.Text(), &st) == 0)
        *t = DateTimeHighPrecision(DateTime::Centralize(st.st_mtime), 0);
}

int FileIO::GetOwner()
{
    struct stat st;
    if (stat(path.Text(), &st) < 0)
        return 0;
    return static_cast<int>(st.st_uid);
}

bool FileIO::HasOnlyPerm(FilePerm perm)
{
    // Indexed by the FilePerm number, so the order must follow that enum. The match is exact and
    // ignores the umask: a 0644 file does not pass for 0666.
    static const int exact[] = {0444, 0666, 0400, 0500, 0600, 0700};
    struct stat st;
    if (stat(path.Text(), &st) < 0)
        return false;
    int want = perm >= 0 && perm <= 5 ? exact[perm] : 0;
    return static_cast<int>(st.st_mode & 0777) == want;
}

int FileIO::PermMode(FilePerm perm) const
{
    // Text and data files start from 0666, executables from 0777, and the masks cut that down.
    // Read-only gives 0444 or 0555. Owner-read gives 0400 for a plain file, but 0511 for an
    // executable, which leaves group and others their execute bit.
    int base = (type & FTYPE_M_EXEC) ? 0777 : 0666;
    switch (perm) {
    case FPERM_READONLY:
        return base & 0555;
    case FPERM_READWRITE:
        return base;
    case FPERM_OWNER_READ:
        return base & 0511;
    case FPERM_OWNER_READEXEC:
        return 0500;
    case FPERM_OWNER_READWRITE:
        return 0600;
    case FPERM_OWNER_ALL:
        return 0700;
    }
    return base;
}

// Whether path itself is a symbolic link.
static bool IsLink(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

void FileIO::Chmod(FilePerm perm, Error *e)
{
    // chmod follows links and would change the target, so a link is left alone when the type says
    // symlink or the guard forbids following.
    if ((type & 0x0F) == FTYPE_SYMLINK || ((guard & FSG_NOFOLLOW) && IsLink(path.Text())))
        return;
    // A createUmask of 0 or more takes the place of the sampled mask. With 022, read-write becomes
    // 0644. A null e keeps failures quiet, which Unlink relies on.
    int m = PermMode(perm) & ~(createUmask >= 0 ? createUmask : Umask());
    // No immutable flag on this platform, so there is nothing to clear and retry.
    if (chmod(path.Text(), static_cast<mode_t>(m)) < 0 && e)
        e->Sys("chmod", path.Text());
}

void FileIO::ChmodTime(long long t, Error *e)
{
    utimbuf ut;
    ut.actime = static_cast<time_t>(DateTime::Localize(DateTime::Centralize(DateTime::Now())));
    ut.modtime = static_cast<time_t>(DateTime::Localize(t));
    // utime would follow a link; utimensat with this flag sets the times of the link itself.
    if (guard & FSG_NOFOLLOW) {
        timespec ts[2] = {{ut.actime, 0}, {ut.modtime, 0}};
        if (utimensat(AT_FDCWD, path.Text(), ts, AT_SYMLINK_NOFOLLOW) < 0 && e)
            e->Sys("utime", path.Text());
        return;
    }
    if (utime(path.Text(), &ut) < 0 && e)
        e->Sys("utime", path.Text());
}

void FileIO::ChmodTime(Error *e)
{
    // A modTime of 0 means no time was chosen, so the file's times are left as they are.
    if (modTime)
        ChmodTime(modTime, e);
}

void FileIO::ChmodTimeHP(const DateTimeHighPrecision &t, Error *e)
{
    timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[1].tv_sec = static_cast<time_t>(DateTime::Localize(t.Seconds()));
    // utimes takes microseconds, so 123456789 ns is cut to 123456. The no-follow branch below
    // passes the full nanoseconds for the modification time.
    tv[1].tv_usec = t.Nanos() / 1000;
    if (guard & FSG_NOFOLLOW) {
        timespec ts[2] = {{tv[0].tv_sec, tv[0].tv_usec * 1000}, {tv[1].tv_sec, t.Nanos()}};
        if (utimensat(AT_FDCWD, path.Text(), ts, AT_SYMLINK_NOFOLLOW) < 0 && e)
            e->Sys("utimes", path.Text());
        return;
    }
    if (utimes(path.Text(), tv) < 0 && e)
        e->Sys("utimes", path.Text());
}

void FileIO::Truncate(long long offset, Error *e)
{
    // A missing file is not an error; there is nothing to shorten.
    if (!(Stat() & FSF_EXISTS))
        return;
    if (truncate(path.Text(), offset) < 0)
        e->Sys("truncate", path.Text());
}

void FileIO::Truncate(Error *e)
{
    if (!(Stat() & FSF_EXISTS))
        return;
    if (truncate(path.Text(), 0) == 0)
        return;
    // When truncate fails, opening with O_TRUNC is a second way to empty the file. An error is
    // reported only if that fails too.
    int fd = open(path.Text(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        e->Sys("truncate", path.Text());
        return;
    }
    close(fd);
}

void FileIO::Unlink(Error *e)
{
    // Make the file writable first, but never through a symbolic link: its target may lie
    // anywhere.
    struct stat st;
    bool link = lstat(path.Text(), &st) == 0 && S_ISLNK(st.st_mode);
    if (!link)
        Chmod(FPERM_READWRITE, nullptr);
    // An empty path removes nothing, and a null e keeps the failure quiet.
    if (path.Length() && unlink(path.Text()) < 0 && e)
        e->Sys("unlink", path.Text());
    else if (link)
        TreeChanged();
}

int FileIO::OsRename(StrPtr *from, StrPtr *to, FileSys *)
{
    return rename(from->Text(), to->Text());
}

void FileIO::Rename(FileSys *target, Error *e)
{
    StrPtr *to = target->Path();
    TreeChanged(); // a folder or link may move, or a link be replaced
    if (rename(path.Text(), to->Text()) == 0) {
        // The file now lives under its new name, so the mark for deletion on close must go.
        ClearDeleteOnClose();
        return;
    }
    // Two paths where neither contains the other have no nesting conflict to solve, so the failure
    // is final. This is a loose text test; the helpers below check more closely.
    if (!strstr(to->Text(), path.Text()) && !strstr(path.Text(), to->Text())) {
        e->Sys("rename", to->Text());
        return;
    }

    // buf names what the second rename moves. It starts as the source path, and a helper that
    // moves the file aside changes it to the temporary name. If the helper does nothing, the
    // second rename repeats the first and reports its error.
    StrBuf buf(path);
    if (path.Length() < to->Length())
        RenameSourceSubstrInTargetSubdir(buf, target, e);
    else
        RenameTargetSubStrSubdirInSource(buf, target, e);
    if (e->Test())
        return;
    if (rename(buf.Text(), to->Text()) == 0)
        ClearDeleteOnClose();
    else
        e->Sys("rename", to->Text());
}

// Handles a file that must become a folder of the same name: /w/a renamed to /w/a/b. The file is
// moved aside to a temporary name beside it, MkDir makes the folder /w/a, and Rename then moves
// the file into it.
void FileIO::RenameSourceSubstrInTargetSubdir(StrBuf &buf, FileSys *target, Error *e)
{
    StrPtr *to = target->Path();
    int n = path.Length();
    // The target must start with the whole source path followed by a slash, so /w/ab is not taken
    // as lying under /w/a.
    if (to->Length() < n + 1 || to->Text()[n] != '/' || std::memcmp(to->Text(), path.Text(), n))
        return;
    char name[128];
    TempName(name);
    buf.Append(name);
    if (OsRename(&path, &buf, target) < 0) {
        e->Set(MsgSupp::RenameTempFailed) << buf;
        return;
    }
    MkDir(*to, e);
    if (e->Test()) {
        e->Set(MsgSupp::RenameMkdirFailed) << path;
    }
}

namespace {

// Whether a directory holds more than one object, looking through a chain of lone
// subdirectories. -1 when a scan failed.
int HoldsMoreThanOne(const StrPtr &dir, int charSet)
{
    FileIOBinary scanner;
    scanner.Set(dir);
    Error se;
    std::unique_ptr<StrArray> names(scanner.ScanDir(&se));
    if (!names)
        return -1;
    if (names->Count() == 0)
        return 0;
    if (names->Count() > 1)
        return 1;
    std::unique_ptr<PathSys> cp(PathSys::Create());
    cp->SetCharSet(charSet);
    cp->SetLocal(dir, *names->Get(0));
    const StrBuf &child = *cp;
    struct stat st;
    if (lstat(child.Text(), &st) == 0 && S_ISDIR(st.st_mode))
        return HoldsMoreThanOne(child, charSet);
    return 0;
}

} // namespace

// The reverse case: /w/a/b renamed to /w/a while /w/a is still a directory. It must hold nothing
// beside the source. The source is moved to a temporary name next to /w/a, RmDir clears the
// emptied folders, and Rename then gives it the freed name.
void FileIO::RenameTargetSubStrSubdirInSource(StrBuf &buf, FileSys *target, Error *e)
{
    StrPtr *to = target->Path();
    if (!(target->Stat() & FSF_DIRECTORY) || !strstr(path.Text(), to->Text()))
        return;
    int more = HoldsMoreThanOne(*to, pathCharSet);
    if (more < 0) {
        e->Set(MsgSupp::RenameDirSearchFailed) << *to;
        return;
    }
    if (more > 0) {
        e->Set(MsgSupp::RenameDirNotEmpty) << *to;
        return;
    }
    char name[128];
    TempName(name);
    buf.Set(*to);
    buf.Append(name);
    if (OsRename(&path, &buf, target) < 0) {
        e->Set(MsgSupp::RenameTempFailed) << buf;
        return;
    }
    RmDir(path, e);
    if (e->Test())
        e->Set(MsgSupp::RenameRmdirFailed) << path;
}

void FileIO::SetExtendedAttribute(StrPtr *name, StrPtr *value, Error *e)
{
    // A null or empty value removes the attribute. Otherwise the flag 0 creates it or replaces an
    // existing one.
    if (value && value->Length()) {
        if (setxattr(path.Text(), name->Text(), value->Text(), static_cast<size_t>(value->Length()),
                     0) < 0 &&
            e)
            e->Sys("setxattr", path.Text());
    } else if (removexattr(path.Text(), name->Text()) < 0 && e) {
        e->Sys("removexattr", path.Text());
    }
}

void FileIO::SetExtendedAttributes(StrDict *attrs, Error *e)
{
    StrRef var, val;
    for (int i = 0; attrs->GetVar(i, var, val); ++i) {
        SetExtendedAttribute(&var, &val, e);
        // Stops at the first failure, leaving earlier attributes set. With a null e failures go
        // unseen and the remaining ones are still tried.
        if (e && e->Test())
            return;
    }
}

void FileIO::GetExtendedAttribute(StrPtr *name, StrBuf *value, Error *e)
{
    value->Clear();
    std::vector<char> buf(1024);
    for (;;) {
        ssize_t n = getxattr(path.Text(), name->Text(), buf.data(), buf.size());
        if (n >= 0) {
            if (n > 0)
                value->Set(buf.data(), static_cast<unsigned>(n));
            return;
        }
        // ERANGE means the buffer is too small, so it is doubled: a value of 3000 bytes is read on
        // the third try, at 4096. Other errors end the call with value empty.
        if (errno != ERANGE) {
            if (e)
                e->Sys("getxattr", path.Text());
            return;
        }
        buf.resize(buf.size() * 2);
    }
}

void FileIO::GetExtendedAttributes(StrBufDict *attrs, Error *e)
{
    attrs->Clear();
    std::vector<char> buf(1024);
    ssize_t n;
    for (;;) {
        n = listxattr(path.Text(), buf.data(), buf.size());
        if (n >= 0)
            break;
        if (errno != ERANGE) {
            if (e)
                e->Sys("listxattr", path.Text());
            return;
        }
        buf.resize(buf.size() * 2);
    }
    // The list is a run of names, each ended by a NUL. For "user.a" and "user.b" n is 14, and p
    // stands at 0, then 7, and stops at 14.
    for (const char *p = buf.data(); p < buf.data() + n; p += std::strlen(p) + 1) {
        StrRef name(p);
        StrBuf value;
        // Each attribute has its own Error, so one that cannot be read is left out without failing
        // the whole call.
        Error ve;
        GetExtendedAttribute(&name, &value, &ve);
        if (!ve.Test())
            attrs->SetVar(name, value);
    }
}
