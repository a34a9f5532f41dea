// ReadFile: the block buffer, refills (the bytes on disk, or the file's own Read), and the copy,
// search and compare loops over them.
#include "sys/readfile.h"

#include "support/zvtunable.h"
#include "sys/filesys.h"

#include <cstring>

bool ReadFile::Translated(int type)
{
    // Only the low four bits select the kind of text; higher bits of the type are ignored here.
    int low = type & 0x0F;
    return low == FTYPE_TEXT || low == FTYPE_UNICODE || low == FTYPE_UTF16 || low == FTYPE_UTF8;
}

void ReadFile::Open(FileSys *f, Error *e)
{
    Close();
    f->Open(FOM_READ, e);
    // src is still null after a failed open, so the object then reads as an empty file.
    if (e->Test())
        return;
    src = f;
    size = f->GetSize();
    offset = 0;
    long long maxMap = zvtunable.Value(ZVT_FILESYS_MAXMAP);
    // Read with pread rather than mapped: a file cut short by another program is then this
    // file's error, not a signal that ends the process.
    raw = !Translated(f->type) && f->GetFd() > 0 && size > 0 && size <= maxMap;
    blockLen = FileSys::BufferSize();
    block = new char[static_cast<size_t>(blockLen)];
    // An empty block (ptr equal to end) makes the first Fill call Read. From here on, offset is
    // the file position of end, not of the cursor, which is why Tell subtracts the unread bytes.
    ptr = end = block;
}

long long ReadFile::ReadRaw(char *to, long long room)
{
    // Never asks past the recorded size: with size 100, offset 90 and room 64, n is 10.
    long long n = size - offset < room ? size - offset : room;
    if (n <= 0)
        return 0;
    if (int failed = FileSys::ReadAt(src->GetFd(), to, offset, static_cast<size_t>(n))) {
        FileSys::ReadAtFailed(failed, *src->Path(), &error);
        // Cutting the size to what was read makes later calls see the end instead of trying again;
        // the cause stays in error.
        size = offset;
        return 0;
    }
    offset += n;
    return n;
}

int ReadFile::Read()
{
    if (!src)
        return 0;
    if (raw) {
        long long n = ReadRaw(block, blockLen);
        ptr = block;
        end = block + n;
        return static_cast<int>(n);
    }
    // Translated text may come out longer than the file on disk: read until the file ends.
    if (!Translated(src->type) && offset >= size)
        return 0;
    int n = src->Read(block, static_cast<int>(blockLen), &error);
    if (error.Test() || n <= 0) {
        // A clean end of translated text leaves size alone, since its length may rightly differ
        // from the size on disk. Otherwise size is cut to what was delivered.
        if (!Translated(src->type) || error.Test())
            size = offset;
        return 0;
    }
    ptr = block;
    end = block + n;
    offset += n;
    if (Translated(src->type) && offset > size)
        size = offset;
    return n;
}

void ReadFile::Seek(long long target)
{
    // The distance back from the block's end shows whether target is still in memory: with 100
    // bytes ending at offset 300, target 250 gives back 50 and only the cursor moves.
    long long back = offset - target;
    if (back >= 0 && back <= end - block) {
        ptr = end - back;
        return;
    }
    if (!src)
        return;
    // Nothing is sent to the file, because ReadRaw passes its offset with each read.
    if (raw) {
        ptr = end = block;
        offset = target;
        return;
    }
    // Offsets here count translated bytes, which do not map to places on disk. A target before the
    // block therefore means starting over from 0 and reading forward, and one past the end leaves
    // the cursor at the end.
    if (Translated(src->type)) {
        if (target < offset - (end - block)) {
            src->Seek(0, &error);
            offset = 0;
            ptr = end = block;
        }
        while (offset < target && Read() > 0) {
        }
        back = offset - target;
        ptr = back >= 0 && back <= end - block ? end - back : end;
        return;
    }
    src->Seek(target, &error);
    ptr = end = block;
    offset = target;
}

long long ReadFile::Memcpy(char *dst, long long n)
{
    long long done = 0;
    // Whole blocks of the bytes on disk go straight to dst.
    while (raw && ptr == end && n - done >= blockLen) {
        long long k = ReadRaw(dst + done, n - done);
        if (k <= 0)
            break;
        done += k;
    }
    // The rest goes through the block, one piece per refill. A result below n means the file ended
    // or a read failed.
    while (done < n && Fill()) {
        long long k = end - ptr;
        if (k > n - done)
            k = n - done;
        std::memcpy(dst + done, ptr, static_cast<size_t>(k));
        ptr += k;
        done += k;
    }
    return done;
}

long long ReadFile::Memccpy(char *dst, int c, long long n)
{
    long long done = 0;
    while (done < n && Fill()) {
        long long k = end - ptr;
        if (k > n - done)
            k = n - done;
        char *hit = static_cast<char *>(memccpy(dst + done, ptr, c, static_cast<size_t>(k)));
        if (hit) {
            // memccpy returns the place just after the copied c, so the count includes it: from
            // "ab\ncd" with '\n' the result is 3 and the cursor stands on 'c'.
            long long copied = hit - (dst + done);
            ptr += copied;
            return done + copied;
        }
        ptr += k;
        done += k;
    }
    return done;
}

long long ReadFile::Memchr(int c, long long n)
{
    long long done = 0;
    while ((n < 0 || done < n) && Fill()) {
        long long k = end - ptr;
        if (n >= 0 && k > n - done)
            k = n - done;
        char *hit = static_cast<char *>(memchr(ptr, c, static_cast<size_t>(k)));
        if (hit) {
            // Unlike Memccpy, the cursor stays on the byte found and the count leaves it out:
            // "abc\n" searched for '\n' gives 3.
            done += hit - ptr;
            ptr = hit;
            return done;
        }
        ptr += k;
        done += k;
    }
    return done;
}

int ReadFile::Memcmp(ReadFile *other, long long n)
{
    while (n > 0 && Fill() && other->Fill()) {
        // The two blocks may be filled to different points, so each round compares the shortest of
        // both remainders and n. On a difference, both cursors stay at the start of that round's
        // piece. If either file ends first, the result is 0, so lengths are for the caller to
        // compare.
        long long k = end - ptr;
        if (other->end - other->ptr < k)
            k = other->end - other->ptr;
        if (k > n)
            k = n;
        int r = std::memcmp(ptr, other->ptr, static_cast<size_t>(k));
        if (r)
            return r;
        ptr += k;
        other->ptr += k;
        n -= k;
    }
    return 0;
}

long long ReadFile::Textcpy(char *dst, long long dstLen, long long n, LineType lineType)
{
    long long stored = 0;
    while (stored < dstLen && n > 0 && Fill()) {
        char c = *ptr++;
        --n;
        if (c == '\r') {
            if (lineType == LINETYPE_CR) {
                // With this line type each CR becomes LF, whatever follows it.
                c = '\n';
            } else if ((lineType == LINETYPE_CRLF || lineType == LINETYPE_SHARED) && n > 0 &&
                       Fill() && *ptr == '\n') {
                ++ptr; // the LF of CR LF is consumed and counted against n
                --n;
                c = '\n';
            }
        }
        dst[stored++] = c;
    }
    return stored;
}

void ReadFile::Close()
{
    delete[] block;
    // The FileSys is closed but not deleted, as it belongs to the caller. Clearing src below makes
    // a second Close harmless, and error is kept so it can still be asked for afterwards.
    if (src)
        src->Close(&error);
    ptr = block = end = nullptr;
    raw = false;
    src = nullptr;
    size = offset = blockLen = 0;
}
