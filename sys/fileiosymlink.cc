// FileIOSymlink: readlink on open for read, symlink on close after a write.
#include "sys/fileiosymlink.h"

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/zvtunable.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Presents a link's target as one line of text held in value, with offset as the read position.
// Open for reading fetches the target at once and Read hands it out in pieces. Write only collects
// text; the link is created in Close, and only for FOM_WRITE, with text collected and no error
// set.
FileIOSymlink::~FileIOSymlink()
{
    Cleanup();
}

void FileIOSymlink::Open(FileOpenMode m, Error *e)
{
    value.Clear();
    offset = 0;
    mode = m;
    if (m != FOM_READ)
        return;
    int max = zvtunable.Value(ZVT_FILESYS_MAXSYMLINK);
    if (max < 1)
        max = 1;
    std::unique_ptr<char[]> buf(new char[max]);
    ssize_t n = readlink(path.Text(), buf.get(), static_cast<size_t>(max));
    if (n < 0) {
        e->Sys("readlink", path.Text());
        return;
    }
    // readlink adds no NUL, so the length comes from n. With the newline, the target a/b reads as
    // 4 bytes.
    value.Set(buf.get(), static_cast<unsigned>(n));
    value << "\n";
}

int FileIOSymlink::Read(char *buf, int len, Error *)
{
    int left = value.Length() - offset;
    int n = len < left ? len : left;
    if (n <= 0)
        return 0;
    std::memcpy(buf, value.Text() + offset, static_cast<size_t>(n));
    offset += n;
    return n;
}

void FileIOSymlink::Write(const char *buf, int len, Error *)
{
    value.Append(buf, static_cast<unsigned>(len));
}

void FileIOSymlink::Close(Error *e)
{
    if (mode == FOM_WRITE && value.Length() && !e->Test()) {
        const char *nl = static_cast<const char *>(memchr(value.Text(), '\n', value.Length()));
        // Only the first line counts: a/b, a newline and more text give the target a/b.
        if (nl)
            value.SetLength(static_cast<int>(nl - value.Text()));
        value.NulTerminate();
        // A NUL would cut the target short: the link made would not be the one received.
        if (std::memchr(value.Text(), 0, static_cast<size_t>(value.Length()))) {
            e->Set(MsgSupp::BadSymlinkText) << path;
        } else if (symlink(value.Text(), path.Text()) < 0) {
            e->Sys("symlink", path.Text());
        } else {
            TreeChanged();
        }
    }
    // With value emptied, a second Close creates nothing.
    value.Clear();
}

long long FileIOSymlink::StatModTime()
{
    struct stat st;
    // lstat gives the time of the link itself, not of its target; 0 stands for failure.
    return lstat(path.Text(), &st) < 0 ? 0 : st.st_mtime;
}

long long FileIOSymlink::StatAccessTime()
{
    struct stat st;
    return lstat(path.Text(), &st) < 0 ? 0 : st.st_atime;
}
