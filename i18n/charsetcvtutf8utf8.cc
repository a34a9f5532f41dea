// UTF-8 to UTF-8: strips a leading mark, writes one when the file's form has it, and validates
// the reading direction with CharSetUTF8Valid.
#include "i18n/charsetcvtutf8utf8.h"

#include <cstring>

CharSetCvtUTF8UTF8::CharSetCvtUTF8UTF8(int direction, int flags)
    : direction(direction), flags(flags)
{
    if (direction == -1 && (flags & UTF8_VALID_CHECK))
        validator = new CharSetUTF8Valid;
}

CharSetCvtUTF8UTF8::~CharSetCvtUTF8UTF8()
{
    delete validator;
}

CharSetCvt *CharSetCvtUTF8UTF8::Clone()
{
    // The constructor builds the copy a validator of its own; two objects sharing one would both
    // delete it.
    return new CharSetCvtUTF8UTF8(direction, flags);
}

CharSetCvt *CharSetCvtUTF8UTF8::ReverseCvt()
{
    return new CharSetCvtUTF8UTF8(-direction, flags);
}

int CharSetCvtUTF8UTF8::Cvt(const char **sourcep, const char *se, char **targetp, char *te)
{
    const char *s = *sourcep;
    char *t = *targetp;

    if (checkBOM && s < se) {
        // EF may start the mark or an ordinary character, and three bytes are needed to tell. With
        // fewer, nothing is consumed and checkBOM stays set, so the next call tests again.
        if (*s == '\xEF') {
            if (se - s < 3) {
                lastErr = PARTIALCHAR;
                return 0;
            }
            if (s[1] == '\xBB' && s[2] == '\xBF')
                s += 3;
        }
        if (direction == 1 && (flags & UTF8_WRITE_BOM)) {
            if (te - t < 3) {
                lastErr = PARTIALCHAR;
                *sourcep = s;
                return 0;
            }
            memcpy(t, "\xEF\xBB\xBF", 3);
            t += 3;
        }
        checkBOM = 0;
    }

    long n = se - s;
    if (te - t < n)
        n = te - t;
    if (validator && n > 0) {
        const char *stop = s + n;
        int r = validator->Valid(s, int(n), &stop);
        // stop is the start of the first bad or cut character, so the valid part before it is
        // still copied. The reset is needed because a cut character will be fed again from its
        // first byte.
        if (r != 1) {
            lastErr = r == 0 ? NOMAPPING : PARTIALCHAR;
            validator->Reset();
            n = stop - s;
        }
        // Lines are counted over the accepted bytes only, and not at all without a validator.
        for (const char *p = s; (p = static_cast<const char *>(memchr(p, '\n', s + n - p))); ++p)
            ++lineCnt;
    }
    memcpy(t, s, n);
    *sourcep = s + n;
    *targetp = t + n;
    return 0;
}
