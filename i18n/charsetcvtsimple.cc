// UTF-8 to and from ISO 8859-1 (computed) and the table-driven single-byte charsets.
#include "i18n/charsetcvtsimple.h"

#include <cstring>

#include "i18n/charsetapi.h"
#include "i18n/simplecharsets.h"

using uchar = unsigned char;

// Converts between UTF-8 and charsets of one byte per character. ISO 8859-1 needs no table, since
// its byte values are the code points; the others work from a row of tables that is found here by
// the charset's name and handed to the converter. A charset without a name or a matching row gives
// null. The loops towards the single-byte side can store their byte directly, as the loop
// condition already guarantees room for it, while those towards UTF-8 can run out of room within a
// character.
const SimpleCharSet *FindSimpleCharSet(int charSet)
{
    const char *name = CharSetApi::Name(charSet);
    if (name)
        for (const SimpleCharSet &row : simples)
            if (!strcmp(row.name, name))
                return &row;
    return nullptr;
}

CharSetCvt *CharSetCvtUTF8to8859_1::Clone()
{
    return new CharSetCvtUTF8to8859_1;
}
CharSetCvt *CharSetCvtUTF8to8859_1::ReverseCvt()
{
    return new CharSetCvt8859_1toUTF8;
}
CharSetCvt *CharSetCvt8859_1toUTF8::Clone()
{
    return new CharSetCvt8859_1toUTF8;
}
CharSetCvt *CharSetCvt8859_1toUTF8::ReverseCvt()
{
    return new CharSetCvtUTF8to8859_1;
}
CharSetCvt *CharSetCvtUTF8toSimple::Clone()
{
    // The copy shares the row, which is not owned and has to outlive both converters.
    return new CharSetCvtUTF8toSimple(row);
}
CharSetCvt *CharSetCvtUTF8toSimple::ReverseCvt()
{
    return new CharSetCvtSimpletoUTF8(row);
}
CharSetCvt *CharSetCvtSimpletoUTF8::Clone()
{
    return new CharSetCvtSimpletoUTF8(row);
}
CharSetCvt *CharSetCvtSimpletoUTF8::ReverseCvt()
{
    return new CharSetCvtUTF8toSimple(row);
}

CharSetCvt *CharSetCvtSimpletoUTF8::NewCP1252x()
{
    // Uses its row directly, with no search by charset name; the caller receives a new object.
    return new CharSetCvtSimpletoUTF8(&simpleCp1252x);
}

int CharSetCvtUTF8to8859_1::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                                char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se && t < te) {
        unsigned int cp;
        // Past two bytes nothing fits, but a leading mark is three.
        int n = ReadUTF8(s, se, checkBOM ? 3 : 2, cp);
        if (!n)
            break;
        // Two UTF-8 bytes reach up to U+07FF, so the length limit alone does not keep out U+0100
        // and above.
        if (cp > 0xFF) {
            if (!DropsMark(cp))
                break;
            s += n;
            continue;
        }
        // Once a character has been written, a later mark is no longer a leading one, and the read
        // limit falls to two bytes.
        checkBOM = 0;
        *t++ = static_cast<uchar>(cp);
        s += n;
        // Only characters that were written are counted, not a dropped mark.
        Counted(cp);
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}

int CharSetCvt8859_1toUTF8::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                                char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se && t < te) {
        // Bytes from 80 up take two bytes in UTF-8, E9 becoming C3 A9, so this can fail although
        // one byte is free.
        if (!PutUTF8(*s, t, te))
            break;
        ++s;
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}

int CharSetCvtUTF8toSimple::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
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
        unsigned int b = cp;
        // ASCII is taken as the same in each of these charsets and is not looked up.
        if (cp >= 0x80) {
            b = Lookup(cp, row->toMap, row->toMapSize);
            if (b == 0xFFFD) {
                // An unmapped character other than a dropped mark ends the loop with s still on
                // it.
                if (!DropsMark(cp))
                    break;
                s += n;
                continue;
            }
        }
        checkBOM = 0;
        *t++ = static_cast<uchar>(b);
        s += n;
        Counted(cp);
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}

int CharSetCvtSimpletoUTF8::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                                char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se && t < te) {
        unsigned int cp = *s;
        if (cp >= 0x80) {
            // The map starts at firstByte, and high bytes below that are invalid. With firstByte
            // A0, byte 85 is refused and A4 reads entry 4. There is no upper check, so the map
            // must have entries up to byte FF.
            cp = cp < unsigned(row->firstByte) ? 0xFFFD : row->fromMap[cp - row->firstByte];
            if (cp == 0xFFFD) {
                lastErr = NOMAPPING;
                break;
            }
        }
        // On failure the source byte is not consumed and will be converted again by the next call.
        if (!PutUTF8(cp, t, te))
            break;
        ++s;
    }
    *sourcep = reinterpret_cast<const char *>(s);
    *targetp = reinterpret_cast<char *>(t);
    return 0;
}
