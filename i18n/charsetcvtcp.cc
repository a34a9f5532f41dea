// UTF-8 <-> code pages 949, 936 and 950: ASCII as it is, everything else through the table of the
// code page; the code pages have no computed area, so what the table lacks is invalid.
#include "i18n/charsetcvtcp.h"

#include "i18n/charstep.h"

using uchar = unsigned char;

// Converts text between UTF-8 and a double-byte code page, one character per turn of the loop:
// read it, look it up unless it is ASCII, write it, and only then step the source. Whatever stops
// a loop, the caller's pointers are moved past the finished characters and 0 is returned, so the
// caller learns of a stop from the remaining source and the error state. The small classes below
// supply the lead-byte test, the character stepper, and the clone and reverse converters.
int CharSetCvtUTF8toCp::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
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
            code = Lookup(cp, table, count);
            if (code == 0xFFFD) {
                // A mark that is dropped uses up its source bytes but writes nothing, is not
                // counted and leaves checkBOM as it was.
                if (!DropsMark(cp))
                    break;
                s += n;
                continue;
            }
        }
        // Leaving before s moves keeps the unwritten character for the next call.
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

int CharSetCvtCptoUTF8::Cvt(const char **sourcep, const char *sourceEnd, char **targetp,
                            char *targetEnd)
{
    const uchar *s = reinterpret_cast<const uchar *>(*sourcep);
    const uchar *se = reinterpret_cast<const uchar *>(sourceEnd);
    uchar *t = reinterpret_cast<uchar *>(*targetp);
    uchar *te = reinterpret_cast<uchar *>(targetEnd);

    while (s < se && t < te) {
        unsigned int key;
        // The virtual isDoubleByte decides from the lead byte alone whether the key takes one byte
        // or two.
        int n = ReadKey(s, se, isDoubleByte(s[0]), key);
        if (!n)
            break;
        unsigned int cp = key;
        // A high byte that is no lead also comes here, as a one-byte key, and is invalid unless
        // the table has it.
        if (key >= 0x80) {
            cp = Lookup(key, table, count);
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

bool CharSetCvtCp949toUTF8::isDoubleByte(int byte)
{
    // The argument must be an unsigned byte value; a negative char would fail every range.
    return byte >= 0x81 && byte <= 0xFD && byte != 0xC9;
}
bool CharSetCvtCp936toUTF8::isDoubleByte(int byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}
bool CharSetCvtCp950toUTF8::isDoubleByte(int byte)
{
    // The leads form two ranges: C7 and C8 lie between them and are read as single bytes.
    return (byte >= 0xA1 && byte <= 0xC6) || (byte >= 0xC9 && byte <= 0xF9);
}

CharStep *CharSetCvtCp949toUTF8::FromCharStep(char *p)
{
    // The stepper gets only the text pointer, so it does not see the ranges in isDoubleByte.
    return new CharStepCP949(p);
}
CharStep *CharSetCvtCp936toUTF8::FromCharStep(char *p)
{
    return new CharStepCN(p);
}
CharStep *CharSetCvtCp950toUTF8::FromCharStep(char *p)
{
    return new CharStepCN(p);
}

CharSetCvt *CharSetCvtUTF8toCp949::Clone()
{
    // A newly constructed converter: the error and mark state of this one is not carried over.
    return new CharSetCvtUTF8toCp949;
}
CharSetCvt *CharSetCvtUTF8toCp949::ReverseCvt()
{
    return new CharSetCvtCp949toUTF8;
}
CharSetCvt *CharSetCvtCp949toUTF8::Clone()
{
    return new CharSetCvtCp949toUTF8;
}
CharSetCvt *CharSetCvtCp949toUTF8::ReverseCvt()
{
    return new CharSetCvtUTF8toCp949;
}
CharSetCvt *CharSetCvtUTF8toCp936::Clone()
{
    return new CharSetCvtUTF8toCp936;
}
CharSetCvt *CharSetCvtUTF8toCp936::ReverseCvt()
{
    return new CharSetCvtCp936toUTF8;
}
CharSetCvt *CharSetCvtCp936toUTF8::Clone()
{
    return new CharSetCvtCp936toUTF8;
}
CharSetCvt *CharSetCvtCp936toUTF8::ReverseCvt()
{
    return new CharSetCvtUTF8toCp936;
}
CharSetCvt *CharSetCvtUTF8toCp950::Clone()
{
    return new CharSetCvtUTF8toCp950;
}
CharSetCvt *CharSetCvtUTF8toCp950::ReverseCvt()
{
    return new CharSetCvtCp950toUTF8;
}
CharSetCvt *CharSetCvtCp950toUTF8::Clone()
{
    return new CharSetCvtCp950toUTF8;
}
CharSetCvt *CharSetCvtCp950toUTF8::ReverseCvt()
{
    return new CharSetCvtUTF8toCp950;
}
