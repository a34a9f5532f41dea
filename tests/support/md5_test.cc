// Tests of the fixed-algorithm digests MD5, Sha1Digester and Sha256Digester and the values Sha1
// and Sha256: RFC 1321's answers, Python's hashlib over random data, and the hexadecimal forms.
#include "support/md5.h"

#include "support/digest_helper.h"
#include "support/error.h"
#include "support/sha1.h"
#include "support/sha256.h"

#include <gtest/gtest.h>

using namespace digesttest;

// Checks the digests against answers obtained elsewhere: fixed texts for MD5, and Python's hashlib
// run on a temporary file holding the same random bytes. A digester takes data through one or more
// Update calls and gives the result through Final, as text, raw bytes or a Sha value; Init starts
// it over. Text from MD5 is in upper case and from the SHA classes in lower case, which the
// comparisons depend on.
TEST(MD5, Rfc1321Suite)
{
    struct Case
    {
        const char *text, *digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case &c : cases) {
        MD5 md5;
        StrRef text(c.text);
        md5.Update(text);
        EXPECT_EQ(md5.Count(), static_cast<unsigned long long>(text.Length()));
        StrBuf out;
        md5.Final(out);
        EXPECT_EQ(out, StrRef(c.digest)) << '"' << c.text << '"';
    }
}

TEST(MD5, CountInitAndCopy)
{
    std::string data = RandomBytes(100000, 5);
    std::string expected =
        Capture("/usr/bin/python3 -c \"import hashlib,sys; "
                "print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())\" " +
                WriteTemp(data, "md5"));
    // 32 digits and the newline from print; a failed command stops the test here.
    ASSERT_EQ(expected.size(), 33u);

    MD5 md5;
    // Init has to discard these four bytes, or the count and digest would be off; it also accepts
    // a null Error pointer.
    md5.Update("junk", 4);
    md5.Init(nullptr);
    EXPECT_EQ(md5.Count(), 0u);
    // 33333 is 520 blocks of 64 bytes and 53 over, so the copy takes on a partly filled block.
    md5.Update(data.data(), 33333);
    MD5 copy;
    copy = md5; // the copy carries the state on and counts on from it
    copy.Update(data.data() + 33333, data.size() - 33333);
    // Feeding the original shows that the two states are separate: 33333 + 1 for md5, 100000 for
    // copy.
    md5.Update("x", 1);
    EXPECT_EQ(copy.Count(), data.size());
    EXPECT_EQ(md5.Count(), 33334u);

    unsigned char raw[16];
    copy.Final(raw);
    EXPECT_EQ(Hex(raw, 16) + "\n", expected);
}

TEST(Sha, DigestersMatchHashlibInLowerCase)
{
    std::string data = RandomBytes(70001, 9);
    std::string out =
        Capture("/usr/bin/python3 -c \"import hashlib,sys; d=open(sys.argv[1],'rb').read(); "
                "print(hashlib.sha1(d).hexdigest(), hashlib.sha256(d).hexdigest())\" " +
                WriteTemp(data, "sha"));
    ASSERT_EQ(out.size(), 40u + 1 + 64 + 1);
    std::string sha1 = out.substr(0, 40), sha256 = out.substr(41, 64);
    StrRef half1(data.data(), 12345), half2(data.data() + 12345, int(data.size()) - 12345);

    Sha1Digester d1;
    d1.Update(half1);
    d1.Update(half2);
    // Taken before Final, so the same state can be finished once as text and once as a value.
    Sha1Digester d1copy(d1);
    StrBuf text;
    d1.Final(text);
    EXPECT_EQ(text.Text(), sha1);
    Sha1 v1;
    d1copy.Final(v1);
    EXPECT_TRUE(v1.IsSet());
    v1.Fmt(text);
    EXPECT_EQ(text.Text(), sha1);

    Sha256Digester d256;
    d256.Update(half1);
    d256.Update(half2);
    unsigned char raw[32];
    d256.Final(raw);
    EXPECT_EQ(Hex(raw, 32), sha256);
    // Init makes the finished digester usable again, this time with the data in one piece.
    d256.Init(nullptr);
    d256.Update(StrRef(data.data(), int(data.size())));
    Sha256 v256;
    d256.Final(v256);
    v256.Fmt(text);
    EXPECT_EQ(text.Text(), sha256);
}

TEST(Sha, ValuesFromText)
{
    Sha1 zero;
    EXPECT_FALSE(zero.IsSet());
    StrBuf text;
    zero.Fmt(text);
    EXPECT_EQ(text, StrRef("0000000000000000000000000000000000000000"));

    Sha1 v;
    // Upper-case digits are read, and Fmt writes lower case.
    v.FromString(StrRef("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    EXPECT_TRUE(v.IsSet());
    v.Fmt(text);
    EXPECT_EQ(text, StrRef("a9993e364706816aba3e25717850c26c9cd0d89d"));

    // Digits beyond the value's size are not read.
    Sha256 w;
    // A Sha256 holds 32 bytes, so 64 of these 68 digits are used.
    std::string hex(64, 'f');
    hex += "0123";
    w.FromString(StrRef(hex.c_str()));
    w.Fmt(text);
    EXPECT_EQ(text.Text(), std::string(64, 'f'));
}

TEST(MD5, InitReportsNothingWhenTheDigestIsThere)
{
    // One Error serves every call below, so a report from any of them would show in its severity.
    Error e;
    MD5 md5(&e);
    md5.Init(&e);
    Sha1Digester sha1(&e);
    Sha256Digester sha256(&e);
    EXPECT_EQ(e.GetSeverity(), E_EMPTY);
}
