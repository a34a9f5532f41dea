// Whole-file helpers of FileSys: read and write all, compare, copy, permission change with a
// copy fallback, line reading, the MD5 digest and the other content digests. They read through
// the file's own Read, so text classes give their translated content; ReadAt reads the bytes
// on disk.
#include "sys/filesys.h"

#include "msgs/msgos.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/sha1.h"
#include "support/sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

// Moves file contents through an object's own Open, Read, Write and Close. Digest, ReadFile,
// WriteFile, Compare, Copy and ComputeDigest open the files themselves, while ReadLine and
// ReadWhole go on from the current position of a file already open. Failures gather in the
// caller's Error, and a Close after a failed read gets a spare one in several places so that the
// first cause survives. Chmod2 builds on Copy, and ComputeDigest on Digest for MD5. ReadAt stands
// apart: it works on a bare descriptor and returns a number that ReadAtFailed turns into a
// message.
int FileSys::ReadAt(int fd, char *to, long long offset, size_t n)
{
    while (n) {
        ssize_t got = pread(fd, to, n, static_cast<off_t>(offset));
        // A signal can interrupt pread before it moves any data; nothing has advanced then, so the
        // same request is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        // End of file before n bytes is -1, which cannot clash with an errno value, as those are
        // positive. Asking for 100 bytes with 60 left reads 60, then gets 0 and returns -1.
        if (got <= 0)
            return got < 0 ? errno : -1;
        to += got;
        offset += got;
        n -= static_cast<size_t>(got);
    }
    return 0;
}

void FileSys::ReadAtFailed(int failure, const StrPtr &path, Error *e)
{
    if (failure < 0) {
        e->Set(MsgOs::FileChanged) << path;
        return;
    }
    // The saved code goes back into errno because Sys is passed only the operation and the path.
    errno = failure;
    e->Sys("read", path.Text());
}

long long FileSys::Digest(StrBuf *md5, Error *e)
{
    Open(FOM_READ, e);
    if (e->Test())
        return 0;
    MD5 sum;
    int block = BufferSize();
    std::unique_ptr<char[]> buf(new char[block]);
    long long total = 0;
    for (;;) {
        int n = Read(buf.get(), block, e);
        if (n <= 0 || e->Test())
            break;
        sum.Update(buf.get(), static_cast<unsigned long long>(n));
        total += n;
    }
    Error ce;
    // If reading failed, the close reports into ce and e keeps the read error. After a good read a
    // failing close counts as an error, and md5 is then left unwritten.
    Close(e->Test() ? &ce : e);
    if (md5 && !e->Test())
        sum.Final(*md5);
    return total;
}

// Returns 1 for a line that ended in a newline, which is dropped, -1 for text without one, and 0
// when nothing was read. With a BufferSize() of 4096, a line of 5000 characters comes back as 4096
// with -1, then as 904 with 1. A read error also ends the loop, so e has to be tested beside the
// result.
int FileSys::ReadLine(StrBuf *line, Error *e)
{
    line->Clear();
    int max = BufferSize();
    bool any = false;
    char c;
    while (line->Length() < max) {
        int n = Read(&c, 1, e);
        if (n <= 0 || e->Test())
            break;
        any = true;
        if (c == '\n')
            return 1;
        line->Append(&c, 1);
    }
    line->NulTerminate();
    return any ? -1 : 0;
}

void FileSys::ReadWhole(StrBuf *buf, Error *e)
{
    buf->Clear();
    int block = BufferSize();
    for (;;) {
        int old = buf->Length();
        char *room = buf->AppendRoom(block);
        int n = Read(room, block, e);
        // Only the bytes that arrived count: with old at 4096 and n at 100 the length becomes
        // 4196, and at end of file or on an error it returns to old.
        buf->SetLength(old + (n > 0 ? n : 0));
        if (n <= 0 || e->Test())
            break;
    }
    buf->NulTerminate();
}

void FileSys::ReadFile(StrBuf *buf, Error *e)
{
    Open(FOM_READ, e);
    if (e->Test())
        return;
    ReadWhole(buf, e);
    if (e->Test())
        return;
    Close(e);
}

void FileSys::WriteFile(const StrPtr *buf, Error *e)
{
    Open(FOM_WRITE, e);
    if (e->Test())
        return;
    Write(buf->Text(), buf->Length(), e);
    if (e->Test())
        return;
    Close(e);
}

// Returns 1 when the contents differ. A failed open or read also gives 0, so e must be tested
// before 0 is taken to mean equal.
int FileSys::Compare(FileSys *other, Error *e)
{
    // One object cannot be open twice; a file is the same as itself.
    if (other == this)
        return 0;
    Open(FOM_READ, e);
    if (e->Test())
        return 0;
    other->Open(FOM_READ, e);
    if (e->Test()) {
        Error ce;
        Close(&ce);
        return 0;
    }
    int block = BufferSize();
    std::unique_ptr<char[]> a(new char[block]);
    std::unique_ptr<char[]> b(new char[block]);
    int differ = 0;
    for (;;) {
        int na = Read(a.get(), block, e);
        if (e->Test())
            break;
        int nb = other->Read(b.get(), block, e);
        if (e->Test())
            break;
        // Unequal counts decide before memcmp runs, so the compared length holds for both buffers.
        // A negative count is taken as 0, since as a size_t it would become huge.
        if (na != nb || std::memcmp(a.get(), b.get(), static_cast<size_t>(na > 0 ? na : 0))) {
            differ = 1;
            break;
        }
        if (na <= 0)
            break;
    }
    Error ce;
    Close(&ce);
    other->Close(&ce);
    return differ;
}

void FileSys::Copy(FileSys *target, FilePerm perm, Error *e)
{
    Open(FOM_READ, e);
    if (e->Test())
        return;
    target->perms = perm;
    target->Open(FOM_WRITE, e);
    if (e->Test()) {
        Error ce;
        Close(&ce);
        return;
    }
    int block = BufferSize();
    std::unique_ptr<char[]> buf(new char[block]);
    for (;;) {
        int n = Read(buf.get(), block, e);
        if (n <= 0 || e->Test())
            break;
        target->Write(buf.get(), n, e);
        if (e->Test())
            break;
    }
    Close(e);
    target->Close(e);
    target->Chmod(perm, e);
}

// If the plain change fails, a copy with the wanted permission is renamed over the file. The first
// Chmod error stays in e unless the whole fallback succeeds; the fallback's own errors stay in ce.
void FileSys::Chmod2(FilePerm perm, Error *e)
{
    Chmod(perm, e);
    if (!e->Test())
        return;
    std::unique_ptr<FileSys> temp(Create(type));
    if (!temp)
        return;
    temp->SetDeleteOnClose();
    // A name in the file's own directory keeps the later rename from crossing file systems.
    temp->MakeLocalTemp(path.Text());
    Error ce;
    Copy(temp.get(), perm, &ce);
    if (ce.Test())
        return;
    temp->Rename(this, &ce);
    if (!ce.Test())
        e->Clear();
}

namespace {

// Feeds every byte of an open file's content to fn; stops at an error.
template <typename Fn> void ReadAll(FileSys *f, Error *e, Fn fn)
{
    char buf[4096];
    for (;;) {
        int n = f->Read(buf, sizeof buf, e);
        if (n <= 0 || e->Test())
            return;
        fn(buf, n);
    }
}

} // namespace

void FileSys::ComputeDigest(FileDigestType digestType, StrBuf *hex, Error *e)
{
    switch (digestType) {
    case FS_DIGEST_MD5:
        Digest(hex, e);
        return;
    case FS_DIGEST_BLOB_SHA1:
    case FS_DIGEST_BLOB_SHA1_SIZED: {
        bool link = type == FTYPE_SYMLINK;
        StrBuf linkText;
        long long length = 0;
        // The header holds the length and is hashed first, so the content is read once to count it
        // and again to hash it. Link text is kept from the first pass instead.
        if (digestType == FS_DIGEST_BLOB_SHA1) {
            Open(FOM_READ, e);
            if (e->Test())
                return;
            ReadAll(this, e, [&](const char *b, int n) {
                length += n;
                if (link)
                    linkText.Append(b, static_cast<unsigned>(n));
            });
            Error ce;
            Close(e->Test() ? &ce : e);
            if (e->Test())
                return;
            // A closing newline is left out of both the count and the hashed text: seven bytes
            // ending in a newline become a length of 6.
            if (link && linkText.Length() && linkText.End()[-1] == '\n') {
                --length;
                linkText.SetLength(linkText.Length() - 1);
                linkText.NulTerminate();
            }
        } else {
            length = GetSize();
        }
        Sha1Digester sha(e);
        char head[40];
        // For a length of 12 the text is "blob 12", so hn is 7 and eight bytes are hashed.
        int hn = std::snprintf(head, sizeof head, "blob %lld", length);
        sha.Update(StrRef(head, hn + 1)); // the NUL after the length belongs to the header
        if (link && digestType == FS_DIGEST_BLOB_SHA1) {
            sha.Update(linkText);
        } else {
            Open(FOM_READ, e);
            if (e->Test())
                return;
            ReadAll(this, e, [&](const char *b, int n) { sha.Update(StrRef(b, n)); });
            Error ce;
            Close(e->Test() ? &ce : e);
        }
        if (e->Test())
            return;
        Sha1 value;
        sha.Final(value);
        // The caller's buffer is touched only here, after all reads and the close succeeded.
        hex->Clear();
        value.Fmt(*hex);
        return;
    }
    case FS_DIGEST_SHA256: {
        Sha256Digester sha(e);
        Open(FOM_READ, e);
        if (e->Test())
            return;
        ReadAll(this, e, [&](const char *b, int n) { sha.Update(StrRef(b, n)); });
        Error ce;
        Close(e->Test() ? &ce : e);
        if (e->Test())
            return;
        Sha256 value;
        sha.Final(value);
        hex->Clear();
        value.Fmt(*hex);
        return;
    }
    }
}
