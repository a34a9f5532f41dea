// FileIOCompress: drives Gzip between the caller's blocks and the descriptor, one block buffer
// of filesys.bufsize bytes per open file.
#include "sys/fileiocompress.h"

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "sys/fileiobuffer.h"
#include "sys/gzip.h"

namespace {

// Carries file content between callers and a descriptor, through a gzip stream in the direction
// the type's compression field selects. Open picks the mode and points the stream's cursors into
// one buffer; Write and Read move bytes through it, and Close pushes out what a write left behind,
// so a written stream is complete only after Close. WriteThrough and ReadThrough serve the text
// layer from below, while textLink leads back up to that layer when callers deal in gzip streams.
// GetRealSize works apart from this, with its own file and stream.
int ModeOf(int type)
{
    switch (type & FTYPE_M_COMPMASK) {
    case FTYPE_M_GZIP:
        return FileIOCompress::COMP_GZIP;
    case FTYPE_M_GUNZIP:
        return FileIOCompress::COMP_GUNZIP;
    default:
        return FileIOCompress::COMP_NONE;
    }
}

} // namespace

FileIOCompress::FileIOCompress() = default;

FileIOCompress::~FileIOCompress()
{
    Cleanup();
}

// The stream's cursors point into gzbuf, so both go together. Once gzip is null, Read and Write
// fall back to plain binary I/O and Close has nothing to complete.
void FileIOCompress::DropStream()
{
    gzip.reset();
    gzbuf.reset();
    gzbufLen = 0;
}

void FileIOCompress::Open(FileOpenMode m, Error *e)
{
    compMode = ModeOf(type);
    DropStream();
    if (compMode != COMP_NONE) {
        gzbufLen = BufferSize();
        gzbuf.reset(new char[gzbufLen]);
        gzip.reset(new Gzip);
        // Empty input (is == ie) makes the first Read fetch a block, and the whole buffer is free
        // as output for a Write. Read redirects os and oe to the caller's memory.
        gzip->is = gzip->ie = gzip->os = gzbuf.get();
        gzip->oe = gzbuf.get() + gzbufLen;
    }
    gzpos = 0;
    realSize = -1;
    fileEnded = false;
    FileIOBinary::Open(m, e);
    if (e->Test())
        DropStream();
}

// The qualified calls bypass virtual dispatch, which would lead back into a derived class's
// buffered Write. A COMP_GUNZIP file goes straight to the disk here, because its inflating is done
// before the text layer.
void FileIOCompress::WriteThrough(const char *buf, int len, Error *e)
{
    if (compMode == COMP_GZIP)
        FileIOCompress::Write(buf, len, e);
    else
        FileIOBinary::Write(buf, len, e);
}

int FileIOCompress::ReadThrough(char *buf, int len, Error *e)
{
    if (compMode == COMP_GZIP)
        return FileIOCompress::Read(buf, len, e);
    return FileIOBinary::Read(buf, len, e);
}

void FileIOCompress::Write(const char *buf, int len, Error *e)
{
    if (compMode == COMP_NONE || !gzip) {
        FileIOBinary::Write(buf, len, e);
        return;
    }
    Gzip &z = *gzip;
    char *start = gzbuf.get();
    if (compMode == COMP_GZIP) {
        // A null buf means finish the stream, so an empty but real block must leave here and not
        // reach the loop.
        if (buf && len == 0)
            return;
        z.is = buf;
        z.ie = buf ? buf + len : nullptr;
        do {
            // Room is made before each step; a partly filled buffer stays for the next call or for
            // Close.
            if (z.os == z.oe) {
                FileIOBinary::Write(start, gzbufLen, e);
                z.os = start;
            }
            if (e->Test() || !z.Compress(e))
                break;
        } while (!buf || z.is < z.ie);
        if (buf)
            gzpos += len;
        return;
    }
    z.is = buf;
    z.ie = buf + len;
    do {
        if (z.os == z.oe) {
            if (textLink)
                textLink->WriteLoop(start, gzbufLen, 0, e);
            else
                FileIOBinary::Write(start, gzbufLen, e);
            z.os = start;
        }
        if (e->Test() || !z.Uncompress(e))
            break;
    } while (z.is < z.ie);
    gzpos += len;
}

int FileIOCompress::Read(char *buf, int len, Error *e)
{
    if (compMode == COMP_NONE || !gzip)
        return FileIOBinary::Read(buf, len, e);
    Gzip &z = *gzip;
    char *start = gzbuf.get();
    z.os = buf;
    z.oe = buf + len;
    while (z.os < z.oe) {
        if (compMode == COMP_GZIP) {
            if (z.Uncompressed())
                break;
            if (z.is == z.ie) {
                int n = FileIOBinary::Read(start, gzbufLen, e);
                if (e->Test())
                    break;
                if (n == 0) {
                    e->Set(MsgSupp::UnexpectedEof);
                    break;
                }
                z.is = start;
                z.ie = start + n;
            }
            if (!z.Uncompress(e))
                break;
        } else {
            if (z.is == z.ie && !fileEnded) {
                int n = textLink ? textLink->ReadText(start, gzbufLen, e)
                                 : FileIOBinary::Read(start, gzbufLen, e);
                if (e->Test())
                    break;
                if (n == 0) {
                    fileEnded = true;
                    // Null input tells Compress to finish. fileEnded stops further reads while the
                    // remaining output comes out, perhaps over several calls.
                    z.is = z.ie = nullptr;
                } else {
                    z.is = start;
                    z.ie = start + n;
                }
            }
            if (!z.Compress(e))
                break;
        }
    }
    int produced = static_cast<int>(z.os - buf);
    gzpos += produced;
    return produced;
}

void FileIOCompress::Close(Error *e)
{
    if (gzip && (mode == FOM_WRITE || mode == FOM_UWRITE)) {
        Gzip &z = *gzip;
        char *start = gzbuf.get();
        if (compMode == COMP_GUNZIP) {
            // Bytes inflated but not yet passed on; only a count from 0 to gzbufLen is written. An
            // error already set is kept.
            long n = z.os - start;
            if (n < 0 || n > gzbufLen) {
                if (!e->Test())
                    e->Set(MsgSupp::InflateBadState) << static_cast<long long>(n) << gzbufLen;
            } else if (textLink) {
                textLink->WriteLoop(start, static_cast<int>(n), 1, e);
            } else {
                FileIOBinary::Write(start, static_cast<int>(n), e);
            }
            // A stream cut short is no file; no stream at all is an empty one.
            if (!e->Test() && gzpos && !z.Uncompressed() && !z.UncompressFailed())
                e->Set(MsgSupp::UnexpectedEof);
        } else if (compMode == COMP_GZIP) {
            // The null block drains the compressor, writing each buffer that fills; what is left
            // in the last one is written next.
            FileIOCompress::Write(nullptr, 0, e);
            FileIOBinary::Write(start, static_cast<int>(z.os - start), e);
            z.os = start;
        }
    }
    DropStream();
    FileIOBinary::Close(e);
}

void FileIOCompress::Seek(long long offset, Error *e)
{
    if (compMode == COMP_NONE) {
        FileIOBinary::Seek(offset, e);
        return;
    }
    // Only forward: read and drop up to the target.
    int block = BufferSize();
    std::unique_ptr<char[]> skip(new char[block]);
    // With a block of 4096, going from 0 to 10000 takes reads of 4096, 4096 and 1808 if each is
    // filled. A target at or behind the position reads nothing, and an early end of data leaves
    // the position short of it.
    while (Tell() < offset && !e->Test()) {
        long long want = offset - Tell();
        int n = Read(skip.get(), want < block ? static_cast<int>(want) : block, e);
        if (n <= 0)
            break;
    }
}

long long FileIOCompress::Tell()
{
    return compMode == COMP_NONE ? FileIOBinary::Tell() : gzpos;
}

void FileIOCompress::Cleanup()
{
    // An abandoned stream is not completed: its pending output is dropped.
    DropStream();
    textLink = nullptr;
    FileIOBinary::Cleanup();
}

// Finds the size of a compressed type by running the whole file through a stream and counting the
// output, so the first call costs a full read. The result is kept until the next Open; after a -1
// a later call tries again.
long long FileIOCompress::GetRealSize()
{
    if (realSize >= 0)
        return realSize;
    int cm = ModeOf(type);
    if (cm == COMP_NONE)
        return realSize = GetSize();
    if (GetSize() == -1)
        return -1;

    FileIOBinary raw;
    raw.type = FTYPE_BINARY;
    raw.Set(path);
    Error e;
    raw.Open(FOM_READ, &e);
    if (e.Test())
        return -1;
    int block = BufferSize();
    std::unique_ptr<char[]> in(new char[block]);
    std::unique_ptr<char[]> out(new char[block]);
    Gzip z;
    long long total = 0;
    bool ended = false;
    z.is = z.ie = in.get();
    for (;;) {
        if (z.is == z.ie && !ended) {
            int n = raw.Read(in.get(), block, &e);
            if (e.Test())
                return -1;
            if (n == 0) {
                if (cm == COMP_GZIP)
                    return -1; // the stream ends before its data does
                ended = true;
                z.is = z.ie = nullptr;
            } else {
                z.is = in.get();
                z.ie = in.get() + n;
            }
        }
        z.os = out.get();
        z.oe = out.get() + block;
        int more = cm == COMP_GZIP ? z.Uncompress(&e) : z.Compress(&e);
        total += z.os - out.get();
        if (e.Test())
            return -1;
        if (!more)
            break;
    }
    raw.Close(&e);
    return realSize = total;
}
