// UTF-8 <-> UTF-16 and UTF-8 <-> UTF-32. The readers reject lone surrogates, U+FDD0-U+FDEF and
// (UTF-32) values past U+10FFFF; the writers take only well-formed UTF-8.
#include "i18n/charsetcvtutf16.h"

#include "i18n/charstep.h"

#include <cstdint>
#include <cstring>

namespace {

using uchar = unsigned char;

// Steps over whole code units; the units hold NUL bytes, so it does not stop at one.
class CharStepUnit : public CharStep
{
public:
    CharStepUnit(char *p, int unit) : CharStep(p), unit(unit) {}
    // Step counts the bytes after the first, hence unit - 1. With no end set nothing is tested, so
    // the caller must keep the cursor inside the text, as CountChars does with its stop.
    char *Next() override { return end ? Step(unit - 1) : ptr += unit; }

private:
    int unit;
};

inline void Put16(uchar *t, unsigned int u, bool le)
{
    t[le ? 0 : 1] = static_cast<uchar>(u);
    t[le ? 1 : 0] = static_cast<uchar>(u >> 8);
}

inline unsigned int Get16(const uchar *s, bool le)
{
    return le ? s[0] | s[1] << 8 : s[0] << 8 | s[1];
}

inline void Put32(uchar *t, unsigned int u, bool le)
{
    // Byte i of the value, counted from the low end, goes to offset i or 3 - i, so the host's own
    // byte order plays no part.
    for (int i = 0; i < 4; i++)
        t[le ? i : 3 - i] = static_cast<uchar>(u >> (8 * i));
}

inline unsigned int Get32(const uchar *s, bool le)
{
    unsigned int u = 0;
    for (int i = 0; i < 4; i++)
        u |= static_cast<unsigned int>(s[le ? i : 3 - i]) << (8 * i);
    return u;
}

inline bool NonCharacter(unsigned int cp)
{
    return cp >= 0xFDD0 && cp <= 0xFDEF;
}

// Converts the common characters (one to three bytes, well-formed, with room to spare) without
// the general reader; stops at anything else and leaves it to the caller.
template <bool LE>
const uchar *FastRun(const uchar *s, const uchar *se, uchar *&t, uchar *te, int &lines, int &chars)
{
    // Works on a local cursor and stores it through t at the end. s and o stand between characters
    // at every exit, so the general reader can go on from wherever this stops.
    uchar *o = t;
    for (;;) {
        // Eight ASCII bytes without a newline at a time.
        if (se - s >= 8 && te - o >= 16 && s[0] < 0x80) {
            uint64_t w;
            memcpy(&w, s, 8);
            // The XOR turns a newline byte into zero, and the subtract-and-mask test below finds a
            // zero byte anywhere in the word. A block passes only if it is all ASCII without a
            // newline, so chars can grow by 8 and lines needs no look.
            uint64_t nl = w ^ 0x0A0A0A0A0A0A0A0AULL;
            if (!(w & 0x8080808080808080ULL) &&
                !((nl - 0x0101010101010101ULL) & ~nl & 0x8080808080808080ULL)) {
                for (int i = 0; i < 8; i++)
                    Put16(o + 2 * i, s[i], LE);
                s += 8;
                o += 16;
                chars += 8;
                continue;
            }
        }
        // Three bytes must be readable, since the tests below look at s[1] and s[2]. A tail of one
        // or two bytes is thus left to the caller, even when it is plain ASCII.
        if (se - s < 3 || te - o < 2)
            break;
        unsigned int c = s[0], cp;
        if (c < 0x80) {
            cp = c;
            s += 1;
        } else if (c >= 0xC2 && c <= 0xDF && (s[1] & 0xC0) == 0x80) {
            // Leads C0 and C1 are kept out above because they could only form overlong sequences.
            // C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            cp = (c & 0x1F) << 6 | (s[1] & 0x3F);
            s += 2;
        } else if ((c & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
            cp = (c & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F);
            // Values below 0x800 are overlong (E0 80 80) and D800 to DFFF are surrogates (ED A0
            // 80). s has not moved, so the general reader meets the sequence again and decides.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                break;
            s += 3;
        } else {
            break;
        }
        Put16(o, cp, LE);
        o += 2;
        if (cp == '\n') {
            ++lines;
            chars = 0;
        } else {
            ++chars;
        }
    }
    t = o;
    return s;
}

} // namespace

CharSetCvt *CharSetCvtUTF816::Clone()
{
    // A clone takes the configuration only. Whether a mark is still due, and the order in use at
    // the moment, stay with this object.
    return new CharSetCvtUTF816(fileByteOrder, bom);
}
CharSetCvt *CharSetCvtUTF816::ReverseCvt()
{
    return new CharSetCvtUTF168(fileByteOrder, bom);
}
CharSetCvt *CharSetCvtUTF168::Clone()
{
    return new CharSetCvtUTF168(fileByteOrder, bom);
}
CharSetCvt *CharSetCvtUTF168::ReverseCvt()
{
    return new CharSetCvtUTF816(fileByteOrder, bom);
}
CharSetCvt *CharSetCvtUTF832::Clone()
{
    return new CharSetCvtUTF832(fileByteOrder, bom);
}
CharSetCvt *CharSetCvtUTF832::ReverseCvt()
{
    return new CharSetCvtUTF328(fileByteOrder, bom);
}
CharSetCvt *CharSetCvtUTF328::Clone()
{
    return new CharSetCvtUTF328(fileByteOrder, bom);
}
CharSetCvt *CharSetCvtUTF328::ReverseCvt()
{
    return new CharSetCvtUTF832(fileByteOrder, bom);
}

CharStep *CharSetCvtUTF168::FromCharStep(char *p)
{
    return new CharStepUnit(p, 2);
}
CharStep *CharSetCvtUTF328::FromCharStep(char *p)
{
    return new CharStepUnit(p, 4);
}

int CharSetCvtUTF816::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                          char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);
    const bool le = littleEndian;

    // needMark is raised in IgnoreBOM, so a converter that never had that call writes no mark. An
    // empty input gets none either, and the flag then stays set for the next call.
    if (needMark && s < se) {
        if (te - t < 3) {
            lastErr = PARTIALCHAR;
            goto done;
        }
        Put16(t, 0xFEFF, le);
        t += 2;
        needMark = 0;
    }

    while (s < se) {
        // FastRun would convert a leading mark like any other character, so it waits until the
        // code below has settled checkBOM.
        if (!checkBOM) {
            s = le ? FastRun<true>(s, se, t, te, lineCnt, charCnt)
                   : FastRun<false>(s, se, t, te, lineCnt, charCnt);
            if (s == se)
                break;
        }
        unsigned int cp;
        int n = ReadUTF8(s, se, 4, cp);
        if (!n)
            break;
        // A character above U+FFFF takes two units. The test comes before the write, so a pair is
        // never split: s stays in front of the character and the caller can go on with a fresh
        // buffer.
        if (te - t < (cp >= 0x10000 ? 4 : 2)) {
            lastErr = PARTIALCHAR;
            break;
        }
        if (checkBOM) {
            if (cp == 0xFEFF) {
                s += n;
                continue;
            }
            checkBOM = 0;
        }
        if (cp >= 0x10000) {
            // 0xD7C0 is 0xD800 - (0x10000 >> 10), which folds the subtraction of 0x10000 into one
            // addition. U+1F600 gives 0x7D + 0xD7C0 = 0xD83D and 0x200 | 0xDC00 = 0xDE00.
            Put16(t, (cp >> 10) + 0xD7C0, le);
            Put16(t + 2, (cp & 0x3FF) | 0xDC00, le);
            t += 4;
        } else {
            Put16(t, cp, le);
            t += 2;
        }
        s += n;
        Counted(cp);
    }
done:
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}

int CharSetCvtUTF168::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                          char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se) {
        if (se - s < 2) {
            lastErr = PARTIALCHAR;
            break;
        }
        unsigned int cp = Get16(s, littleEndian);
        int n = 2;
        if (checkBOM) {
            checkBOM = 0;
            // A mark that reads as 0xFFFE was written in the other order, so the order is switched
            // for the rest of the text. Either way the mark itself produces no output, and only
            // the first unit is tested.
            if (cp == 0xFEFF || cp == 0xFFFE) {
                if (cp == 0xFFFE)
                    littleEndian = !littleEndian;
                s += 2;
                continue;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The pair must be complete before its low half is read. Until then s stays on the
            // high half, and the caller can come back with more bytes.
            if (se - s < 4) {
                lastErr = PARTIALCHAR;
                break;
            }
            unsigned int low = Get16(s + 2, littleEndian);
            if (low < 0xDC00 || low > 0xDFFF) {
                lastErr = NOMAPPING;
                break;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            n = 4;
        } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || NonCharacter(cp)) {
            lastErr = NOMAPPING;
            break;
        }
        if (!PutUTF8(cp, t, te))
            break;
        s += n;
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}

int CharSetCvtUTF832::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                          char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    if (needMark && s < se) {
        if (te - t < 4) {
            lastErr = PARTIALCHAR;
            goto done;
        }
        Put32(t, 0xFEFF, littleEndian);
        t += 4;
        needMark = 0;
    }
    while (s < se) {
        unsigned int cp;
        int n = ReadUTF8(s, se, 4, cp);
        if (!n)
            break;
        if (te - t < 4) {
            lastErr = PARTIALCHAR;
            break;
        }
        // s moves before the mark test so that a dropped U+FEFF is consumed too.
        s += n;
        if (checkBOM) {
            if (cp == 0xFEFF)
                continue;
            checkBOM = 0;
        }
        Put32(t, cp, littleEndian);
        t += 4;
        Counted(cp);
    }
done:
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}

int CharSetCvtUTF328::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                          char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se) {
        if (se - s < 4) {
            lastErr = PARTIALCHAR;
            break;
        }
        unsigned int cp = Get32(s, littleEndian);
        if (checkBOM) {
            checkBOM = 0;
            // 0xFFFE0000 is U+FEFF read in the wrong order, for example FF FE 00 00 taken as
            // big-endian.
            if (cp == 0xFEFF || cp == 0xFFFE0000) {
                if (cp == 0xFFFE0000)
                    littleEndian = !littleEndian;
                s += 4;
                continue;
            }
        }
        // Each unit is a whole code point here, so high surrogates are refused like low ones; the
        // UTF-16 reader joins them into pairs instead.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || NonCharacter(cp) || cp > 0x10FFFF) {
            lastErr = NOMAPPING;
            break;
        }
        if (!PutUTF8(cp, t, te))
            break;
        s += 4;
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}
