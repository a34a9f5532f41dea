// UTF-8 <-> EUC-JP: table look-up (JIS X 0212 keys held with 8080 subtracted), with the
// user-defined area U+E000-U+E757 computed as twenty rows of 94 cells: rows F5-FE of JIS X 0208,
// then the same rows of JIS X 0212.
#include "i18n/charsetcvteucjp.h"

#include "i18n/charstep.h"

using uchar = unsigned char;

namespace {

// Converts between UTF-8 and EUC-JP by table, and falls back on arithmetic for the user-defined
// area when the table has no entry. Both directions use the same key forms: the bare second byte
// for kana, the two bytes as they are for JIS X 0208, and the two bytes less 0x8080 for JIS X
// 0212. The prefixes 8E and 8F are therefore added after the look-up in one direction and taken
// off before it in the other. A character is consumed only once it has been written, apart from a
// dropped mark.
constexpr unsigned int udaFirst = 0xE000, udaRows = 10, udaCells = 94;

} // namespace

CharSetCvt *CharSetCvtUTF8toEUCJP::Clone()
{
    return new CharSetCvtUTF8toEUCJP;
}
CharSetCvt *CharSetCvtUTF8toEUCJP::ReverseCvt()
{
    return new CharSetCvtEUCJPtoUTF8;
}
CharSetCvt *CharSetCvtEUCJPtoUTF8::Clone()
{
    return new CharSetCvtEUCJPtoUTF8;
}
CharSetCvt *CharSetCvtEUCJPtoUTF8::ReverseCvt()
{
    return new CharSetCvtUTF8toEUCJP;
}
CharStep *CharSetCvtEUCJPtoUTF8::FromCharStep(char *p)
{
    return new CharStepEUCJP(p);
}

int CharSetCvtUTF8toEUCJP::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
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
        // Controls and space bypass the table; the rest of ASCII goes through it.
        if (cp > 0x20) {
            code = Lookup(cp, UCS2toEUCJP, MapCount());
            if (code == 0xFFFD) {
                unsigned int off = cp - udaFirst;
                // Below udaFirst the unsigned subtraction wraps round, so the first test is what
                // gives off its meaning.
                if (cp >= udaFirst && off < 2 * udaRows * udaCells) {
                    // U+E3AC has off 940, so row 10 and cell 0: F5A1 less 8080 is the code 7521,
                    // which is written below as 8F F5 A1.
                    unsigned int row = off / udaCells, cell = off % udaCells;
                    // The JIS X 0212 rows go through the table's form of that plane.
                    code = row < udaRows ? (0xF5 + row) << 8 | (0xA1 + cell)
                                         : ((0xF5 + row - udaRows) << 8 | (0xA1 + cell)) - 0x8080;
                } else if (DropsMark(cp)) {
                    s += n;
                    continue;
                } else {
                    break;
                }
            }
        }
        uchar out[3];
        int len;
        // Must come before the test for codes under 0x100, or kana would lose its prefix: code B1
        // is written as 8E B1.
        if (code >= 0xA1 && code <= 0xDF) {
            out[0] = 0x8E;
            out[1] = static_cast<uchar>(code);
            len = 2;
        } else if (code < 0x100) {
            out[0] = static_cast<uchar>(code);
            len = 1;
        } else if (code >= 0x00E0 && code < 0xA100) {
            // Only codes of 0x100 and up get here; those under 0xA100 are in the reduced JIS X
            // 0212 form and get their 8080 back.
            out[0] = 0x8F;
            out[1] = static_cast<uchar>((code + 0x8080) >> 8);
            out[2] = static_cast<uchar>(code + 0x80);
            len = 3;
        } else {
            out[0] = static_cast<uchar>(code >> 8);
            out[1] = static_cast<uchar>(code);
            len = 2;
        }
        // Checked before the first byte is written, so the target never ends in half a character.
        if (te - t < len) {
            lastErr = PARTIALCHAR;
            break;
        }
        for (int i = 0; i < len; i++)
            *t++ = out[i];
        checkBOM = 0;
        s += n;
        Counted(cp);
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}

int CharSetCvtEUCJPtoUTF8::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                               char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se && t < te) {
        unsigned int lead = s[0], key = lead;
        int n = lead < 0x7F ? 1 : lead == 0x8F ? 3 : 2;
        // A character cut off by the end of the source stays unread, so a later call can start
        // with it again.
        if (se - s < n) {
            lastErr = PARTIALCHAR;
            break;
        }
        // A kana or JIS X 0212 prefix followed by bytes outside their planes would otherwise
        // land on the key of an unrelated character.
        bool valid = true;
        if (lead == 0x8E) {
            key = s[1];
            valid = key >= 0xA1 && key <= 0xDF;
        } else if (lead == 0x8F) {
            // Gives the table's form: 8F F5 A1 becomes F5A1 - 8080 = 7521.
            key = (s[1] << 8 | s[2]) - 0x8080;
            valid = s[1] >= 0xA1 && s[2] >= 0xA1;
        } else if (n == 2) {
            key = lead << 8 | s[1];
        }
        unsigned int cp = key;
        if (n > 1 || key > 0x20) {
            cp = valid ? Lookup(key, EUCJPtoUCS2, MapCount()) : 0xFFFD;
            // The last two bytes are row and cell in both planes, so one formula serves both: FE
            // FE gives U+E3AB, and 8F FE FE, ten rows further on, gives U+E757.
            unsigned int row = n > 1 ? s[n - 2] : 0, cell = s[n - 1];
            if (cp == 0xFFFD && n > 1 && lead != 0x8E && row >= 0xF5 && row <= 0xFE &&
                cell >= 0xA1 && cell <= 0xFE)
                cp = udaFirst + udaCells * (row - 0xF5 + (n == 3 ? udaRows : 0)) + cell - 0xA1;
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
