// Mangle: reverse undoes forward, the test server's scrambler agrees, and the length rules.
#include <bitset>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/mangle.h"
#include "support/strbuf.h"
#include "support/strops.h"

namespace {

// Checks the scrambling of text under a key in 16-byte blocks, each written as 32 hex digits. In
// and Out work on whole texts and DoIt on one block, with flags that select reverse and hex input.
// Random data shows that reverse undoes forward, a bit count shows how far a small change spreads,
// and a Python version run through Shell has to give the same digits. The last test covers lengths
// and the rule that a failed call leaves its output alone.
std::string S(const StrBuf &b)
{
    return std::string(b.Text(), b.Length());
}

// Passes the length explicitly, so zero bytes in random blocks and keys count. The result points
// into s, so with a temporary argument it is good only until the end of the full expression.
StrRef R(const std::string &s)
{
    return StrRef(s.data(), int(s.size()));
}

std::string Shell(const std::string &cmd)
{
    // Output is read to the end before pclose, which waits for the command and returns its status;
    // a failure is recorded, yet the text read so far is still returned.
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

TEST(Mangle, ReverseUndoesForward)
{
    std::mt19937 rng(7);
    for (int n = 0; n < 200; n++) {
        std::string block(16, '\0'), key(1 + rng() % 24, '\0');
        for (char &c : block)
            c = char(rng());
        for (char &c : key)
            c = char(rng());
        StrBuf hex, there, back;
        StrOps::OtoX(reinterpret_cast<const unsigned char *>(block.data()), 16, hex);
        Error e;
        Mangle().DoIt(hex, R(key), there, 0, 1, &e);
        Mangle().DoIt(there, R(key), back, 1, 1, &e);
        ASSERT_FALSE(e.Test());
        ASSERT_EQ(S(back), S(hex));
        ASSERT_NE(S(there), S(hex));

        // Text without zero bytes comes back whole through In and Out.
        std::string text(1 + rng() % 40, 'x');
        for (char &c : text)
            c = char(1 + rng() % 255);
        StrBuf in, out;
        Mangle().In(R(text), R(key), in, &e);
        Mangle().Out(in, R(key), out, &e);
        ASSERT_FALSE(e.Test());
        // Each started block of 16 bytes gives 32 digits: 16 bytes give 32, 17 give 64 and 40 give
        // 96.
        ASSERT_EQ(in.Length(), 32 * int((text.size() + 15) / 16));
        ASSERT_EQ(S(out), text);
    }
}

TEST(Mangle, ScramblesThoroughly)
{
    Error e;
    StrBuf a, b, c;
    // The last letters d and e, 0x64 and 0x65, differ in one bit.
    Mangle().DoIt(StrRef("password"), StrRef("key"), a, 0, 0, &e);
    Mangle().DoIt(StrRef("passwore"), StrRef("key"), b, 0, 0, &e);
    Mangle().DoIt(StrRef("password"), StrRef("kez"), c, 0, 0, &e);
    auto differing = [](const StrBuf &x, const StrBuf &y) {
        int bits = 0;
        for (int i = 0; i < 32; i++)
            bits += int(std::bitset<4>(std::stoi(std::string(1, x.Text()[i]), nullptr, 16) ^
                                       std::stoi(std::string(1, y.Text()[i]), nullptr, 16))
                            .count());
        return bits;
    };
    // One changed bit of data or key changes about half of the 128 bits.
    EXPECT_GT(differing(a, b), 32);
    // The bound is a quarter of the bits, well below the expected 64.
    EXPECT_GT(differing(a, c), 32);
}

TEST(Mangle, TestServerAgrees)
{
    struct Pair
    {
        std::string data, key;
    } pairs[] = {{"secret", "0123456789ABCDEF0123"},
                 {"a much longer password, 33 bytes", "k"},
                 {"\x01\xFF", ""}};
    for (const Pair &p : pairs) {
        StrBuf ours, hexData, hexKey;
        Error e;
        Mangle().In(R(p.data), R(p.key), ours, &e);
        ASSERT_FALSE(e.Test());
        // Hex digits carry any byte through the shell's and Python's quoting unchanged.
        StrOps::OtoX(R(p.data), hexData);
        StrOps::OtoX(R(p.key), hexKey);
        std::string got =
            Shell("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" ZV_SOURCE_DIR
                  "'); from testserver.mangle import scramble, unscramble; d = bytes.fromhex('" +
                  S(hexData) + "'); k = bytes.fromhex('" + S(hexKey) +
                  "'); s = scramble(d, k); print(s, unscramble(s, k) == d)\"");
        EXPECT_EQ(got, S(ours) + " True\n");
    }
}

TEST(Mangle, Lengths)
{
    Error e;
    StrBuf out;
    Mangle m;
    m.In(R(std::string(17, 'a')), StrRef("k"), out, &e);
    ASSERT_EQ(out.Length(), 64);
    StrBuf second;
    // Blocks do not depend on each other: the 17th byte scrambles as it would alone.
    m.DoIt(StrRef("a"), StrRef("k"), second, 0, 0, &e);
    EXPECT_EQ(S(out).substr(32), S(second));
    // out still holds 64 digits here, so empty text must clear it.
    m.In(StrRef(""), StrRef("k"), out, &e);
    EXPECT_EQ(S(out), "");

    // A key is cut to 16 bytes, and a short one is padded with zero bytes.
    StrBuf a, b, c, d;
    m.DoIt(StrRef("x"), R("0123456789abcdef"), a, 0, 0, &e);
    m.DoIt(StrRef("x"), R("0123456789abcdefXYZ"), b, 0, 0, &e);
    m.DoIt(StrRef("x"), R("ab"), c, 0, 0, &e);
    m.DoIt(StrRef("x"), R(std::string("ab\0\0", 4)), d, 0, 0, &e);
    EXPECT_EQ(S(a), S(b));
    EXPECT_EQ(S(c), S(d));
    ASSERT_FALSE(e.Test());

    StrBuf same("00112233445566778899AABBCCDDEEFF");
    m.XOR(same, StrRef("00112233445566778899AABBCCDDEEFF"), &e);
    EXPECT_EQ(S(same), std::string(32, '0'));

    // Wrong lengths fail and leave the output as it was.
    const struct
    {
        // The rows are, in turn, more than one block, too few hex digits, too many on the way
        // back, and the right length with G, which is no hex digit.
        std::string data;
        int reverse, hex;
    } bad[] = {{std::string(17, 'a'), 0, 0},
               {std::string(31, 'A'), 0, 1},
               {std::string(33, 'A'), 1, 0},
               {std::string(32, 'G'), 0, 1}};
    for (const auto &b : bad) {
        // A fresh Error for each row, because one already set would stop the call before its own
        // check.
        Error fail;
        StrBuf kept("kept");
        m.DoIt(R(b.data), StrRef("k"), kept, b.reverse, b.hex, &fail);
        EXPECT_TRUE(fail.CheckId(MsgSupp::BadMangleParams)) << b.data;
        EXPECT_TRUE(fail.IsFatal());
        EXPECT_EQ(S(kept), "kept");
    }
    Error fail;
    StrBuf kept("kept");
    // 40 digits are no multiple of 32.
    Mangle().Out(R(std::string(40, 'A')), StrRef("k"), kept, &fail);
    EXPECT_TRUE(fail.CheckId(MsgSupp::BadMangleParams));
    EXPECT_EQ(S(kept), "kept");
    // An error already set stops every call.
    m.In(StrRef("a"), StrRef("k"), kept, &fail);
    EXPECT_EQ(S(kept), "kept");
    StrBuf x("00");
    Error xe;
    m.XOR(x, StrRef("00"), &xe);
    EXPECT_TRUE(xe.CheckId(MsgSupp::BadMangleParams));
}

} // namespace
