// The UTF-8 validator: a byte-class table derived from RFC 3629 and a small state machine.
#include "i18n/charsetvalid.h"

namespace {

constexpr unsigned short ClassOf(int b)
{
    using V = CharSetUTF8Valid;
    unsigned short v = 0;
    if (b >= 0x80 && b <= 0xBF) {
        // The ranges overlap, so one byte can hold several flags: A0 gets TRAIL, AFTER_E0 and
        // AFTER_F0.
        v |= V::TRAIL;
        if (b >= 0xA0)
            v |= V::AFTER_E0;
        if (b <= 0x9F)
            v |= V::AFTER_ED;
        if (b >= 0x90)
            v |= V::AFTER_F0;
        if (b <= 0x8F)
            v |= V::AFTER_F4;
    }
    // C0, C1 and F5 to FF match no branch and keep 0, so they fail both as lead and as trail. E0
    // becomes LEAD | 2 | AFTER_E0 << 8 = 0x1006: two bytes follow, the first of them in A0-BF.
    if (b <= 0x7F)
        v |= V::LEAD;
    else if (b >= 0xC2 && b <= 0xDF)
        v |= V::LEAD | 1 | V::TRAIL << 8;
    else if (b >= 0xE0 && b <= 0xEF)
        v |= V::LEAD | 2 | (b == 0xE0 ? V::AFTER_E0 : b == 0xED ? V::AFTER_ED : V::TRAIL) << 8;
    else if (b >= 0xF0 && b <= 0xF4)
        v |= V::LEAD | 3 | (b == 0xF0 ? V::AFTER_F0 : b == 0xF4 ? V::AFTER_F4 : V::TRAIL) << 8;
    return v;
}

struct Map
{
    unsigned short v[256];
    constexpr Map() : v()
    {
        for (int b = 0; b < 256; b++)
            v[b] = ClassOf(b);
    }
};

constexpr Map map;

} // namespace

const unsigned short CharSetUTF8Valid::validmap[256] = {
#define R(b) map.v[b], map.v[b + 1], map.v[b + 2], map.v[b + 3]
#define R16(b) R(b), R(b + 4), R(b + 8), R(b + 12)
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R16
#undef R
};

int CharSetUTF8Valid::Valid(const char *buf, int len, const char **out)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(buf);
    const unsigned char *e = p + (len > 0 ? len : 0);
    const unsigned char *start = p;

    for (; p < e; ++p) {
        unsigned short v = validmap[*p];
        if (follow) {
            // ED A0 80 stops here: ED asks for AFTER_ED, which A0 lacks. out gets the start of the
            // character, or buf when it began in an earlier piece.
            if (!(v & need)) {
                Reset();
                if (out)
                    *out = reinterpret_cast<const char *>(start);
                return 0;
            }
            --follow;
            need = TRAIL;
            continue;
        }
        start = p;
        if (!(v & LEAD)) {
            if (out)
                *out = reinterpret_cast<const char *>(p);
            return 0;
        }
        follow = v & 3;
        need = v >> 8;
    }
    if (out)
        *out = reinterpret_cast<const char *>(follow ? start : e);
    // follow and need survive a result of 3, so the next piece may go on inside the character. A
    // caller that feeds the character again from its lead must call Reset first.
    return follow ? 3 : 1;
}
