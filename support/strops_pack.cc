// StrOps: the packed binary forms of numbers and strings (little-endian whatever the host) and
// their readers, which take what the data holds and never read past it.
#include "support/strops.h"

#include <cstring>

#include "support/strbuf.h"
#include "support/strref.h"

namespace {

// Writers append to a StrBuf; readers use a StrRef as a cursor and move its start past what they
// took, leaving the bytes themselves alone. Nothing in the data tells which form a value has, so
// it must be read in the order it was packed, with the matching reader. The fixed-size and
// variable-size integers go through PutLE and GetLE, while the string forms put a binary or
// decimal length in front of the bytes.
void PutLE(StrBuf &o, unsigned long long v, int n)
{
    char *p = o.AppendRoom(n);
    for (int i = 0; i < n; i++)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    o.NulTerminate();
}

// Does not check the length: a caller must know that n bytes are left. The cast before the shift
// matters, because a shift of up to 56 would not fit an int.
unsigned long long GetLE(const StrRef &o, int n)
{
    const unsigned char *p = o.UText();
    unsigned long long v = 0;
    for (int i = 0; i < n; i++)
        v |= static_cast<unsigned long long>(p[i]) << (8 * i);
    return v;
}

void Advance(StrRef &o, int n)
{
    o.Set(o.Text() + n, o.Length() - n);
}

// The length of a packed string that can be taken from what is left: a negative length is
// damage and taken as 0, a longer one is cut.
int Usable(long long len, const StrRef &o)
{
    if (len < 0)
        return 0;
    return len > o.Length() ? o.Length() : static_cast<int>(len);
}

} // namespace

void StrOps::PackInt(StrBuf &o, int v)
{
    PutLE(o, static_cast<unsigned>(v), 4);
}

void StrOps::PackInt64(StrBuf &o, long long v)
{
    PutLE(o, static_cast<unsigned long long>(v), 8);
}

// Takes 4 bytes for values below 2^31, otherwise 8, with the top bit of the first four as the
// mark. 2^31 is stored as 00 00 00 80 01 00 00 00. v must not be negative, since bit 63 is not
// stored.
void StrOps::PackIntV(StrBuf &o, long long v)
{
    unsigned long long u = static_cast<unsigned long long>(v);
    if (((u >> 31) & 0xFFFFFFFFull) == 0) {
        PutLE(o, u & 0x7FFFFFFF, 4);
        return;
    }
    PutLE(o, (u & 0x7FFFFFFF) | 0x80000000u, 4);
    PutLE(o, (u >> 31) & 0xFFFFFFFF, 4);
}

void StrOps::PackIntA(StrBuf &o, int v)
{
    char buf[24];
    const char *p = StrPtr::Itoa(v, buf + sizeof buf);
    o.Append(p, static_cast<unsigned>(buf + sizeof buf - p)); // the NUL included
}

// Stops after the first NUL, which is included: "ab\0cd" with len 5 packs 3 bytes. Without a NUL
// exactly len bytes go in and no terminator is added.
void StrOps::PackChar(StrBuf &o, const char *c, int len)
{
    const void *nul = len > 0 ? std::memchr(c, '\0', len) : nullptr;
    int n = nul ? static_cast<int>(static_cast<const char *>(nul) - c) + 1 : len;
    if (n > 0)
        o.Append(c, static_cast<unsigned>(n));
}

void StrOps::PackOctet(StrBuf &o, const StrPtr &s)
{
    o.Append(&s);
}

void StrOps::PackString(StrBuf &o, const StrPtr &s)
{
    PackInt(o, s.Length());
    o.Append(&s);
}

void StrOps::PackStringA(StrBuf &o, const StrPtr &s)
{
    PackIntA(o, s.Length());
    o.Append(&s);
}

// Too little data gives 0 and leaves the cursor where it was. A packed 0 looks the same, so a
// caller who must tell them apart has to compare the length.
int StrOps::UnpackInt(StrRef &o)
{
    if (o.Length() < 4)
        return 0;
    int v = static_cast<int>(static_cast<unsigned>(GetLE(o, 4)));
    Advance(o, 4);
    return v;
}

long long StrOps::UnpackInt64(StrRef &o)
{
    if (o.Length() < 8)
        return 0;
    long long v = static_cast<long long>(GetLE(o, 8));
    Advance(o, 8);
    return v;
}

long long StrOps::UnpackIntV(StrRef &o)
{
    if (o.Length() < 4)
        return 0;
    unsigned long long low = GetLE(o, 4);
    if (!(low & 0x80000000u)) {
        Advance(o, 4);
        return static_cast<long long>(low);
    }
    if (o.Length() < 8)
        return 0;
    unsigned long long high = GetLE(o, 8) >> 32;
    Advance(o, 8);
    return static_cast<long long>((low & 0x7FFFFFFF) | (high << 31));
}

// Reads up to the NUL or the end of the data: "-12\0" gives -12 and uses 4 bytes. The characters
// are not checked for being digits.
int StrOps::UnpackIntA(StrRef &o)
{
    const char *p = o.Text();
    const char *end = p + o.Length();
    if (p == end)
        return 0;
    bool negative = *p == '-';
    if (negative)
        p++;
    // Wraps rather than overflows on damaged data.
    unsigned v = 0;
    while (p < end && *p)
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
    if (p < end)
        p++; // the NUL
    Advance(o, static_cast<int>(p - o.Text()));
    return static_cast<int>(negative ? 0u - v : v);
}

int StrOps::UnpackChar(StrRef &o, char *c, int length)
{
    int n = length < o.Length() ? length : o.Length();
    if (n <= 0)
        return 0;
    const void *nul = std::memchr(o.Text(), '\0', n);
    if (nul)
        n = static_cast<int>(static_cast<const char *>(nul) - o.Text()) + 1;
    std::memcpy(c, o.Text(), n);
    Advance(o, n);
    return n;
}

// s supplies the size and the memory: its bytes are overwritten despite the const, so they must be
// writable. With less data left, the tail of s keeps its old content.
void StrOps::UnpackOctet(StrRef &o, const StrPtr &s)
{
    int n = s.Length() < o.Length() ? s.Length() : o.Length();
    if (n <= 0)
        return;
    std::memcpy(s.Text(), o.Text(), n);
    Advance(o, n);
}

// s becomes a view into the packed data, not a copy, and is valid as long as that data is.
void StrOps::UnpackString(StrRef &o, StrRef &s)
{
    if (o.Length() < 4) {
        s.Set(o.Text(), 0);
        return;
    }
    long long len = static_cast<int>(static_cast<unsigned>(GetLE(o, 4)));
    Advance(o, 4);
    int n = Usable(len, o);
    s.Set(o.Text(), n);
    Advance(o, n);
}

void StrOps::UnpackString(StrRef &o, StrBuf &s)
{
    StrRef r;
    UnpackString(o, r);
    if (r.Text() == s.Text()) {
        s.SetLength(r.Length());
        return;
    }
    s.Set(r);
}

void StrOps::UnpackStringA(StrRef &o, StrRef &s)
{
    // Usable takes o by reference, so it sees the length that remains after UnpackIntA has moved
    // past the number.
    int n = Usable(UnpackIntA(o), o);
    s.Set(o.Text(), n);
    Advance(o, n);
}

void StrOps::UnpackStringA(StrRef &o, StrBuf &s)
{
    StrRef r;
    UnpackStringA(o, r);
    if (r.Text() == s.Text()) {
        s.SetLength(r.Length());
        return;
    }
    s.Set(r);
}
