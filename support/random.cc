// Random: srandom(time XOR pid) once per thread; the generator itself is process-wide.
#include "support/random.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "support/strbuf.h"

namespace {

// Both calls take draws from Next, reduce them modulo the width of an inclusive range and add the
// lower bound. Next seeds the generator on a thread's first draw.
thread_local bool seeded = false;

long Next()
{
    if (!seeded) {
        srandom(static_cast<unsigned>(time(nullptr) ^ getpid()));
        seeded = true;
    }
    return random();
}

} // namespace

int Random::Integer(int low, int high)
{
    // Widened to long before subtracting, since high - low can exceed an int. For 1 to 6, span is
    // 6.
    long span = static_cast<long>(high) - low + 1;
    if (span <= 0)
        return low;
    return static_cast<int>(low + Next() % span);
}

void Random::String(StrBuf *buf, int n, int low, int high)
{
    int lo = static_cast<signed char>(low);
    int hi = static_cast<signed char>(high);
    buf->Clear();
    char *out = buf->AppendRoom(n);
    for (int i = 0; i < n; ++i) {
        long span = hi - lo + 1;
        out[i] = static_cast<char>(span > 0 ? lo + Next() % span : lo);
    }
    buf->NulTerminate();
}
