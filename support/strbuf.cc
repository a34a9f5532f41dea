// StrBuf: the growth and exact-size slow paths, blank trimming, wiping, and the tail and prefix
// encodings of one text against another. Leans on StrPtr.
#include "support/strbuf.h"

#include <algorithm>
#include <cstdlib>
#include <new>

char StrBuf::nullStrBuf[1];
void (*StrBuf::storageObserver)(unsigned size) = nullptr;

char *StrBuf::NewStorage(unsigned n, char *old)
{
    void *p = std::realloc(old, n);
    if (!p)
        throw std::bad_alloc();
    if (storageObserver)
        storageObserver(n);
    return static_cast<char *>(p);
}

void StrBuf::FreeStorage(char *p)
{
    if (storageObserver)
        storageObserver(0);
    std::free(p);
}

namespace {

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void PutHex2(char *p, int v)
{
    static const char hex[] = "0123456789ABCDEF";
    p[0] = hex[(v >> 4) & 0xF];
    p[1] = hex[v & 0xF];
}

} // namespace

void StrBuf::Grow(unsigned keep)
{
    unsigned needed = static_cast<unsigned>(length) + 1;
    if (needed <= size)
        return;
    if (buffer == nullStrBuf) {
        size = GrowthSize(needed, true);
        buffer = NewStorage(size);
        buffer[0] = 0;
        return;
    }
    // The resize keeps every old byte, so `keep` (at most the old size) is kept too.
    (void)keep;
    unsigned newSize = GrowthSize(needed, false);
    buffer = NewStorage(newSize, buffer);
    size = newSize;
}

void StrBuf::Reserve(unsigned keep)
{
    unsigned needed = static_cast<unsigned>(length) + 1;
    if (needed <= size)
        return;
    if (buffer != nullStrBuf) {
        (void)keep; // the resize keeps every old byte
        buffer = NewStorage(needed, buffer);
    } else {
        buffer = NewStorage(needed);
        buffer[0] = 0;
    }
    size = needed;
}

void StrBuf::CheckLength(unsigned long long newLength)
{
    // An int length past this would turn negative and the NUL land before the storage.
    if (newLength > MaxLength)
        throw std::bad_alloc();
}

void StrBuf::GrowTo(unsigned long long newLength, unsigned keep)
{
    CheckLength(newLength);
    length = static_cast<int>(newLength);
    Grow(keep);
}

void StrBuf::ReserveTo(unsigned long long newLength, unsigned keep)
{
    CheckLength(newLength);
    length = static_cast<int>(newLength);
    Reserve(keep);
}

const char *StrBuf::GrowFor(unsigned long long newLength, const char *s, unsigned len)
{
    CheckLength(newLength);
    unsigned old = static_cast<unsigned>(length);
    unsigned keep = old;
    bool inside = buffer != nullStrBuf && s >= buffer && s < buffer + size;
    unsigned offset = inside ? static_cast<unsigned>(s - buffer) : 0;
    // A source inside the old storage is carried over with the kept bytes.
    if (inside)
        keep = std::max(keep, std::min(offset + len, size));
    length = static_cast<int>(newLength);
    Grow(keep);
    return inside ? buffer + offset : s;
}

void StrBuf::BlockAppend(const char *s, unsigned len)
{
    unsigned old = static_cast<unsigned>(length);
    unsigned long long want = old + static_cast<unsigned long long>(len);
    if (want + 1 > size) {
        CheckLength(want);
        bool inside = buffer != nullStrBuf && s >= buffer && s < buffer + size;
        unsigned offset = inside ? static_cast<unsigned>(s - buffer) : 0;
        unsigned keep = inside ? std::max(old, std::min(offset + len, size)) : old;
        length = static_cast<int>(old + len);
        Reserve(keep);
        if (inside)
            s = buffer + offset;
    } else {
        length = static_cast<int>(old + len);
    }
    std::memmove(buffer + old, s, len);
    buffer[length] = 0;
}

void StrBuf::Fill(const char *c, unsigned n)
{
    unsigned count = std::min(static_cast<unsigned>(length), n);
    std::memset(buffer, *c, count);
}

void StrBuf::TruncateBlanks()
{
    if (buffer == nullStrBuf)
        return;
    char *keepEnd = buffer;
    for (char *p = buffer; *p; ++p)
        if (*p != ' ')
            keepEnd = p + 1;
    SetEnd(keepEnd);
    *keepEnd = 0;
}

void StrBuf::TrimBlanks()
{
    int start = 0;
    while (start < length && buffer[start] == ' ')
        ++start;
    int end = length;
    while (end > start && buffer[end - 1] == ' ')
        --end;
    if (start == 0 && end == length)
        return;
    std::memmove(buffer, buffer + start, static_cast<unsigned>(end - start));
    length = end - start;
    buffer[length] = 0;
}

void StrBuf::Wipe()
{
    if (buffer == nullStrBuf)
        return;
    std::memset(buffer, 0, size);
    // Keeps the compiler from dropping the stores to storage it can prove is about to be reused.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
    length = 0;
}

int StrBuf::EncodeTail(StrPtr &s, const char *mark)
{
    const char *other = s.Text();
    int n = s.Length();
    int slash = -1;
    for (int i = 2; i < n; ++i)
        if (other[i] == '/') {
            slash = i;
            break;
        }
    if (slash < 0)
        return 0;
    int own = length;
    int k = std::min(own, n - slash);
    // Below two bytes there is nothing to put the count over.
    if (k == 0 || own < 2)
        return 0;
    if (mark && std::strncmp(buffer, mark, 2) != 0)
        return 0;
    int j = 0;
    while (j < k && buffer[own - 1 - j] == other[n - 1 - j])
        ++j;
    if (j == own)
        return -1;
    if (j == own - 1)
        j = own - 2;
    if (j <= 0 || n - j > 255)
        return 0;
    length = own - j;
    buffer[length] = 0;
    PutHex2(buffer, n - j);
    return n - j;
}

int StrBuf::DecodeTail(StrPtr &s, const char *mark)
{
    if (s.Length() == 0)
        return -1;
    if (length < 2)
        return 0;
    bool marked = mark && mark[0] && mark[1];
    if (marked && buffer[0] == mark[0] && buffer[1] == mark[1])
        return 0;
    int hi = HexValue(static_cast<unsigned char>(buffer[0]));
    int lo = HexValue(static_cast<unsigned char>(buffer[1]));
    int p = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    if (p < 3 || p > 255)
        return -1;
    if (marked) {
        buffer[0] = mark[0];
        buffer[1] = mark[1];
    }
    if (s.Length() < p)
        return -1;
    Append(s.Text() + p);
    return p;
}

unsigned StrBuf::Compress(StrPtr *s)
{
    const char *other = s->Text();
    unsigned own = static_cast<unsigned>(length);
    unsigned p = 0;
    while (p < own && p < 255 && buffer[p] && buffer[p] == other[p])
        ++p;
    unsigned newSize = own - p + 4;
    char *fresh = NewStorage(newSize);
    PutHex2(fresh, static_cast<int>(p));
    std::memcpy(fresh + 2, buffer + p, own - p);
    fresh[own - p + 2] = 0;
    if (buffer != nullStrBuf)
        FreeStorage(buffer);
    buffer = fresh;
    length = static_cast<int>(own - p + 2);
    size = newSize;
    return newSize;
}

void StrBuf::UnCompress(StrPtr *s)
{
    if (length < 2)
        return;
    int hi = HexValue(static_cast<unsigned char>(buffer[0]));
    int lo = HexValue(static_cast<unsigned char>(buffer[1]));
    // A damaged count takes no more of the other text than it has.
    int p = hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
    p = std::min(p, s->Length());
    unsigned own = static_cast<unsigned>(length);
    unsigned newLength = own - 2 + static_cast<unsigned>(p);
    length = static_cast<int>(newLength);
    if (newLength + 1 > size)
        Grow(own);
    std::memmove(buffer + p, buffer + 2, own - 2);
    std::memcpy(buffer, s->Text(), static_cast<unsigned>(p));
    buffer[newLength] = 0;
}
