// Tests of StrPtr's comparisons under the three case modes, natural order, the number parsers
// and formatters, prefix and suffix tests, and StrHuman's byte counts.
#include "support/strbuf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

namespace {

// Reduces a comparison result to -1, 0 or 1, so tests rely on its direction and not its size.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

// Restores the process-wide case mode after a test that changes it.
class CaseMode : public ::testing::Test
{
protected:
    // The mode is static and would leak into later tests. TearDown runs even after a failed
    // assertion, and it sets mode 1 whatever was in force before.
    void TearDown() override { StrPtr::caseUse = 1; }
};

// Mode 0 compares bytes, mode 1 ignores case, and mode 2 ignores case first and uses the bytes
// only to break a tie. So "abc" sorts after "ABD" in mode 0 but before it in mode 2, where c
// against d settles it. "ABC" and "abc" are equal only in mode 1.
TEST_F(CaseMode, SCompareInEachMode)
{
    // Signs of SCompare(a, b) in modes 0, 1 and 2.
    struct Case
    {
        const char *a, *b;
        int mode0, mode1, mode2;
    } cases[] = {
        {"abc", "abc", 0, 0, 0},      {"ABC", "abc", -1, 0, -1},
        {"abc", "ABD", 1, -1, -1},    {"Ab", "aB", -1, 0, -1},
        {"a_", "aB", 1, -1, -1},      {"ab", "abc", -1, -1, -1},
        {"", "a", -1, -1, -1},        {"abc", "", 1, 1, 1},
        {"\xc4", "\xe4", -1, -1, -1}, // bytes from 0x80 up never fold
        {"Z", "a", -1, 1, 1},         {"aBc", "AbC", 1, 0, 1},
    };
    for (const Case &c : cases) {
        int want[] = {c.mode0, c.mode1, c.mode2};
        for (int mode = 0; mode < 3; ++mode) {
            StrPtr::caseUse = mode;
            EXPECT_EQ(Sign(StrPtr::SCompare(c.a, c.b)), want[mode])
                << '"' << c.a << "\" vs \"" << c.b << "\" mode " << mode;
            // Swapping the arguments must flip the sign, or sorting with this comparison would be
            // inconsistent.
            EXPECT_EQ(Sign(StrPtr::SCompare(c.b, c.a)), -want[mode]);
        }
    }
}

TEST_F(CaseMode, ByteAndPrefixComparisons)
{
    struct Case
    {
        int mode;
        int compareF; // SCompareF('A', 'a')
        bool equalF;  // SEqualF('A', 'a')
        int prefix;   // sign of SCompareN of "abc" against "ABCdef"
    } cases[] = {
        {0, 'A' - 'a', false, 1},
        {1, 0, true, 0},
        {2, 0, false, 0},
    };
    StrRef abc("abc"), longer("ABCdef"), empty("");
    for (const Case &c : cases) {
        StrPtr::caseUse = c.mode;
        // The exact value is checked here, not just the sign: -32 in mode 0. Mode 2 gives 0,
        // because a single byte pair gets no tie-break.
        EXPECT_EQ(StrPtr::SCompareF('A', 'a'), c.compareF) << c.mode;
        EXPECT_EQ(StrPtr::SEqualF('A', 'a'), c.equalF) << c.mode;
        EXPECT_EQ(Sign(abc.SCompareN(longer)), c.prefix) << c.mode;
        // SCompareN looks only at as many bytes as the text it is called on has, so an empty text
        // matches the start of anything.
        EXPECT_EQ(empty.SCompareN(longer), 0);
        EXPECT_EQ(StrPtr::SCompareF('x', 'x'), 0);
        EXPECT_TRUE(StrPtr::SEqualF('x', 'x'));
        EXPECT_NE(StrRef("abd").SCompareN(longer), 0);
        EXPECT_NE(StrRef("abcdefg").SCompareN(longer), 0); // the other text ends first
    }
    // Setting the mode through the function also records that it was set, which assigning caseUse
    // directly, as above, does not show.
    StrPtr::SetCaseFolding(0);
    EXPECT_TRUE(StrPtr::foldingSet);
    EXPECT_EQ(StrPtr::caseUse, 0);
}

TEST_F(CaseMode, FoldedComparisonIgnoresTheMode)
{
    for (int mode = 0; mode < 3; ++mode) {
        StrPtr::caseUse = mode;
        EXPECT_LT(StrPtr::CCompare("a_", "aB"), 0); // '_' is below 'b', above 'B'
        EXPECT_EQ(StrPtr::CCompare("HeLLo", "hello"), 0);
        EXPECT_LT(StrPtr::CCompare("abc", "ABCD"), 0);
        EXPECT_EQ(StrPtr::CCompareN("abcX", "ABCy", 3), 0);
        EXPECT_NE(StrPtr::CCompareN("abcX", "ABCy", 4), 0);
        // The count is an upper limit. Comparison ends with the texts, so 10 does not read past
        // two-letter strings, and in the next line the longer text is greater.
        EXPECT_EQ(StrPtr::CCompareN("ab", "AB", 10), 0);
        EXPECT_GT(StrPtr::CCompareN("abc", "AB", 10), 0);
    }
}

// Runs of digits compare by value, so 9 comes before 10. A run that starts with zero is compared
// digit by digit from the left like a fraction, which puts "1.05" before "1.5" and "007" before
// "7". Blanks and case are ignored.
TEST(StrPtr, NaturalOrder)
{
    struct Case
    {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"file9", "file10", -1}, {"x 1", "x1", 0},   {"1.05", "1.5", -1}, {"File2", "file2", 0},
        {"a10b", "a10c", -1},    {"007", "7", -1},   {"08", "08", 0},     {"", "", 0},
        {"", "a", -1},           {"123", "124", -1}, {"99", "100", -1},   {"abc", "ab", 1},
        {"  lead", "lead", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(StrPtr::NCompare(c.a, c.b), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(StrPtr::NCompare(c.b, c.a), -c.sign) << c.b << " vs " << c.a;
    }
    auto u = [](const char *s) { return reinterpret_cast<const unsigned char *>(s); };
    // The left-aligned form stops at the first differing digit, so "09" is below "1" despite its
    // length. If one run ends first, it is the lower.
    EXPECT_EQ(StrPtr::NCompareLeft(u("012x"), u("012y")), 0);
    EXPECT_EQ(StrPtr::NCompareLeft(u("01"), u("012")), -1);
    EXPECT_EQ(StrPtr::NCompareLeft(u("09"), u("1")), -1);
    // In the right-aligned form a longer run wins outright, as 100 does over 99. Runs of equal
    // length are decided by their first differing digit, so the 9 in 19 cannot outweigh the 1
    // against 2.
    EXPECT_EQ(StrPtr::NCompareRight(u("19"), u("21")), -1);
    EXPECT_EQ(StrPtr::NCompareRight(u("21"), u("19")), 1);
    EXPECT_EQ(StrPtr::NCompareRight(u("100"), u("99")), 1);
    EXPECT_EQ(StrPtr::NCompareRight(u("5\xb9"), u("5")), 0); // 0x80 and up end a run
}

TEST(StrPtr, ParsersAndTheirErrno)
{
    // The lenient parser reads decimal only and wraps on overflow: 99999999999999999999 less five
    // times 2^64 is 7766279631452241919. The strict one also takes octal and hex prefixes, so
    // "010" is 8, and it clamps to the limits. It fails on trailing or missing digits, while
    // Atoi64Lite stores the same values and fails only on overflow.
    struct Case
    {
        const char *text;
        long long lenient;
        long long strict;
        bool strictOk;
        bool liteOk;
    } cases[] = {
        {"42", 42, 42, true, true},
        {" \t\n-17", -17, -17, true, true},
        {"+5", 5, 5, true, true},
        {"010", 10, 8, true, true},
        {"0x1F", 0, 31, true, true},
        {"12abc", 12, 12, false, true},
        {"", 0, 0, false, true},
        {"abc", 0, 0, false, true},
        {"9223372036854775807", LLONG_MAX, LLONG_MAX, true, true},
        {"99999999999999999999", 7766279631452241919LL, LLONG_MAX, false, false},
        {"-99999999999999999999", -7766279631452241919LL, LLONG_MIN, false, false},
        {"42 ", 42, 42, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(StrPtr::Atoi64(c.text), c.lenient) << c.text;
        // A marker the parsers would not set themselves. It must survive each call, including the
        // overflow rows, so callers never see errno change.
        errno = EDOM;
        long long v = -1;
        EXPECT_EQ(StrPtr::Atoi64(c.text, &v), c.strictOk) << c.text;
        EXPECT_EQ(v, c.strict) << c.text;
        EXPECT_EQ(errno, EDOM);
        // Reset so that a parser which stored nothing could not pass on the value left by the one
        // before.
        v = -1;
        EXPECT_EQ(StrPtr::Atoi64Lite(c.text, &v), c.liteOk) << c.text;
        EXPECT_EQ(v, c.strict) << c.text;
        EXPECT_EQ(errno, EDOM);
    }
    EXPECT_EQ(StrRef("123").Atoi(), 123);
    // This is -2^33, which would be lost if the value passed through 32 bits.
    EXPECT_EQ(StrRef("-8589934592").Atoi64(), -8589934592LL);
}

TEST(StrPtr, Formatters)
{
    char buf[32];
    // The formatters take the end of the buffer, write backwards from there and return the first
    // character. The text therefore begins somewhere inside buf, and its NUL is in the last byte.
    char *end = buf + sizeof(buf);
    struct Case
    {
        long long v;
        const char *dec;
    } decimals[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {1234567890123LL, "1234567890123"},
        {LLONG_MAX, "9223372036854775807"},
        {LLONG_MIN, "-9223372036854775808"},
    };
    for (const Case &c : decimals) {
        char *p = StrPtr::Itoa64(c.v, end);
        EXPECT_STREQ(p, c.dec);
        EXPECT_EQ(end[-1], 0);
    }
    // LLONG_MIN needs a sign, 19 digits and a NUL, exactly 21 bytes, so the returned pointer must
    // be the very start of the array.
    char tight[21];
    EXPECT_EQ(StrPtr::Itoa64(LLONG_MIN, tight + sizeof(tight)), tight);

    EXPECT_STREQ(StrPtr::Itox(0, end), "0x0");
    EXPECT_STREQ(StrPtr::Itox(0xBEEF, end), "0xBEEF");
    EXPECT_STREQ(StrPtr::Itox(0xFFFFFFFFu, end), "0xFFFFFFFF");
    EXPECT_STREQ(StrPtr::Itox64(0x123456789ABCDEF0ull, end), "0x123456789ABCDEF0");
    EXPECT_STREQ(StrPtr::Itoa(-42, end), "-42");
}

TEST(StrPtr, IsNumericStartsWithEndsWith)
{
    // Leading blanks are allowed and trailing ones are not. Passing true also allows a sign and
    // one decimal point. A lone "." then counts as numeric, but a lone sign does not.
    struct Case
    {
        const char *text;
        bool plain, decimal;
    } cases[] = {
        {"42", true, true},     {" 42", true, true},     {"42 ", false, false},
        {"-3.25", false, true}, {"3.25", false, true},   {".", false, true},
        {"+", false, false},    {"", false, false},      {"-", false, false},
        {"1e5", false, false},  {"4\xb2", false, false}, {"1.2.3", false, false},
    };
    for (const Case &c : cases) {
        StrRef s(c.text);
        EXPECT_EQ(s.IsNumeric(), c.plain) << '"' << c.text << '"';
        EXPECT_EQ(s.IsNumeric(true), c.decimal) << '"' << c.text << '"';
    }

    StrRef path("//depot/file.c");
    EXPECT_TRUE(path.StartsWith("//", 2));
    // With a count of 0 nothing is compared, so the text of the prefix does not matter.
    EXPECT_TRUE(path.StartsWith("x", 0));
    EXPECT_FALSE(path.StartsWith("//D", 3)); // exact, whatever the case mode
    EXPECT_FALSE(StrRef("ab").StartsWith("abc", 3));
    EXPECT_FALSE(path.StartsWith("/", -1)); // a negative count is huge unsigned
    EXPECT_TRUE(path.EndsWith(".c", 2));
    EXPECT_FALSE(path.EndsWith(".C", 2));
    // A suffix longer than the text must be refused before comparing, since the comparison would
    // start in front of the text.
    EXPECT_FALSE(StrRef("c").EndsWith("a.c", 3));
}

// The value is rounded to one decimal and a zero decimal is dropped: 1050 in base 1000 is 1.05 and
// prints as "1.1K", 1049 as "1K". The unit is chosen before rounding, so 999999 stays "1000K". P
// is the largest unit, so 2^60 prints as "1024P".
TEST(StrHuman, ByteCounts)
{
    struct Case
    {
        long long v;
        int base;
        const char *text;
    } cases[] = {
        {0, 1024, "0B"},
        {500, 1024, "500B"},
        {1023, 1024, "1023B"},
        {1024, 1024, "1K"},
        {1536, 1024, "1.5K"},
        {1023LL * 1024 + 1000, 1024, "1024K"},
        {5LL * 1024 * 1024 + 1024 * 1024 / 4, 1024, "5.3M"},
        {1000, 1000, "1K"},
        {1050, 1000, "1.1K"},
        {1049, 1000, "1K"},
        {999999, 1000, "1000K"},
        {2500000000LL, 1000, "2.5G"},
        {1LL << 50, 1024, "1P"},
        {1LL << 60, 1024, "1024P"},
    };
    for (const Case &c : cases) {
        char buf[32];
        // The text is written back from the end here too, so the pointer passed is one past the
        // buffer.
        EXPECT_STREQ(StrHuman::Itoa64(c.v, buf + sizeof(buf), c.base), c.text) << c.v;
        EXPECT_EQ(buf[sizeof(buf) - 1], 0);
    }
}

} // namespace
