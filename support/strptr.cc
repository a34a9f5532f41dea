// StrPtr: the case-mode, folded and natural-order comparisons and the number parsers and
// formatters. Only the C library underneath.
#include "support/strptr.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

// Compares, parses and formats text for StrPtr. SCompare and SCompareN follow caseUse, which
// starts out folded, while CCompare, CCompareN and NCompare fold whatever the mode. The
// comparisons of two char pointers stop at a NUL; SCompareN, StartsWith and EndsWith go by the
// stored length. The strict and lite parsers share StrictParse, and the formatters fill the
// caller's buffer from its end towards the front.
int StrPtr::caseUse = 1;
bool StrPtr::foldingSet = false;

namespace {

using Byte = unsigned char;

bool IsSpace(Byte c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(Byte c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int StrPtr::CCompare(const char *a, const char *b)
{
    const Byte *x = reinterpret_cast<const Byte *>(a);
    const Byte *y = reinterpret_cast<const Byte *>(b);
    for (;; ++x, ++y) {
        int fx = Fold(*x), fy = Fold(*y);
        // Equal folded bytes with *x zero mean that both texts have ended, as Fold turns no other
        // byte into NUL.
        if (fx != fy || !*x)
            return fx - fy;
    }
}

int StrPtr::CCompareN(const char *a, const char *b, unsigned n)
{
    const Byte *x = reinterpret_cast<const Byte *>(a);
    const Byte *y = reinterpret_cast<const Byte *>(b);
    for (; n; --n, ++x, ++y) {
        int fx = Fold(*x), fy = Fold(*y);
        if (fx != fy || !*x)
            return fx - fy;
    }
    return 0;
}

int StrPtr::SCompare(const char *a, const char *b)
{
    const Byte *x = reinterpret_cast<const Byte *>(a);
    const Byte *y = reinterpret_cast<const Byte *>(b);
    // Folding can only matter from the first differing byte on, so the equal start is passed over
    // once for both results.
    while (*x && *x == *y)
        ++x, ++y;
    int exact = *x - *y;
    if (!exact || caseUse == 0)
        return exact;
    int folded;
    for (;; ++x, ++y) {
        int fx = Fold(*x), fy = Fold(*y);
        if (fx != fy || !*x) {
            folded = fx - fy;
            break;
        }
    }
    if (caseUse == 1 || folded)
        return folded;
    // Mode 2 with texts that differ only in case: "a" against "A" folds to 0 and returns the exact
    // 97 - 65 = 32.
    return exact;
}

// An empty string matches any text, and modes 1 and 2 act alike here, without a tie-break.
int StrPtr::SCompareN(const StrPtr &s) const
{
    const Byte *x = UText();
    const Byte *y = s.UText();
    int n = length;
    if (caseUse == 0) {
        for (; n > 0; --n, ++x, ++y)
            if (*x != *y)
                return *x - *y;
        return 0;
    }
    for (; n > 0; --n, ++x, ++y) {
        int fx = Fold(*x), fy = Fold(*y);
        if (fx != fy)
            return fx - fy;
    }
    return 0;
}

// Compares digit runs like fractions, where the first difference decides: "05" comes before "1"
// because 0 < 1.
int StrPtr::NCompareLeft(const unsigned char *a, const unsigned char *b)
{
    for (;; ++a, ++b) {
        bool da = IsDigit(*a), db = IsDigit(*b);
        if (!da && !db)
            return 0;
        if (!da)
            return -1;
        if (!db)
            return 1;
        if (*a != *b)
            return *a < *b ? -1 : 1;
    }
}

// Compares digit runs as whole numbers: the longer run wins, and bias keeps the first difference
// for runs of equal length. For "12" and "9" bias becomes -1, but the second run ends first and
// the result is 1.
int StrPtr::NCompareRight(const unsigned char *a, const unsigned char *b)
{
    int bias = 0;
    for (;; ++a, ++b) {
        bool da = IsDigit(*a), db = IsDigit(*b);
        if (!da && !db)
            return bias;
        if (!da)
            return -1;
        if (!db)
            return 1;
        if (!bias && *a != *b)
            bias = *a < *b ? -1 : 1;
    }
}

int StrPtr::NCompare(const char *a, const char *b)
{
    const Byte *x = reinterpret_cast<const Byte *>(a);
    const Byte *y = reinterpret_cast<const Byte *>(b);
    for (;; ++x, ++y) {
        while (IsSpace(*x))
            ++x;
        while (IsSpace(*y))
            ++y;
        if (!*x && !*y)
            return 0;
        if (IsDigit(*x) && IsDigit(*y)) {
            // A leading zero on either side selects the fraction rule, so "1.05" sorts before
            // "1.5".
            int r = *x == '0' || *y == '0' ? NCompareLeft(x, y) : NCompareRight(x, y);
            if (r)
                return r;
        }
        // Equal digit runs come through here too, and the loop steps past them one digit at a
        // time.
        int fx = Fold(*x), fy = Fold(*y);
        if (fx != fy)
            return fx < fy ? -1 : 1;
    }
}

long long StrPtr::Atoi64(const char *s)
{
    const Byte *p = reinterpret_cast<const Byte *>(s);
    while (IsSpace(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Unsigned, because overflow of a signed value would be undefined behaviour.
    unsigned long long v = 0;
    for (; IsDigit(*p); ++p)
        v = v * 10 + (*p - '0');
    return static_cast<long long>(negative ? 0 - v : v);
}

namespace {

// strtoll with the caller's errno untouched; reports where it stopped and whether it saturated.
long long StrictParse(const char *s, const char **stop, bool *overflow)
{
    int saved = errno;
    // strtoll leaves errno alone on success, so an older ERANGE would pass for an overflow.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s, &end, 0);
    *overflow = errno == ERANGE && (v == LLONG_MAX || v == LLONG_MIN);
    *stop = end;
    errno = saved;
    return v;
}

} // namespace

bool StrPtr::Atoi64(const char *s, long long *value)
{
    const char *stop;
    bool overflow;
    *value = StrictParse(s, &stop, &overflow);
    // Leading space passes, since strtoll skips it, but "12 " fails on the space left over. *value
    // is written even when the result is false.
    return stop != s && !*stop && !overflow;
}

bool StrPtr::Atoi64Lite(const char *s, long long *value)
{
    const char *stop;
    bool overflow;
    *value = StrictParse(s, &stop, &overflow);
    return !overflow;
}

char *StrPtr::Itoa64(long long v, char *end)
{
    *--end = 0;
    // Negating as unsigned gives LLONG_MIN its magnitude, 2^63, which a long long cannot hold.
    unsigned long long u = v < 0 ? 0 - static_cast<unsigned long long>(v) : v;
    // The body runs at least once, so 0 becomes "0".
    do
        *--end = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0)
        *--end = '-';
    return end;
}

char *StrPtr::Itox64(unsigned long long v, char *end)
{
    static const char hex[] = "0123456789ABCDEF";
    *--end = 0;
    do
        *--end = hex[v & 0xF];
    while (v >>= 4);
    *--end = 'x';
    *--end = '0';
    return end;
}

char *StrPtr::Itox(unsigned v, char *end)
{
    return Itox64(v, end);
}

bool StrPtr::IsNumeric(bool allowDecimal) const
{
    const Byte *p = UText();
    while (IsSpace(*p))
        ++p;
    if (*p == '-' || *p == '+')
        ++p;
    const Byte *start = p;
    while (IsDigit(*p))
        ++p;
    if (allowDecimal && *p == '.') {
        ++p;
        while (IsDigit(*p))
            ++p;
    }
    return p != start && !*p;
}

bool StrPtr::StartsWith(const char *s, int n) const
{
    // As unsigned, a negative n exceeds any non-negative length, so the test fails before memcmp
    // is reached.
    return static_cast<unsigned>(length) >= static_cast<unsigned>(n) &&
           std::memcmp(buffer, s, static_cast<unsigned>(n)) == 0;
}

bool StrPtr::EndsWith(const char *s, int n) const
{
    return static_cast<unsigned>(length) >= static_cast<unsigned>(n) &&
           std::memcmp(buffer + length - n, s, static_cast<unsigned>(n)) == 0;
}
