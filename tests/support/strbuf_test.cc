// Tests of StrBuf's storage rules (growth sizes counted at the allocator, the shared empty byte,
// overlapping appends), blank trimming, wiping, and the tail and prefix encodings.
#include "support/strbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Array allocations of this test program pass through here, and StrBuf reports its storage
// through its observer; while a test is counting, each size is recorded. StrBuf's sizes are its
// capacities (a resize in place reports the new capacity and releases nothing).
namespace {
thread_local std::vector<std::size_t> *allocations = nullptr;
thread_local int frees = 0;
} // namespace

void *operator new[](std::size_t n)
{
    if (allocations) {
        auto *record = allocations;
        allocations = nullptr; // the vector's own growth is not counted
        record->push_back(n);
        allocations = record;
    }
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete[](void *p) noexcept
{
    if (p && allocations)
        ++frees;
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    operator delete[](p);
}

namespace {

// Records the array allocations made while it lives.
class AllocCount
{
public:
    AllocCount()
    {
        seen.reserve(64);
        frees = 0;
        allocations = &seen;
        StrBuf::storageObserver = Observe;
    }
    ~AllocCount()
    {
        allocations = nullptr;
        StrBuf::storageObserver = nullptr;
    }
    std::vector<std::size_t> Sizes() const { return seen; }
    int Frees() const { return frees; }

private:
    static void Observe(unsigned size)
    {
        if (!allocations)
            return;
        if (size == 0) {
            ++frees;
            return;
        }
        auto *record = allocations;
        allocations = nullptr;
        record->push_back(size);
        allocations = record;
    }

    std::vector<std::size_t> seen;
};

std::string Str(const StrPtr &s)
{
    return std::string(s.Text(), static_cast<std::size_t>(s.Length()));
}

TEST(StrBuf, UnusedBufferIsSharedEmptyByteAndAllocatesNothing)
{
    AllocCount count;
    {
        StrBuf a, b;
        EXPECT_EQ(a.Text(), StrBuf::nullStrBuf);
        EXPECT_EQ(a.Text(), b.Text());
        EXPECT_EQ(a.Length(), 0);
        EXPECT_EQ(a.BufSize(), 0u);
        EXPECT_STREQ(a.Text(), "");
        a.Clear();
        a.NulTerminate();
        a.TruncateBlanks();
        a.TrimBlanks();
        a.Wipe();
        StrBuf moved(std::move(a));
        EXPECT_EQ(moved.Text(), StrBuf::nullStrBuf);
    }
    EXPECT_TRUE(count.Sizes().empty());
    EXPECT_EQ(count.Frees(), 0);
    EXPECT_EQ(StrBuf::nullStrBuf[0], 0);
}

TEST(StrBuf, GrowthSizesAtTheAllocator)
{
    AllocCount count;
    StrBuf s;
    s.Append("", 0u); // N = 1: first allocation carries one spare byte
    EXPECT_EQ(s.BufSize(), 2u);
    EXPECT_STREQ(s.Text(), "");

    StrBuf t;
    t.Append("a");  // N = 2 -> 3
    t.Append("bc"); // N = 4 -> (12 + 90) / 2 = 51
    t.Append("d");  // fits
    EXPECT_EQ(t.BufSize(), 51u);
    EXPECT_STREQ(t.Text(), "abcd");
    std::string big(60, 'x');
    t.Append(big.c_str()); // N = 65 -> (195 + 90) / 2 = 142
    EXPECT_EQ(t.BufSize(), 142u);
    EXPECT_EQ(Str(t), "abcd" + big);

    std::string n4094(4094, 'y'), n4095(4095, 'y');
    StrBuf u, v;
    u.Append(n4094.c_str()); // N = 4095 -> 4096
    v.Append(n4095.c_str()); // N = 4096 -> exactly 4096
    EXPECT_EQ(u.BufSize(), 4096u);
    EXPECT_EQ(v.BufSize(), 4096u);

    std::vector<std::size_t> want = {2, 3, 51, 142, 4096, 4096};
    EXPECT_EQ(count.Sizes(), want);
    EXPECT_EQ(count.Frees(), 0); // t's growth resized its storage: nothing was released
}

TEST(StrBuf, GrowthRuleNeverWraps)
{
    struct Case
    {
        unsigned needed;
        bool fresh;
        unsigned capacity;
    } cases[] = {
        {1, true, 2},
        {2, true, 3},
        {0xFFF, true, 0x1000},
        {0x1000, true, 0x1000},
        {0x6FFFFFFF, true, 0x6FFFFFFF},
        {4, false, 51},
        {0x55555537, false, 0x7FFFFFFF},
        // From here the rule would pass the largest length plus its NUL.
        {0x55555538, false, 0x80000000},
        {0x6FFFFFFF, false, 0x80000000},
        {0x70000000, false, 0x80000000},
        {0xFFFFFFF0, false, 0x80000000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StrBuf::GrowthSize(c.needed, c.fresh), c.capacity) << c.needed;
    // Above 2^32 / 3 the product would wrap in 32 bits.
    EXPECT_GT(StrBuf::GrowthSize(0x6FFFFFFF, false), 0x6FFFFFFFu);
}

// A buffer grown near the largest length must still refuse each byte past it on every path,
// the inline ones too: a capacity above MaxLength + 1 let them set a negative length and write
// the NUL before the storage. Each path runs in a child, so that such a write fails the test
// instead of ending it. The storage is reserved, not touched: about 2 GiB of address space.
TEST(StrBuf, NoPathGrowsPastTheLargestLength)
{
    // The sanitizer's realloc copies, so the fresh start would write 2 GiB for each path; a
    // buffer with storage already grows to the same capacity in one step, without a copy.
#if defined(__SANITIZE_ADDRESS__)
    const bool grown = true;
#else
    const bool grown = false;
#endif
    const char ten[] = "0123456789";
    const struct
    {
        const char *name;
        void (*add)(StrBuf &b, const char *ten);
    } paths[] = {
        {"Append", [](StrBuf &b, const char *s) { b.Append(s, 10); }},
        {"Append inside", [](StrBuf &b, const char *) { b.Append(b.Text(), 10); }},
        {"UAppend", [](StrBuf &b, const char *s) { b.UAppend(s, 10); }},
        {"operator<<", [](StrBuf &b, const char *s) { b << s; }},
        {"BlockAppend", [](StrBuf &b, const char *s) { b.BlockAppend(s, 10); }},
        {"UBlockAppend", [](StrBuf &b, const char *s) { b.UBlockAppend(s, 10); }},
        {"AppendRoom", [](StrBuf &b, const char *) { b.AppendRoom(10); }},
        {"Extend",
         [](StrBuf &b, const char *s) {
             for (int i = 0; i < 10; ++i)
                 b.Extend(s[i]);
         }},
    };
    for (const auto &p : paths) {
        SCOPED_TRACE(p.name);
        EXPECT_EXIT(
            {
                StrBuf b;
                if (grown)
                    b.Append("x");
                b.AppendRoom(0x7FFFFFF0 - b.Length());
                bool refused = false;
                try {
                    p.add(b, ten);
                    p.add(b, ten);
                } catch (const std::bad_alloc &) {
                    refused = true;
                }
                bool sound = b.Length() >= 0x7FFFFFFA && b.BufSize() > unsigned(b.Length());
                std::_Exit(refused && sound ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Growth past the largest length fails as an allocation does, before anything changes: an int
// length would otherwise turn negative (or a 32-bit sum wrap) and the NUL land outside storage.
TEST(StrBuf, GrowthPastTheLargestLengthIsRefused)
{
    const char *src = "x";                        // never read: the refusal comes first
    const unsigned past = StrBuf::MaxLength - 15; // 16 + past is one more than the largest
    const struct
    {
        const char *name;
        void (*grow)(StrBuf &b, const char *src, unsigned n);
    } paths[] = {
        {"Append", [](StrBuf &b, const char *s, unsigned n) { b.Append(s, n); }},
        {"Append inside", [](StrBuf &b, const char *, unsigned n) { b.Append(b.Text(), n); }},
        {"UAppend", [](StrBuf &b, const char *s, unsigned n) { b.UAppend(s, n); }},
        {"BlockAppend", [](StrBuf &b, const char *s, unsigned n) { b.BlockAppend(s, n); }},
        {"UBlockAppend", [](StrBuf &b, const char *s, unsigned n) { b.UBlockAppend(s, n); }},
        {"AppendRoom", [](StrBuf &b, const char *, unsigned n) { b.AppendRoom(int(n)); }},
    };
    for (const auto &p : paths) {
        for (unsigned n : {past, 0xFFFFFFF0u}) { // 0xFFFFFFF0 + 16 wraps to 0 in 32 bits
            if (n > StrBuf::MaxLength && std::string(p.name) == "AppendRoom")
                continue;
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(n));
            StrBuf b("sixteen bytes...");
            EXPECT_THROW(p.grow(b, src, n), std::bad_alloc);
            EXPECT_EQ(b.Length(), 16);
            EXPECT_STREQ(b.Text(), "sixteen bytes...");
        }
    }
    StrBuf b("sixteen bytes...");
    EXPECT_THROW(b.AppendRoom(-1), std::bad_alloc);
    EXPECT_EQ(b.Length(), 16);

    // A buffer already at the largest length takes no further byte.
    b.SetLength(int(StrBuf::MaxLength));
    EXPECT_THROW(b.Extend('y'), std::bad_alloc);
    EXPECT_THROW(b.Append("y"), std::bad_alloc);
    EXPECT_THROW(b << 7, std::bad_alloc);
    EXPECT_EQ(b.Length(), int(StrBuf::MaxLength));
    b.SetLength(16);
    EXPECT_STREQ(b.Text(), "sixteen bytes...");
}

TEST(StrBuf, ExactSizeAppendsAndReserve)
{
    AllocCount count;
    StrBuf b;
    b.BlockAppend("abc");     // exactly N = 4, no spare byte
    b.UBlockAppend("de", 2u); // exactly 6
    EXPECT_EQ(b.BufSize(), 6u);
    EXPECT_STREQ(b.Text(), "abcde");
    b.BlockAppend(b.Text() + 1, 3u); // source inside the storage while it moves
    EXPECT_STREQ(b.Text(), "abcdebcd");
    EXPECT_EQ(b.BufSize(), 9u);

    StrBuf r;
    r.SetLength(9);
    r.Reserve(5); // at the shared byte nothing is kept
    EXPECT_EQ(r.BufSize(), 10u);
    std::vector<std::size_t> want = {4, 6, 9, 10};
    EXPECT_EQ(count.Sizes(), want);
}

TEST(StrBuf, SelfAppendDoublesWithAndWithoutGrowth)
{
    for (int spare : {0, 1}) {
        StrBuf s;
        s.Append("hello");
        if (spare)
            s.Append("world"), s.SetLength(5), s.NulTerminate(); // room for the copy
        unsigned before = s.BufSize();
        s.Append(&s);
        EXPECT_STREQ(s.Text(), "hellohello");
        EXPECT_EQ(s.BufSize() != before, spare == 0);
        s.Append(s.Text() + 2, 3u);
        EXPECT_STREQ(s.Text(), "hellohellollo");
    }
}

TEST(StrBuf, CopiesOwnTheirStorageAndStrRefNeverDoes)
{
    StrBuf a("text");
    StrBuf b(a);
    EXPECT_NE(a.Text(), b.Text());
    EXPECT_STREQ(b.Text(), "text");
    b = "other";
    a = b;
    EXPECT_STREQ(a.Text(), "other");
    EXPECT_NE(a.Text(), b.Text());

    AllocCount count;
    {
        StrRef r(a);
        StrRef lit("literal");
        r = lit;
        r += 3;
        EXPECT_EQ(Str(r), "eral");
    }
    EXPECT_TRUE(count.Sizes().empty());
    EXPECT_EQ(count.Frees(), 0);
    EXPECT_EQ(StrRef::null.Length(), 0);
    EXPECT_STREQ(StrRef::null.Text(), "");
}

TEST(StrBuf, SetClearAndSmallOperations)
{
    StrBuf s;
    s.Set("abcdef");
    char *storage = s.Text();
    s.Set(s.Text(), 3u); // its own storage: kept, only cut
    EXPECT_EQ(s.Text(), storage);
    EXPECT_STREQ(s.Text(), "abc");
    s.Clear();
    EXPECT_EQ(s.Text(), storage);
    EXPECT_STREQ(s.Text(), "");

    s.AppendChar('x');
    s.AppendChar('y');
    s.NulTerminate();
    char *room = s.AppendRoom(2);
    room[0] = '1', room[1] = '2';
    s.NulTerminate();
    EXPECT_STREQ(s.Text(), "xy12");
    s << "-" << 42 << StrRef("/") << -7LL;
    EXPECT_STREQ(s.Text(), "xy12-42/-7");

    s.Set("abcdef");
    s.Fill("Zq", 3u);
    EXPECT_STREQ(s.Text(), "ZZZdef");
    s.Fill("-", 100u);
    EXPECT_STREQ(s.Text(), "------");
}

TEST(StrBuf, BlankTrimming)
{
    struct Case
    {
        const char *in;
        const char *truncated;
        const char *trimmed;
    } cases[] = {
        {"a b\t ", "a b\t", "a b\t"}, {"   ", "", ""},
        {"  x  ", "  x", "x"},        {"plain", "plain", "plain"},
        {"\tx\t", "\tx\t", "\tx\t"},  {"", "", ""},
    };
    for (const Case &c : cases) {
        StrBuf t(c.in), m(c.in);
        t.TruncateBlanks();
        m.TrimBlanks();
        EXPECT_EQ(Str(t), c.truncated) << '"' << c.in << '"';
        EXPECT_EQ(Str(m), c.trimmed) << '"' << c.in << '"';
    }
    // TruncateBlanks works to the NUL, not the length.
    StrBuf n;
    n.Set("ab  \0cd", 7u);
    n.TruncateBlanks();
    EXPECT_EQ(Str(n), "ab");
}

TEST(StrBuf, WipeClearsTheWholeCapacity)
{
    StrBuf s;
    s.Append("secret-key-material");
    s.SetLength(3);
    char *storage = s.Text();
    unsigned size = s.BufSize();
    s.Wipe();
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Text(), storage);
    for (unsigned i = 0; i < size; ++i)
        ASSERT_EQ(storage[i], 0) << i;
}

TEST(StrBuf, TailEncoding)
{
    struct Case
    {
        const char *t;
        const char *s;
        const char *mark;
        int result;
        const char *encoded;
    } cases[] = {
        {"//a/x/y.c", "//b/x/y.c", "//", 3, "03a"},
        {"//depot/main/file.c", "//depot/rel/file.c", "//", 11, "0Bdepot/main"},
        {"/y.c", "//a/x/y.c", nullptr, -1, "/y.c"},     // whole text shared
        {"//a/x/y.c", "nodir", "//", 0, "//a/x/y.c"},   // no "/" from index 2
        {"xx/a/y.c", "//b/a/y.c", "//", 0, "xx/a/y.c"}, // mark differs
        {"//q", "//b/x/q", "//", 6, "06"},              // two bytes kept
        {"//abc/zzzz", "//b/zzzz", nullptr, 3, "03abc"},
        {"//ab/zz", "//b/zz", "//", 3, "03ab"},
    };
    for (const Case &c : cases) {
        StrBuf t(c.t);
        StrRef s(c.s);
        EXPECT_EQ(t.EncodeTail(s, c.mark), c.result) << c.t << " vs " << c.s;
        EXPECT_EQ(Str(t), c.encoded) << c.t << " vs " << c.s;
        if (c.result > 0 && c.mark) {
            EXPECT_EQ(t.DecodeTail(s, c.mark), c.result);
            EXPECT_EQ(Str(t), c.t);
        }
    }

    // A long head: the count of kept bytes would exceed 255.
    std::string head = "//" + std::string(300, 'b');
    StrBuf t("//a/ff");
    std::string other = head + "/ff";
    StrRef s(other.c_str());
    EXPECT_EQ(t.EncodeTail(s, "//"), 0);
}

TEST(StrBuf, TailDecodingEdges)
{
    StrRef s("//b/x/y.c");
    struct Case
    {
        const char *t;
        const StrRef *s;
        const char *mark;
        int result;
        const char *after;
    } cases[] = {
        {"03a", &StrRef::null, "//", -1, "03a"}, // empty other text
        {"0", &s, "//", 0, "0"},                 // too short
        {"//a", &s, "//", 0, "//a"},             // still marked: not encoded
        {"02a", &s, "//", -1, "02a"},            // count below 3
        {"zza", &s, "//", -1, "zza"},            // not hexadecimal
        {"0ca", &s, "//", -1, "//a"},            // lower-case hex; other text too short
        {"03a", &s, nullptr, 3, "03a/x/y.c"},    // no mark to put back
    };
    for (const Case &c : cases) {
        StrBuf t(c.t);
        StrRef other(*c.s);
        EXPECT_EQ(t.DecodeTail(other, c.mark), c.result) << c.t;
        EXPECT_EQ(Str(t), c.after) << c.t;
    }
}

TEST(StrBuf, PrefixEncoding)
{
    struct Case
    {
        const char *t;
        const char *s;
        const char *compressed;
    } cases[] = {
        {"//depot/main/a.c", "//depot/main/b.c", "0Da.c"},
        {"abc", "xyz", "00abc"},
        {"abc", "abc", "03"},
        {"abcdef", "abc", "03def"},
        {"", "abc", "00"},
    };
    for (const Case &c : cases) {
        StrBuf t(c.t);
        StrRef s(c.s);
        unsigned own = static_cast<unsigned>(t.Length());
        unsigned want = static_cast<unsigned>(std::strlen(c.compressed)) + 2;
        EXPECT_EQ(t.Compress(&s), want) << c.t;
        EXPECT_EQ(t.BufSize(), want);
        EXPECT_EQ(Str(t), c.compressed);
        t.UnCompress(&s);
        EXPECT_EQ(Str(t), c.t);
        EXPECT_EQ(static_cast<unsigned>(t.Length()), own);
    }
    // The shared prefix stops at 255 bytes.
    std::string longer(300, 'p');
    StrBuf t(longer.c_str());
    StrRef s(longer.c_str());
    t.Compress(&s);
    EXPECT_EQ(Str(t), "FF" + std::string(45, 'p'));
    t.UnCompress(&s);
    EXPECT_EQ(Str(t), longer);
}

TEST(StrFixed, SetBufferSizeReplacesOnlyOnChange)
{
    StrFixed f(16);
    EXPECT_EQ(f.Length(), 16);
    char *first = f.Text();
    AllocCount count;
    f.SetBufferSize(16);
    EXPECT_EQ(f.Text(), first);
    f.SetBufferSize(64);
    EXPECT_EQ(f.Length(), 64);
    std::vector<std::size_t> want = {64};
    EXPECT_EQ(count.Sizes(), want);
    EXPECT_EQ(count.Frees(), 1);
}

} // namespace
