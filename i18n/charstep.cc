// The character steppers: each finds the length of a character from its lead byte.
#include "i18n/charstep.h"

#include "i18n/charsetapi.h"

char *CharStep::Step(int n)
{
    if (end) {
        if (end - ptr >= 1 + n) {
            ptr += 1 + n;
        } else {
            // The end cuts the character off: with E2 82 left, n is 2 and one byte is missing, so
            // overrun becomes 1 and the cursor rests at the end.
            overrun = int(1 + n - (end - ptr));
            ptr = end;
        }
        return ptr;
    }
    // Without an end the first byte is passed untested, so the caller must not stand on the NUL. A
    // NUL among the trail bytes stops the step there.
    ++ptr;
    for (int i = 0; i < n; i++, ++ptr)
        if (!*ptr)
            break;
    return ptr;
}

char *CharStep::Next(int count)
{
    for (int i = 0; i < count; i++) {
        if (end ? ptr >= end : !*ptr)
            break;
        Next();
    }
    return ptr;
}

int CharStep::CountChars(char *stop)
{
    // A character that straddles stop counts as one, and the cursor may then rest beyond stop.
    int n = 0;
    for (; ptr < stop && !(end && ptr >= end); n++)
        Next();
    return n;
}

CharStep *CharStep::Create(char *start, int charSet, char *end)
{
    switch (charSet) {
    case CharSetApi::UTF_8:
        return new CharStepUTF8(start, end);
    case CharSetApi::SHIFTJIS:
        return new CharStepShiftJis(start, end);
    case CharSetApi::EUCJP:
        return new CharStepEUCJP(start, end);
    case CharSetApi::CP949:
        return new CharStepCP949(start, end);
    default:
        return new CharStep(start, end);
    }
}

char *CharStepUTF8::Next()
{
    int c = Lead();
    // A stray trail byte, FE, FF and the -1 from Lead all step as one byte.
    int trail = c < 0xC0   ? 0
                : c < 0xE0 ? 1
                : c < 0xF0 ? 2
                : c < 0xF8 ? 3
                : c < 0xFC ? 4
                : c < 0xFE ? 5
                           : 0;
    return Step(trail);
}

char *CharStepShiftJis::Next()
{
    int c = Lead();
    // A1 to DF are half-width katakana of one byte each, hence the gap between the two lead
    // ranges.
    return Step((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF) ? 1 : 0);
}

char *CharStepEUCJP::Next()
{
    int c = Lead();
    return Step(c == 0x8F ? 2 : c == 0x8E || (c >= 0xA1 && c <= 0xFE) ? 1 : 0);
}

char *CharStepCP949::Next()
{
    int c = Lead();
    return Step(c >= 0x81 && c <= 0xFD && c != 0xC9 ? 1 : 0);
}

char *CharStepCN::Next()
{
    int c = Lead();
    return Step(c >= 0x81 && c <= 0xFE ? 1 : 0);
}
