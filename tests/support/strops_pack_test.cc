// StrOps packed values: the exact bytes written, round trips, and reading short or damaged data.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/strbuf.h"
#include "support/strops.h"
#include "support/strref.h"

namespace {

std::string S(const StrPtr &s)
{
    return std::string(s.Text(), s.Length());
}

// The StrRef points into the string without owning it, so callers keep the data in a named
// variable for as long as the cursor is read. Passing a temporary would leave it dangling.
StrRef Cursor(const std::string &s)
{
    return StrRef(s.data(), static_cast<int>(s.size()));
}

// Expected values use the s suffix because a plain literal converted to std::string would end at
// its first NUL.
TEST(StrOpsPack, BytesWritten)
{
    using namespace std::string_literals;
    StrBuf b;
    // Four bytes, lowest first, in two's complement: -2 is 0xfffffffe and so starts with fe.
    StrOps::PackInt(b, -2);
    EXPECT_EQ(S(b), "\xfe\xff\xff\xff"s);
    b.Clear();
    StrOps::PackInt64(b, 0x0102030405060708LL);
    EXPECT_EQ(S(b), "\x08\x07\x06\x05\x04\x03\x02\x01"s);
    b.Clear();
    StrOps::PackIntV(b, 0x7FFFFFFF);
    EXPECT_EQ(S(b), "\xff\xff\xff\x7f"s);
    b.Clear();
    // One past the largest value that fits the four-byte form. The top bit of the first word marks
    // the eight-byte form, so the value's own bit 31 moves to the second word, which holds 1.
    StrOps::PackIntV(b, 0x80000000LL);
    EXPECT_EQ(S(b), "\x00\x00\x00\x80\x01\x00\x00\x00"s);
    b.Clear();
    StrOps::PackIntA(b, -42);
    EXPECT_EQ(S(b), "-42\0"s);
    b.Clear();
    StrOps::PackStringA(b, StrRef("abc"));
    EXPECT_EQ(S(b), "3\0abc"s);
    b.Clear();
    StrOps::PackString(b, StrRef("ab"));
    EXPECT_EQ(S(b), "\x02\0\0\0ab"s);
    b.Clear();
    // PackChar stops after a NUL, so "cd" is dropped although the count is 5. The next call stops
    // at its count of 2 and adds no terminator.
    StrOps::PackChar(b, "ab\0cd", 5);
    StrOps::PackChar(b, "xyz", 2);
    EXPECT_EQ(S(b), "ab\0xy"s);
    b.Clear();
    StrOps::PackOctet(b, StrRef("\x01\x02", 2));
    EXPECT_EQ(S(b), "\x01\x02"s);
}

TEST(StrOpsPack, RoundTrips)
{
    const long long values[] = {0, 1, 0x7FFFFFFF, 0x80000000LL, 0x123456789ABCDEFLL, LLONG_MAX};
    // The values are non-negative, and negating any of them fits, even LLONG_MAX. The int forms
    // get just the low 32 bits, so the expected side is cast the same way.
    for (long long v : values) {
        StrBuf b;
        StrOps::PackIntV(b, v);
        StrOps::PackInt64(b, -v);
        StrOps::PackInt(b, static_cast<int>(v));
        StrOps::PackIntA(b, static_cast<int>(v));
        StrOps::PackString(b, StrRef("x\0y", 3));
        StrOps::PackStringA(b, StrRef("pq"));
        // Each unpack call takes its bytes from the front of r and moves it on, so the reads must
        // follow the order of the writes exactly. A length of 0 at the end shows that none took
        // too much or too little.
        StrRef r(b.Text(), b.Length());
        EXPECT_EQ(StrOps::UnpackIntV(r), v);
        EXPECT_EQ(StrOps::UnpackInt64(r), -v);
        EXPECT_EQ(StrOps::UnpackInt(r), static_cast<int>(v));
        EXPECT_EQ(StrOps::UnpackIntA(r), static_cast<int>(v));
        StrBuf s;
        StrOps::UnpackString(r, s);
        EXPECT_EQ(S(s), std::string("x\0y", 3));
        StrRef t;
        StrOps::UnpackStringA(r, t);
        EXPECT_EQ(S(t), "pq");
        EXPECT_EQ(r.Length(), 0);
    }
    StrBuf b;
    // INT_MIN is tried separately because its magnitude does not fit in an int, which breaks
    // formatting that negates first.
    StrOps::PackIntA(b, INT_MIN);
    StrRef r(b.Text(), b.Length());
    EXPECT_EQ(StrOps::UnpackIntA(r), INT_MIN);
}

TEST(StrOpsPack, ShortAndDamagedData)
{
    using namespace std::string_literals;
    std::string three = "\x01\x02\x03"s;
    StrRef r = Cursor(three);
    // A short read returns 0, the same as a stored zero, so only the unmoved cursor tells the two
    // apart.
    EXPECT_EQ(StrOps::UnpackInt(r), 0);
    EXPECT_EQ(StrOps::UnpackInt64(r), 0);
    EXPECT_EQ(StrOps::UnpackIntV(r), 0);
    EXPECT_EQ(r.Length(), 3); // nothing consumed

    std::string half = "\x00\x00\x00\x80\x01"s; // the 8-byte form cut short
    r = Cursor(half);
    EXPECT_EQ(StrOps::UnpackIntV(r), 0);
    EXPECT_EQ(r.Length(), 5);

    // The prefix promises 5 bytes but 2 remain, so those 2 are returned and the cursor ends up
    // empty. The literal is split because "ab" would otherwise be read as more digits of the hex
    // escape.
    std::string cut = "\x05\x00\x00\x00"
                      "ab"s;
    r = Cursor(cut);
    StrBuf s;
    StrOps::UnpackString(r, s);
    EXPECT_EQ(S(s), "ab");
    EXPECT_EQ(r.Length(), 0);

    std::string negative = "\xff\xff\xff\xff"
                           "ab"s;
    r = Cursor(negative);
    StrRef ref;
    // A prefix of -1 yields an empty string. The four prefix bytes are consumed, and the two
    // behind them stay for the next read.
    StrOps::UnpackString(r, ref);
    EXPECT_EQ(ref.Length(), 0);
    EXPECT_EQ(r.Length(), 2);

    std::string negA = "-5\0ab"s;
    r = Cursor(negA);
    StrOps::UnpackStringA(r, ref);
    EXPECT_EQ(ref.Length(), 0);

    std::string longA = "99\0ab"s;
    r = Cursor(longA);
    StrOps::UnpackStringA(r, ref);
    EXPECT_EQ(S(ref), "ab");

    std::string empty;
    r = Cursor(empty);
    EXPECT_EQ(StrOps::UnpackIntA(r), 0);
    // s still holds "ab" from above, so a length of 0 shows that UnpackString empties its target
    // even with nothing to read.
    StrOps::UnpackString(r, s);
    EXPECT_EQ(s.Length(), 0);

    // Char and Octet take no more than what is left, Char stopping after a NUL.
    std::string chars = "ab\0cd"s;
    r = Cursor(chars);
    char dst[8] = {};
    // The first call takes a, b and the NUL, the second takes "cd", and the third finds nothing.
    // The count includes the NUL.
    EXPECT_EQ(StrOps::UnpackChar(r, dst, 8), 3);
    EXPECT_EQ(StrOps::UnpackChar(r, dst, 8), 2);
    EXPECT_EQ(StrOps::UnpackChar(r, dst, 8), 0);
    std::string oct = "xyz"s;
    r = Cursor(oct);
    char room[5] = "....";
    // Three bytes are available for four places, so the last dot must survive. The bytes are
    // written through the StrRef into room.
    StrOps::UnpackOctet(r, StrRef(room, 4));
    EXPECT_STREQ(room, "xyz.");
    EXPECT_EQ(r.Length(), 0);
}

} // namespace
