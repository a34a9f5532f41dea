// UTF-8 <-> Shift-JIS: table look-up, with the user-defined area U+E000-U+E757 computed as ten
// rows of 188 cells at leads F0-F9 (the trail skips 7F).
#include "i18n/charsetcvtshiftjis.h"

#include "i18n/charstep.h"

using uchar = unsigned char;

namespace {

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
            code = MapThru(static_cast<unsigned short>(cp), UCS2toShiftJis, MapCount(), 0xFFFD);
            if (code == 0xFFFD) {
                unsigned int off = cp - udaFirst;
                if (cp >= udaFirst && off < udaRows * udaCells) {
                    unsigned int cell = off % udaCells;
                    code = (0xF0 + off / udaCells) << 8 | (0x40 + cell + (cell >= 63));
                } else if (checkBOM && cp == 0xFEFF) {
                    s += n;
                    checkBOM = 0;
                    continue;
                } else {
                    lastErr = NOMAPPING;
                    break;
                }
            }
        }
        if (code > 0xFF) {
            if (te - t < 2) {
                lastErr = PARTIALCHAR;
                break;
            }
            *t++ = static_cast<uchar>(code >> 8);
        }
        *t++ = static_cast<uchar>(code);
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
        unsigned int key = s[0];
        int n = 1;
        if (key >= 0x80 && (key < 0xA1 || key > 0xDF)) {
            if (se - s < 2) {
                lastErr = PARTIALCHAR;
                break;
            }
            key = key << 8 | s[1];
            n = 2;
        }
        unsigned int cp = key;
        if (key > 0x20) {
            cp = MapThru(static_cast<unsigned short>(key), ShiftJistoUCS2, MapCount(), 0xFFFD);
            unsigned int lead = key >> 8, trail = key & 0xFF;
            if (cp == 0xFFFD && lead >= 0xF0 && lead < 0xF0 + udaRows && trail >= 0x40 &&
                trail <= 0xFC && trail != 0x7F)
                cp = udaFirst + udaCells * (lead - 0xF0) + trail - 0x40 - (trail > 0x7F);
            if (cp == 0xFFFD) {
                lastErr = NOMAPPING;
                break;
            }
        }
        int w = WriteUTF8(cp, t, te);
        if (!w) {
            lastErr = PARTIALCHAR;
            break;
        }
        s += n;
        t += w;
        Counted(cp);
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}
