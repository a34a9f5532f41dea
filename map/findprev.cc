// FindPrev: byte loops, 16-byte SSE2 and 32-byte AVX2 backward searches, chosen once by the
// processor's features. Leans on the x86 intrinsics; other machines get the byte loops only.
#include "map/findprev.h"

#if defined(__x86_64__) || defined(__i386__)
// Searches a byte range from its high end down and returns the index of the first hit. Callers go
// through two function pointers that start at resolvers; the first call, or an explicit level
// choice, points both at forms of the same level. The wide forms hand ranges shorter than their
// block to the next narrower form, so AVX2 falls back to SSE2 and SSE2 to the byte loops. The
// pointers are process-wide, so a level choice affects every caller.
#define ZV_FINDPREV_X86 1
#include <immintrin.h>
#endif

namespace {

int PrevOneBytes(const unsigned char *s, int low, int high, unsigned char c)
{
    for (int i = high; i >= low; --i)
        if (s[i] == c)
            return i;
    return -1;
}

int PrevTwoBytes(const unsigned char *s, int low, int high, unsigned char c1, unsigned char c2)
{
    for (int i = high; i >= low; --i)
        if (s[i] == c1 || s[i] == c2)
            return i;
    return -1;
}

#ifdef ZV_FINDPREV_X86

// m must not be zero, for which the builtin is undefined; callers test the mask first. Lane 0 is
// the lowest address, so the top set bit is the match nearest the end: 0x12 gives 31 - 27 = 4.
inline int HighBit(unsigned m)
{
    return 31 - __builtin_clz(m);
}

// A block's mask of matching lanes.
struct Sse2One
{
    __m128i v;
    explicit Sse2One(unsigned char c) : v(_mm_set1_epi8(static_cast<char>(c))) {}
    __m128i Eq(const unsigned char *p) const
    {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), v);
    }
};

struct Sse2Two
{
    __m128i v1, v2;
    Sse2Two(unsigned char c1, unsigned char c2)
        : v1(_mm_set1_epi8(static_cast<char>(c1))), v2(_mm_set1_epi8(static_cast<char>(c2)))
    {
    }
    __m128i Eq(const unsigned char *p) const
    {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        return _mm_or_si128(_mm_cmpeq_epi8(b, v1), _mm_cmpeq_epi8(b, v2));
    }
};

inline unsigned Mask16(__m128i m)
{
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// Scans [low, high] (at least 16 bytes) from the top: one block, four at a time, single blocks,
// and a last block at low that overlaps bytes already known not to match.
template <class Eq> int PrevSse2(const unsigned char *s, int low, int high, const Eq &eq)
{
    int top = high + 1; // exclusive
    // The loads are unaligned, so this block can end exactly at high whatever the address; the
    // required minimum of 16 bytes keeps it from starting below low.
    if (unsigned m = Mask16(eq.Eq(s + top - 16)))
        return top - 16 + HighBit(m);
    top -= 16;
    while (top - low >= 64) {
        __m128i m3 = eq.Eq(s + top - 16), m2 = eq.Eq(s + top - 32);
        __m128i m1 = eq.Eq(s + top - 48), m0 = eq.Eq(s + top - 64);
        // One branch covers 64 bytes. Only on a hit are the four masks looked at singly, highest
        // addresses first, so that the match nearest to high wins.
        if (Mask16(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3)))) {
            if (unsigned m = Mask16(m3))
                return top - 16 + HighBit(m);
            if (unsigned m = Mask16(m2))
                return top - 32 + HighBit(m);
            if (unsigned m = Mask16(m1))
                return top - 48 + HighBit(m);
            return top - 64 + HighBit(Mask16(m0));
        }
        top -= 64;
    }
    while (top - low >= 16) {
        if (unsigned m = Mask16(eq.Eq(s + top - 16)))
            return top - 16 + HighBit(m);
        top -= 16;
    }
    // Up to 15 bytes are left. With low 0 and high 39 the blocks cover 24..39 and 8..23, leaving
    // top at 8; the load at 0 reads 0..15, and as 8..15 held no match, a set bit lies below 8.
    if (top > low)
        if (unsigned m = Mask16(eq.Eq(s + low)))
            return low + HighBit(m);
    return -1;
}

int PrevOneSse2(const unsigned char *s, int low, int high, unsigned char c)
{
    if (high - low + 1 < 16)
        return PrevOneBytes(s, low, high, c);
    return PrevSse2(s, low, high, Sse2One(c));
}

int PrevTwoSse2(const unsigned char *s, int low, int high, unsigned char c1, unsigned char c2)
{
    if (high - low + 1 < 16)
        return PrevTwoBytes(s, low, high, c1, c2);
    return PrevSse2(s, low, high, Sse2Two(c1, c2));
}

// Lets these functions use AVX2 while the rest of the file is compiled for the baseline processor;
// they may run only where CpuLevel returns 2.
#define ZV_AVX2 __attribute__((target("avx2")))

ZV_AVX2 inline unsigned Mask32(__m256i m)
{
    return static_cast<unsigned>(_mm256_movemask_epi8(m));
}

ZV_AVX2 inline __m256i Load32(const unsigned char *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

ZV_AVX2 inline __m256i Eq32(const unsigned char *p, __m256i v1, __m256i v2)
{
    __m256i b = Load32(p);
    return _mm256_or_si256(_mm256_cmpeq_epi8(b, v1), _mm256_cmpeq_epi8(b, v2));
}

// As PrevSse2 with 32-byte blocks, two at a time. The value vectors come in as arguments so
// that the target attribute covers every use of them.
ZV_AVX2 int PrevAvx2(const unsigned char *s, int low, int high, __m256i v1, __m256i v2)
{
    int top = high + 1;
    if (unsigned m = Mask32(Eq32(s + top - 32, v1, v2)))
        return top - 32 + HighBit(m);
    top -= 32;
    while (top - low >= 64) {
        __m256i m1 = Eq32(s + top - 32, v1, v2), m0 = Eq32(s + top - 64, v1, v2);
        if (Mask32(_mm256_or_si256(m0, m1))) {
            if (unsigned m = Mask32(m1))
                return top - 32 + HighBit(m);
            return top - 64 + HighBit(Mask32(m0));
        }
        top -= 64;
    }
    while (top - low >= 32) {
        if (unsigned m = Mask32(Eq32(s + top - 32, v1, v2)))
            return top - 32 + HighBit(m);
        top -= 32;
    }
    if (top > low)
        if (unsigned m = Mask32(Eq32(s + low, v1, v2)))
            return low + HighBit(m);
    return -1;
}

ZV_AVX2 int PrevOneAvx2(const unsigned char *s, int low, int high, unsigned char c)
{
    if (high - low + 1 < 32)
        return PrevOneSse2(s, low, high, c);
    __m256i v = _mm256_set1_epi8(static_cast<char>(c));
    // Passing the value twice lets one search body serve both forms.
    return PrevAvx2(s, low, high, v, v);
}

ZV_AVX2 int PrevTwoAvx2(const unsigned char *s, int low, int high, unsigned char c1,
                        unsigned char c2)
{
    if (high - low + 1 < 32)
        return PrevTwoSse2(s, low, high, c1, c2);
    return PrevAvx2(s, low, high, _mm256_set1_epi8(static_cast<char>(c1)),
                    _mm256_set1_epi8(static_cast<char>(c2)));
}

int CpuLevel()
{
    // Needed in case a search runs during static initialization, before the compiler runtime has
    // filled in its feature data; repeating it does no harm.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse2"))
        return 0;
    return __builtin_cpu_supports("avx2") ? 2 : 1;
}

#else

int CpuLevel()
{
    return 0;
}

#endif

// The first call through either pointer picks the best level and forwards.
int ResolveOne(const unsigned char *s, int low, int high, unsigned char c)
{
    // Overwrites both pointers, so the call below goes to a real form and not back into this
    // resolver.
    FindPrevChoose(2);
    return findPrevOne(s, low, high, c);
}

int ResolveTwo(const unsigned char *s, int low, int high, unsigned char c1, unsigned char c2)
{
    FindPrevChoose(2);
    return findPrevTwo(s, low, high, c1, c2);
}

} // namespace

FindPrevOneFn findPrevOne = ResolveOne;
FindPrevTwoFn findPrevTwo = ResolveTwo;

int FindPrevChoose(int level)
{
    // A request above the processor's level is lowered, not refused: 2 on a machine with SSE2 only
    // installs level 1 and returns 1, and a negative level gives the byte loops.
    int cpu = CpuLevel();
    if (level > cpu)
        level = cpu;
    if (level < 0)
        level = 0;
    switch (level) {
#ifdef ZV_FINDPREV_X86
    case 2:
        findPrevOne = PrevOneAvx2;
        findPrevTwo = PrevTwoAvx2;
        break;
    case 1:
        findPrevOne = PrevOneSse2;
        findPrevTwo = PrevTwoSse2;
        break;
#endif
    default:
        findPrevOne = PrevOneBytes;
        findPrevTwo = PrevTwoBytes;
        level = 0;
        break;
    }
    return level;
}

int FindPrevSetLevel(int level)
{
    return FindPrevChoose(level);
}
