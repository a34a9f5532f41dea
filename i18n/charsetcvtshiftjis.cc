// UTF-8 <-> Shift-JIS: table look-up, with the user-defined area U+E000-U+E757 computed as ten
// rows of 188 cells at leads F0-F9 (the trail skips 7F).
#include "i18n/charsetcvtshiftjis.h"

#include "i18n/charstep.h"

using uchar = unsigned char;

namespace {

// Converts between UTF-8 and Shift-JIS by table, computing the user-defined area only where the
// table has no entry. The two formulas are inverses built on these constants and must change
// together. Each loop moves the source on after a successful write, so a failed character is still
// the next one to read when the call returns.
constexpr unsigned int udaFirst = 0xE000, udaRows = 10, udaCells = 188;

} // namespace

CharSetCvt *CharSetCvtUTF8toShiftJis::Clone()
{
    return new CharSetCvtUTF8toShiftJis;
}
CharSetCvt *CharSetCvtUTF8toShiftJis::ReverseCvt()
{
    return new CharSetCvtShiftJistoUTF8;
}
CharSetCvt *CharSetCvtShiftJistoUTF8::Clone()
{
    return new CharSetCvtShiftJistoUTF8;
}
CharSetCvt *CharSetCvtShiftJistoUTF8::ReverseCvt()
{
    return new CharSetCvtUTF8toShiftJis;
}
CharStep *CharSetCvtShiftJistoUTF8::FromCharStep(char *p)
{
    return new CharStepShiftJis(p);
}

int CharSetCvtUTF8toShiftJis::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                                  char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se && t < te) {
        unsigned int cp;
        int n = ReadUTF8(s, se, 3, cp);
        if (!n)
            break;
        unsigned int code = cp;
        if (cp >= 0x80) {
            code = Lookup(cp, UCS2toShiftJis, MapCount());
            if (code == 0xFFFD) {
                unsigned int off = cp - udaFirst;
                // The range test on cp is needed because off wraps round for smaller values.
                if (cp >= udaFirst && off < udaRows * udaCells) {
                    unsigned int cell = off % udaCells;
                    // Cells 0-62 take trails 40-7E, and from cell 63 on one is added to step over
                    // 7F. U+E03F is cell 63 of the first row and becomes F0 80; U+E0BC has off 188
                    // and becomes F1 40.
                    code = (0xF0 + off / udaCells) << 8 | (0x40 + cell + (cell >= 63));
                } else if (DropsMark(cp)) {
                    // The dropped mark is passed over without output, and checkBOM stays set.
                    s += n;
                    continue;
                } else {
                    break;
                }
            }
        }
        if (!PutCode(code, t, te))
            break;
        checkBOM = 0;
        s += n;
        Counted(cp);
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}

int CharSetCvtShiftJistoUTF8::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                                  char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se && t < te) {
        unsigned int key;
        // Bytes A1-DF are half-width katakana and stand alone, so they are kept out of the
        // two-byte leads.
        int n = ReadKey(s, se, s[0] >= 0x80 && (s[0] < 0xA1 || s[0] > 0xDF), key);
        if (!n)
            break;
        unsigned int cp = key;
        if (key > 0x20) {
            cp = Lookup(key, ShiftJistoUCS2, MapCount());
            // A one-byte key has lead 0 and so cannot pass the user-defined test.
            unsigned int lead = key >> 8, trail = key & 0xFF;
            // Takes back the step over 7F: F0 80 gives 80 - 40 - 1 = 3F, hence U+E03F. The last
            // trail, FC, gives cell 187.
            if (cp == 0xFFFD && lead >= 0xF0 && lead < 0xF0 + udaRows && trail >= 0x40 &&
                trail <= 0xFC && trail != 0x7F)
                cp = udaFirst + udaCells * (lead - 0xF0) + trail - 0x40 - (trail > 0x7F);
            if (cp == 0xFFFD) {
                lastErr = NOMAPPING;
                break;
            }
        }
        if (!PutUTF8(cp, t, te))
            break;
        s += n;
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}
