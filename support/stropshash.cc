// StrOps: the two hashes that spread names over a number of buckets.
#include "support/strops.h"

#include "support/strbuf.h"

namespace {

// Sums of the bytes taken as signed and as unsigned values, 16 at a time.
void Sums(const StrPtr &s, long long &sSigned, long long &sUnsigned)
{
    const unsigned char *p = s.UText();
    int n = s.Length(), i = 0;
    long long u = 0, high = 0; // high: how many bytes are 0x80 or above
    for (; i + 16 <= n; i += 16) {
        unsigned block = 0, hi = 0;
        for (int k = 0; k < 16; k++) {
            block += p[i + k];
            hi += p[i + k] >> 7;
        }
        u += block;
        high += hi;
    }
    for (; i < n; i++) {
        u += p[i];
        high += p[i] >> 7;
    }
    sUnsigned = u;
    sSigned = u - 256 * high;
}

} // namespace

int StrOps::HashStringToBucket(const StrPtr &s, int n)
{
    if (!s.Length())
        return 0;
    unsigned h = 0;
    for (int i = 0; i < s.Length(); i++)
        h = h * 293 + s.UText()[i];
    return int(h % unsigned(n));
}

int StrOps::PartitionBucketSum(const StrPtr &s, int n)
{
    long long sSigned, sUnsigned;
    Sums(s, sSigned, sUnsigned);
    if (sSigned >= 0)
        return int(sSigned % n);
    if (sSigned % n == 0)
        return 0;
    return int(sUnsigned % n);
}

int StrOps::PartitionBucketSumOnSignedCharPlatform(const StrPtr &s, int n)
{
    return PartitionBucketSum(s, n);
}

int StrOps::PartitionBucketSumOnUnsignedCharPlatform(const StrPtr &s, int n)
{
    long long sSigned, sUnsigned;
    Sums(s, sSigned, sUnsigned);
    return int(sUnsigned % n);
}
