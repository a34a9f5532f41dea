// JSON string helpers.
#include "support/jsonstring.h"

#include "support/strbuf.h"

namespace {

// The length of the well-formed UTF-8 sequence at p (with its code point), or 0.
int Sequence(const unsigned char *p, const unsigned char *end, unsigned &cp)
{
    unsigned c = *p;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // n is the sequence length the lead byte promises, and min the smallest code point that needs
    // that length; a smaller result is an overlong form.
    int n;
    unsigned min;
    // C0 and C1 pass here but fail the min test later: C1 BF decodes to 0x7F, below 0x80.
    if (c >= 0xC0 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF7) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the
    // input gives 0 without reading past it.
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Also stops F5 to F7, which passed as lead bytes: F5 80 80 80 decodes to 0x140000.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

} // namespace

int JsonStringIsValidUtf8(const char *bytes, int len)
{
    // Returns before bytes is used, so a null pointer with length 0 is fine.
    if (len <= 0)
        return 1;
    auto p = reinterpret_cast<const unsigned char *>(bytes);
    auto end = p + len;
    while (p < end) {
        unsigned cp;
        int n = Sequence(p, end, cp);
        if (!n)
            return 0;
        p += n;
    }
    return 1;
}

void JsonDumpUEscape(StrBuf &out, unsigned codeUnit)
{
    static const char hex[] = "0123456789abcdef";
    char text[6] = {'\\',
                    'u',
                    hex[(codeUnit >> 12) & 0xF],
                    hex[(codeUnit >> 8) & 0xF],
                    hex[(codeUnit >> 4) & 0xF],
                    hex[codeUnit & 0xF]};
    // The length is passed because text has no terminator.
    out.Append(text, 6);
}

void JsonDumpString(StrBuf &out, const char *bytes, int len)
{
    out.AppendChar('"');
    auto p = reinterpret_cast<const unsigned char *>(bytes);
    auto end = p + (len > 0 ? len : 0);
    while (p < end) {
        unsigned c = *p;
        const char *esc = nullptr;
        switch (c) {
        case '\b':
            esc = "\\b";
            break;
        case '\t':
            esc = "\\t";
            break;
        case '\n':
            esc = "\\n";
            break;
        case '\f':
            esc = "\\f";
            break;
        case '\r':
            esc = "\\r";
            break;
        case '"':
            esc = "\\\"";
            break;
        case '\\':
            esc = "\\\\";
            break;
        default:
            break;
        }
        if (esc) {
            out.Append(esc);
            p++;
        } else if (c < 0x20 || c == 0x7F) {
            JsonDumpUEscape(out, c);
            p++;
        } else if (c < 0x80) {
            out.AppendChar(static_cast<char>(c));
            p++;
        } else {
            unsigned cp;
            int n = Sequence(p, end, cp);
            // Just one malformed byte is copied before decoding resumes at the next, so a
            // well-formed sequence right after it is still recognized.
            if (!n) {
                out.AppendChar(static_cast<char>(c));
                p++;
            } else {
                // A code point beyond 16 bits needs a surrogate pair. For U+1F600, 0xF600 >> 10 is
                // 0x3D, giving D83D, and the low ten bits are 0x200, giving DE00.
                if (cp >= 0x10000) {
                    JsonDumpUEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
                    JsonDumpUEscape(out, 0xDC00 + (cp & 0x3FF));
                } else {
                    JsonDumpUEscape(out, cp);
                }
                p += n;
            }
        }
    }
    out.AppendChar('"');
    out.NulTerminate();
}
