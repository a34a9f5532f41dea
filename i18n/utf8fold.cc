// CharSetCvt::Utf8Fold: Unicode simple case folding of UTF-8 text, for comparing paths without
// regard to case; the tables come from casefoldtables.cc.
#include "i18n/casefold.h"
#include "support/strbuf.h"

// Folds one character at a time: ASCII by arithmetic, the rest decoded to a code point, looked up
// in a table and encoded again. The result is appended to out; a bad lead byte or a truncated
// sequence returns 1 and leaves there what was folded so far.
int CharSetCvt::Utf8Fold(const StrPtr *text, StrBuf *out)
{
    const unsigned char *s = text->UText(), *se = text->UEnd();
    while (s < se) {
        unsigned char c = *s;
        if (c < 0x80) {
            out->Extend(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            ++s;
            continue;
        }
        int trail = bytesFromUTF8[c];
        if (trail < 1 || trail > 3 || se - s <= trail)
            return 1;
        unsigned long v = 0;
        for (int i = 0; i <= trail; i++)
            v = (v << 6) + s[i];
        // The tag bits of the lead and trail bytes went into the sum too and come off here: C3 89
        // gives 0x3149, and less 0x3080 that is 0xC9.
        unsigned int cp = static_cast<unsigned int>(v - offsetsFromUTF8[trail]);
        s += trail + 1;
        if (cp <= 0xFFFF) {
            if (unsigned short f =
                    MapThru(static_cast<unsigned short>(cp), caseFold, caseFoldCount, 0))
                cp = f;
        } else if (cp >> 16 == 1) {
            if (unsigned short f = MapThru(static_cast<unsigned short>(cp), extendedCaseFold,
                                           extendedCaseFoldCount, 0))
                cp = 0x10000 + f;
        }
        char buf[4];
        unsigned char *b = reinterpret_cast<unsigned char *>(buf);
        int n = WriteUTF8(cp, b, b + 4);
        out->Append(buf, static_cast<unsigned>(n));
    }
    return 0;
}
