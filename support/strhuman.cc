// StrHuman: byte counts with a unit letter and at most one rounded tenth.
#include "support/strhuman.h"

#include "support/strptr.h"

char *StrHuman::Itoa64(long long v, char *end, int base)
{
    static const char units[] = "BKMGTP";
    long long w = v;
    int unit = 0;
    int tenth = 0;
    if (v >= base) {
        long long r = v;
        while (w >= base && unit < 5) {
            r = w;
            w /= base;
            ++unit;
        }
        // ((r * 100) / base) mod 100 without the product, which could overflow.
        long long hundredths = (r % base) * 100 / base;
        tenth = static_cast<int>((hundredths + 5) / 10);
        if (tenth == 10) {
            ++w;
            tenth = 0;
        }
    }
    *--end = 0;
    *--end = units[unit];
    if (tenth) {
        *--end = static_cast<char>('0' + tenth);
        *--end = '.';
    }
    char num[24];
    const char *digits = StrPtr::Itoa64(w, num + sizeof(num));
    const char *p = num + sizeof(num) - 1;
    while (p > digits)
        *--end = *--p;
    return end;
}
