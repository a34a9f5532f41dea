// StrOps: hexadecimal and Base64 forms of bytes, and the percent escapes of wildcards and
// non-printable bytes. The readers never read past the end of their text.
#include "support/strops.h"

#include <cstring>
#include <utility>

#include "support/strbuf.h"

namespace {

using uchar = unsigned char;

// Both digits of each byte value, worked out at compile time: row 0x2F holds '2' and 'F'. The rows
// have no NUL, so they must be copied with an explicit length of 2.
struct HexPairs
{
    char p[256][2];
    constexpr explicit HexPairs(const char *digits) : p()
    {
        for (int b = 0; b < 256; b++) {
            p[b][0] = digits[b >> 4];
            p[b][1] = digits[b & 15];
        }
    }
};

constexpr HexPairs upperPairs("0123456789ABCDEF");
constexpr HexPairs lowerPairs("0123456789abcdef");

// Value of a hexadecimal digit, -1 for any other byte.
struct HexValues
{
    signed char v[256];
    constexpr HexValues() : v()
    {
        for (int b = 0; b < 256; b++)
            v[b] = b >= '0' && b <= '9'   ? b - '0'
                   : b >= 'A' && b <= 'F' ? b - 'A' + 10
                   : b >= 'a' && b <= 'f' ? b - 'a' + 10
                                          : -1;
    }
};

constexpr HexValues hexValues;

// Appends to out. The blocks of 16 do the same work as the tail loop, only with a fixed count: 20
// bytes take one block and four single steps.
void Hex(const uchar *b, unsigned len, StrBuf &out, const HexPairs &pairs)
{
    char *o = out.AppendRoom(int(len * 2));
    unsigned i = 0;
    for (; i + 16 <= len; i += 16, o += 32)
        for (int k = 0; k < 16; k++)
            memcpy(o + 2 * k, pairs.p[b[i + k]], 2);
    for (; i < len; i++, o += 2)
        memcpy(o, pairs.p[b[i]], 2);
    out.NulTerminate();
}

// Decodes n bytes from 2n digits; stops at the first non-digit (a NUL included).
int Unhex(const uchar *h, uchar *out, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        int bad = 0;
        for (int k = 0; k < 16; k++) {
            int hi = hexValues.v[h[2 * (i + k)]];
            // A NUL ends the text: do not look at the byte after it.
            int lo = hi < 0 ? -1 : hexValues.v[h[2 * (i + k) + 1]];
            // -1 has every bit set, so the OR is negative as soon as one digit is invalid. It is
            // tested for each pair, before the next one is read, so that the walk does not pass
            // the NUL.
            bad |= hi | lo;
            if (bad < 0)
                return -1;
            out[i + k] = uchar(hi << 4 | lo);
        }
    }
    for (; i < n; i++) {
        int hi = hexValues.v[h[2 * i]];
        if (hi < 0)
            return -1;
        int lo = hexValues.v[h[2 * i + 1]];
        if (lo < 0)
            return -1;
        out[i] = uchar(hi << 4 | lo);
    }
    return 0;
}

constexpr char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Base64Values
{
    signed char v[256];
    constexpr Base64Values() : v()
    {
        // Everything outside the alphabet stays -1, the padding sign "=" and the NUL included; the
        // readers stop on that.
        for (int b = 0; b < 256; b++)
            v[b] = -1;
        for (int i = 0; i < 64; i++)
            v[uchar(base64[i])] = static_cast<signed char>(i);
    }
};

constexpr Base64Values base64Values;

bool IsHex(uchar c)
{
    return hexValues.v[c] >= 0 || c == 0;
}

const char *Hex2(uchar c)
{
    return upperPairs.p[c];
}

// The text up to its NUL (and never past its length).
int TextLen(const StrPtr &s)
{
    return int(strnlen(s.Text(), size_t(s.Length())));
}

} // namespace

void StrOps::OtoX(const StrPtr &bytes, StrBuf &out)
{
    Hex(bytes.UText(), unsigned(bytes.Length()), out, upperPairs);
}

void StrOps::OtoX(const unsigned char *bytes, unsigned len, StrBuf &out)
{
    Hex(bytes, len, out, upperPairs);
}

void StrOps::OtoXlower(const StrPtr &bytes, StrBuf &out)
{
    Hex(bytes.UText(), unsigned(bytes.Length()), out, lowerPairs);
}

void StrOps::OtoXlower(const unsigned char *bytes, unsigned len, StrBuf &out)
{
    Hex(bytes, len, out, lowerPairs);
}

char StrOps::OtoXlower(unsigned char nibble)
{
    return "0123456789abcdef"[nibble & 15];
}

// Appends half as many bytes as there are digits; an odd last digit is ignored, so "4A6" adds just
// 0x4A. On a bad digit the old length is restored, which drops the bytes already decoded.
int StrOps::XtoO(const StrPtr &hex, StrBuf &out)
{
    int n = hex.Length() / 2;
    int old = out.Length();
    uchar *o = reinterpret_cast<uchar *>(out.AppendRoom(n));
    int r = Unhex(hex.UText(), o, n);
    if (r < 0)
        out.SetLength(old);
    out.NulTerminate();
    return r;
}

// out must hold n bytes. On -1 the bytes before the bad digit may already have been written.
int StrOps::XtoO(const char *hex, unsigned char *out, int n)
{
    return Unhex(reinterpret_cast<const uchar *>(hex), out, n);
}

int StrOps::IsDigest(const StrPtr &s)
{
    if (s.Length() != 32)
        return 0;
    for (int i = 0; i < 32; i++)
        if (!IsHex(s.UText()[i]))
            return 0;
    return 1;
}

// Accepts 6 to 40 digits, so a shortened hash passes as well as a full one.
int StrOps::IsSha1(const StrPtr &s)
{
    if (s.Length() < 6 || s.Length() > 40)
        return 0;
    for (int i = 0; i < s.Length(); i++)
        if (!IsHex(s.UText()[i]))
            return 0;
    return 1;
}

// Length without "=" padding, as OtoBase64 writes it: 3 bytes give 4 characters, 4 bytes give (4 +
// 2) / 3 * 4 - 2 = 6, and 5 bytes give 7. The room reserved there is exactly this, so the two must
// change together.
unsigned StrOps::Base64Len(unsigned n)
{
    switch (n % 3) {
    case 0:
        return n / 3 * 4;
    case 1:
        return (n + 2) / 3 * 4 - 2;
    default:
        return (n + 2) / 3 * 4 - 1;
    }
}

void StrOps::OtoBase64(const unsigned char *b, unsigned n, StrBuf &out)
{
    char *o = out.AppendRoom(int(Base64Len(n)));
    unsigned i = 0;
    for (; i + 3 <= n; i += 3) {
        unsigned v = unsigned(b[i]) << 16 | unsigned(b[i + 1]) << 8 | b[i + 2];
        *o++ = base64[v >> 18];
        *o++ = base64[(v >> 12) & 63];
        *o++ = base64[(v >> 6) & 63];
        *o++ = base64[v & 63];
    }
    // One leftover byte takes two characters and two take three, the unused low bits being zero:
    // 0xFF gives indexes 63 and 48, "/w".
    if (n - i == 1) {
        *o++ = base64[b[i] >> 2];
        *o++ = base64[(b[i] & 3) << 4];
    } else if (n - i == 2) {
        *o++ = base64[b[i] >> 2];
        *o++ = base64[(b[i] & 3) << 4 | b[i + 1] >> 4];
        *o++ = base64[(b[i + 1] & 15) << 2];
    }
    out.NulTerminate();
}

// n counts the decoded bytes, so the caller must know the size beforehand. Text after the last
// group needed is not looked at, which lets trailing padding pass, while a bad character within a
// group gives -1 with earlier groups already written.
int StrOps::Base64toO(const char *text, unsigned char *out, int n)
{
    const uchar *t = reinterpret_cast<const uchar *>(text);
    // Reads one group of k characters, stopping at the first outside the alphabet (or the NUL).
    auto group = [&](int k, unsigned &v) {
        v = 0;
        for (int j = 0; j < k; j++) {
            int c = base64Values.v[t[j]];
            if (c < 0)
                return false;
            v = v << 6 | unsigned(c);
        }
        t += k;
        return true;
    };
    int i = 0;
    unsigned v;
    for (; i + 3 <= n; i += 3) {
        if (!group(4, v))
            return -1;
        out[i] = uchar(v >> 16);
        out[i + 1] = uchar(v >> 8);
        out[i + 2] = uchar(v);
    }
    // Two characters carry 12 bits, of which the low 4 are filler; three carry 18 with 2 of
    // filler. "/w" gives v = 63 * 64 + 48 = 4080, and 4080 >> 4 is 255. The filler bits are
    // dropped unchecked.
    if (n - i == 1) {
        if (!group(2, v))
            return -1;
        out[i] = uchar(v >> 4);
    } else if (n - i == 2) {
        if (!group(3, v))
            return -1;
        out[i] = uchar(v >> 10);
        out[i + 1] = uchar(v >> 2);
    }
    return 0;
}

// Escapes just the bytes listed in chars: with "@#", "a@b" becomes "a%40b". A "%" is left alone
// unless listed. The result is built in r and moved at the end, so in and out may be the same
// object.
void StrOps::WildToStr(const StrPtr &in, StrBuf &out, const char *chars)
{
    StrBuf r;
    const char *s = in.Text();
    // Ending at the first NUL also keeps strchr right, which would find a NUL at the end of chars
    // and report a match.
    for (int i = 0, n = TextLen(in); i < n; i++) {
        if (strchr(chars, s[i])) {
            r.AppendChar('%');
            r.Append(Hex2(uchar(s[i])), 2);
        } else {
            r.AppendChar(s[i]);
        }
    }
    r.NulTerminate();
    out = std::move(r);
}

// Undoes WildToStr for the bytes in chars; an escape of another byte is kept as its three
// characters. With "@", "%40%23" becomes "@%23".
void StrOps::StrToWild(const StrPtr &in, StrBuf &out, const char *chars)
{
    StrBuf r;
    const uchar *s = in.UText();
    int n = TextLen(in);
    for (int i = 0; i < n; i++) {
        if (s[i] == '%' && i + 2 < n) {
            // A double percent is taken as a pair, so its second sign cannot start an escape:
            // "%%40" stays as it is.
            if (s[i + 1] == '%') {
                r.Append("%%", 2);
                i++;
                continue;
            }
            int hi = hexValues.v[s[i + 1]], lo = hexValues.v[s[i + 2]];
            if (hi >= 0 && lo >= 0) {
                char c = char(hi << 4 | lo);
                // The test for zero comes first because strchr would match a NUL against the end
                // of chars, and "%00" would then be decoded.
                if (c && strchr(chars, c)) {
                    r.AppendChar(c);
                    i += 2;
                    continue;
                }
                r.Append(reinterpret_cast<const char *>(s + i), 3);
                i += 2;
                continue;
            }
        }
        r.AppendChar(char(s[i]));
    }
    r.NulTerminate();
    out = std::move(r);
}

// Shortens "%%" and a digit to "%" and that digit: "a%%1" becomes "a%1". A "%%" without a digit
// behind it is left alone.
void StrOps::WildCompat(const StrPtr &in, StrBuf &out)
{
    StrBuf r;
    const char *s = in.Text();
    for (int i = 0, n = TextLen(in); i < n; i++) {
        if (s[i] == '%' && i + 2 < n && s[i + 1] == '%' && s[i + 2] >= '0' && s[i + 2] <= '9') {
            r.AppendChar('%');
            r.AppendChar(s[i + 2]);
            i += 2;
        } else {
            r.AppendChar(s[i]);
        }
    }
    r.NulTerminate();
    out = std::move(r);
}

// Replaces byte for byte and keeps the length. It covers the counted length rather than stopping
// at a NUL, so embedded NULs become "_" too; bytes of 0x80 and up are kept.
void StrOps::MaskNonPrintable(const StrPtr &in, StrBuf &out)
{
    StrBuf r;
    const uchar *s = in.UText();
    char *o = r.AppendRoom(in.Length());
    for (int i = 0; i < in.Length(); i++)
        o[i] = s[i] < 0x80 && (s[i] < 0x20 || s[i] > 0x7E) ? '_' : char(s[i]);
    r.NulTerminate();
    out = std::move(r);
}

// Bytes of 0x80 and up are escaped only when all is set. Without percent or all, a "%" passes
// unmarked, so a literal "%41" would be read by DecodeNonPrintable as "A"; with percent it becomes
// "%2541" and decodes to "%41" again.
void StrOps::EncodeNonPrintable(const StrPtr &in, StrBuf &out, int percent, int all)
{
    StrBuf r;
    const uchar *s = in.UText();
    for (int i = 0, n = TextLen(in); i < n; i++) {
        uchar c = s[i];
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool escape =
            (c < 0x80 && (c < 0x20 || c > 0x7E)) || (percent && c == '%') || (all && !alnum);
        if (escape) {
            r.AppendChar('%');
            r.Append(Hex2(c), 2);
        } else {
            r.AppendChar(char(c));
        }
    }
    r.NulTerminate();
    out = std::move(r);
}

// Decodes any valid escape, "%00" included, so the result may contain a NUL. A "%%" stays double,
// and a "%" without two hexadecimal digits behind it is copied as it stands.
void StrOps::DecodeNonPrintable(const StrPtr &in, StrBuf &out)
{
    StrBuf r;
    const uchar *s = in.UText();
    int n = TextLen(in);
    for (int i = 0; i < n; i++) {
        if (s[i] == '%' && i + 1 < n && s[i + 1] == '%') {
            r.Append("%%", 2);
            i++;
            continue;
        }
        if (s[i] == '%' && i + 2 < n) {
            int hi = hexValues.v[s[i + 1]], lo = hexValues.v[s[i + 2]];
            if (hi >= 0 && lo >= 0) {
                r.AppendChar(char(hi << 4 | lo));
                i += 2;
                continue;
            }
        }
        r.AppendChar(char(s[i]));
    }
    r.NulTerminate();
    out = std::move(r);
}
