// StrMs: seconds x 10000 + milliseconds + 1000 puts a placeholder digit after the seconds; the
// division keeps the wanted precision and the placeholder becomes the point.
#include "support/strms.h"

StrMs::StrMs(int ms)
{
    if (ms < 0)
        ms = 0;
    long long n = static_cast<long long>(ms / 1000) * 10000 + ms % 1000 + 1000;
    long long div = ms < 1000 ? 1 : ms < 10000 ? 10 : ms < 100000 ? 100 : 10000;
    n /= div;
    char *p = StrPtr::Itoa64(n, buf + sizeof(buf));
    char *end = buf + sizeof(buf) - 1;
    // The placeholder sits before the last 3, 2 or 1 digits; whole seconds have none.
    if (div != 10000)
        end[div == 1 ? -4 : div == 10 ? -3 : -2] = '.';
    buffer = p;
    length = static_cast<int>(end - p);
}
