// StrOps hexadecimal, Base64 and percent escapes, checked against Python's binascii, base64 and
// urllib on random data; bad input is refused without reading past its end.
#include "support/strops.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "common/hermetic.h"
#include "support/strbuf.h"

namespace {

// Runs a Python program over lines of hexadecimal input; returns its output lines.
std::vector<std::string> Python(const std::string &program, const std::vector<std::string> &samples)
{
    // Samples travel as hexadecimal because raw bytes could contain newlines and break the
    // one-sample-per-line format. An empty sample is simply an empty line.
    std::string dir = zvtest::MakeTempDir("py");
    FILE *f = fopen((dir + "/in").c_str(), "w");
    for (const std::string &s : samples) {
        StrBuf hex;
        StrOps::OtoXlower(reinterpret_cast<const unsigned char *>(s.data()), unsigned(s.size()),
                          hex);
        fprintf(f, "%s\n", hex.Text());
    }
    fclose(f);
    f = fopen((dir + "/p.py").c_str(), "w");
    // The program argument is a Python expression over b, printed once per sample. Splitting on
    // newlines and dropping the last piece removes only what follows the final newline, so empty
    // samples keep their place and the output lines up with the input.
    fprintf(f,
            "import base64, binascii, sys, urllib.parse\n"
            "for line in sys.stdin.read().split('\\n')[:-1]:\n"
            "    b = bytes.fromhex(line)\n"
            "    print(%s)\n",
            program.c_str());
    fclose(f);
    FILE *p = popen(("/usr/bin/python3 " + dir + "/p.py < " + dir + "/in").c_str(), "r");
    std::vector<std::string> out;
    char line[1 << 16];
    // A line longer than the buffer would be returned in pieces and upset the count. Samples have
    // at most 69 bytes, so even three characters per byte come to 207.
    while (fgets(line, sizeof line, p)) {
        std::string l = line;
        // fgets keeps the newline, which is removed so that results compare directly.
        l.pop_back();
        out.push_back(l);
    }
    // The output is read to its end before closing, so the script is not cut off while writing. A
    // nonzero status means Python failed; callers also check the number of lines before indexing.
    EXPECT_EQ(pclose(p), 0);
    return out;
}

std::vector<std::string> RandomSamples(bool noNul)
{
    // The fixed seed gives the same 301 samples on each run: the empty string, then 300 of 0 to 69
    // bytes. Separate calls with the same argument therefore agree.
    std::mt19937 rng(42);
    std::vector<std::string> v = {""};
    for (int i = 0; i < 300; i++) {
        std::string s(rng() % 70, '\0');
        for (char &c : s) {
            c = char(rng() % 256);
            // Replacing a NUL after drawing it leaves the random sequence in step, so lengths and
            // other bytes do not change.
            if (noNul && !c)
                c = 'n';
        }
        v.push_back(s);
    }
    return v;
}

const unsigned char *U(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

TEST(StrOpsHex, AgreesWithBinascii)
{
    auto samples = RandomSamples(false);
    auto upper = Python("binascii.hexlify(b).decode().upper()", samples);
    ASSERT_EQ(upper.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        const std::string &s = samples[i];
        StrBuf hex, lower, back;
        // The leading "x" shows that OtoX appends. It is not a hex digit, so the decoding below
        // has to skip it by moving the pointer on and the length down by one.
        hex.Set("x");
        StrOps::OtoX(U(s), unsigned(s.size()), hex);
        EXPECT_EQ(std::string(hex.Text(), hex.Length()), "x" + upper[i]);
        StrRef bytes(s.data(), int(s.size()));
        StrOps::OtoXlower(bytes, lower);
        std::string want = upper[i];
        for (char &c : want)
            c = char(tolower(c));
        EXPECT_EQ(lower.Text(), want);
        EXPECT_EQ(StrOps::XtoO(lower, back), 0);
        EXPECT_EQ(std::string(back.Text(), back.Length()), s);
        // XtoO appends to its output, so the first result must be cleared before the second
        // decoding.
        back.Clear();
        EXPECT_EQ(StrOps::XtoO(StrRef(hex.Text() + 1, hex.Length() - 1), back), 0);
        EXPECT_EQ(std::string(back.Text(), back.Length()), s);
    }
}

TEST(StrOpsHex, Cases)
{
    StrBuf out;
    StrOps::OtoX(StrRef("\0\xAB", 2), out);
    EXPECT_STREQ(out.Text(), "00AB");
    out.Clear();
    StrOps::OtoXlower(StrRef("\0\xAB", 2), out);
    EXPECT_STREQ(out.Text(), "00ab");
    out.Clear();
    // Digits of either case are accepted, and the unpaired third one is dropped, leaving the
    // single byte 0xAB.
    EXPECT_EQ(StrOps::XtoO(StrRef("aB1"), out), 0);
    EXPECT_EQ(out.Length(), 1);
    EXPECT_EQ((unsigned char)out.Text()[0], 0xAB);
    EXPECT_EQ(StrOps::OtoXlower((unsigned char)11), 'b');

    // Not digits: refused, and nothing is appended.
    out.Set("keep");
    EXPECT_EQ(StrOps::XtoO(StrRef("00zz"), out), -1);
    EXPECT_STREQ(out.Text(), "keep");
    unsigned char b[4];
    // This form takes the number of bytes to produce, not the number of digits: 1 needs two digits
    // and 2 needs four.
    EXPECT_EQ(StrOps::XtoO("0G", b, 1), -1);
    EXPECT_EQ(StrOps::XtoO("0102", b, 2), 0);
    EXPECT_EQ(b[1], 2);

    // A digest is exactly 32 hex digits in either case. The two texts after it fail for being 31
    // long and for ending in g.
    EXPECT_TRUE(StrOps::IsDigest(StrRef("0123456789abcdefABCDEF0123456789")));
    EXPECT_FALSE(StrOps::IsDigest(StrRef("0123456789abcdefABCDEF012345678")));
    EXPECT_FALSE(StrOps::IsDigest(StrRef("0123456789abcdefABCDEF012345678g")));
    // The accepted length runs from 6 to 40 digits, and the tests sit on both sides of each limit.
    EXPECT_FALSE(StrOps::IsSha1(StrRef("abc12")));
    EXPECT_TRUE(StrOps::IsSha1(StrRef("abc123")));
    EXPECT_TRUE(StrOps::IsSha1(StrRef(std::string(40, 'f').c_str())));
    EXPECT_FALSE(StrOps::IsSha1(StrRef(std::string(41, 'f').c_str())));
    // The literal is split because "\012" would be read as one octal escape. The length of 6
    // counts the NUL.
    EXPECT_TRUE(StrOps::IsSha1(StrRef("abc\0"
                                      "12",
                                      6))); // a NUL passes the digit test
}

TEST(StrOpsBase64, AgreesWithBase64Module)
{
    auto samples = RandomSamples(false);
    // OtoBase64 writes no padding, so Python's trailing equals signs are stripped before
    // comparing.
    auto want = Python("base64.b64encode(b).decode().rstrip('=')", samples);
    ASSERT_EQ(want.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        const std::string &s = samples[i];
        StrBuf enc;
        StrOps::OtoBase64(U(s), unsigned(s.size()), enc);
        EXPECT_EQ(enc.Text(), want[i]);
        EXPECT_EQ(unsigned(enc.Length()), StrOps::Base64Len(unsigned(s.size())));
        // One extra byte with a known value follows the room for the result, so a decoder that
        // writes one too many is caught. It also keeps the vector non-empty for the empty sample.
        std::vector<unsigned char> back(s.size() + 1, 0xEE);
        EXPECT_EQ(StrOps::Base64toO(enc.Text(), back.data(), int(s.size())), 0);
        EXPECT_EQ(std::string(back.begin(), back.begin() + s.size()), s);
        EXPECT_EQ(back[s.size()], 0xEE); // exactly n bytes written
    }
    // Three bytes make four characters, a leftover byte adds two and a leftover pair adds three.
    // For 5 bytes that is 4 + 3 = 7.
    const unsigned lens[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 7}, {6, 8}};
    for (auto &l : lens)
        EXPECT_EQ(StrOps::Base64Len(l[0]), l[1]);
}

// A text that ends at the end of a readable page: any read past it faults.
struct PageEnd
{
    char *base;
    // This initializer runs before the constructor body, so the page size is ready when mmap needs
    // it.
    long page = sysconf(_SC_PAGESIZE);
    PageEnd()
    {
        base = static_cast<char *>(
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // The second page stays mapped but loses all access, so the byte just after the first page
        // is sure to fault instead of landing in some other mapping.
        mprotect(base + page, page, PROT_NONE);
    }
    ~PageEnd() { munmap(base, 2 * page); }
    const char *Put(const std::string &s, bool nul)
    {
        // Places the text so its last byte, or its NUL if wanted, is the last one of the readable
        // page. "0a0" without a NUL starts at page - 3. The text must fit in one page, and each
        // call overwrites the tail, so use the pointer before calling Put again.
        char *p = base + page - s.size() - (nul ? 1 : 0);
        memcpy(p, s.data(), s.size());
        if (nul)
            p[s.size()] = 0;
        return p;
    }
};

TEST(StrOpsBase64, BadInputRefused)
{
    unsigned char out[16];
    EXPECT_EQ(StrOps::Base64toO("YWJj", out, 3), 0);
    EXPECT_EQ(std::string((char *)out, 3), "abc");
    EXPECT_EQ(StrOps::Base64toO("YQ", out, 1), 0);
    EXPECT_EQ(out[0], 'a');
    // Three bytes need exactly four valid characters. "YW" would do for one byte but is too short
    // here, and padding, a newline or a star in the text is refused as well.
    for (const char *bad : {"YW=j", "YW", "", "Y", "YWJ", "YW\nj", "YWJ*"})
        EXPECT_EQ(StrOps::Base64toO(bad, out, 3), -1) << bad;

    // Short texts at the very end of readable memory: refused, no fault.
    PageEnd mem;
    // Six characters carry four bytes, while six bytes would need eight characters. The decoder
    // must stop at the NUL, since the next byte is unreadable.
    EXPECT_EQ(StrOps::Base64toO(mem.Put("YWJjZA", true), out, 6), -1);
    EXPECT_EQ(StrOps::Base64toO(mem.Put("YWJjZA", true), out, 4), 0);
    EXPECT_EQ(StrOps::XtoO(mem.Put("0a0b", true), out, 3), -1);
    // Two bytes need four digits but there are three, so this form refuses. The StrRef form below
    // has no requested size and goes by the text's length.
    EXPECT_EQ(StrOps::XtoO(mem.Put("0a0", true), out, 2), -1);
    StrBuf b;
    EXPECT_EQ(StrOps::XtoO(StrRef(mem.Put("0a0", false), 3), b), 0); // the odd digit is ignored
    EXPECT_EQ(b.Length(), 1);
}

TEST(StrOpsPercent, AgreesWithUrllib)
{
    auto samples = RandomSamples(true);
    // Everything but letters and digits escaped: Python's unquote gives the bytes back, and
    // quote with nothing safe agrees except for the four bytes it never escapes.
    auto back =
        Python("urllib.parse.unquote_to_bytes(urllib.parse.quote(b, safe='')).hex()", samples);
    auto quoted = Python("urllib.parse.quote(b, safe='')", samples);
    ASSERT_EQ(quoted.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        StrRef in(samples[i].data(), int(samples[i].size()));
        StrBuf enc, dec;
        StrOps::EncodeNonPrintable(in, enc, 0, 1);
        std::string want;
        for (size_t k = 0; k < quoted[i].size(); k++) {
            char c = quoted[i][k];
            // Python leaves these four bytes bare while EncodeNonPrintable escapes them, so the
            // expected text is adjusted: "-" becomes "%2D". Percent signs already in the quoted
            // text are copied unchanged.
            if (strchr("_.-~", c)) {
                char e[4];
                snprintf(e, sizeof e, "%%%02X", c);
                want += e;
            } else {
                want += c;
            }
        }
        EXPECT_EQ(enc.Text(), want);
        StrOps::DecodeNonPrintable(enc, dec);
        EXPECT_EQ(std::string(dec.Text(), dec.Length()), samples[i]);
    }
}

TEST(StrOpsPercent, Cases)
{
    struct Case
    {
        const char *in, *out;
    };
    // The output starts as "old" so that an operation which appended instead of replacing would
    // fail the comparison.
    auto run = [](void (*op)(const StrPtr &, StrBuf &), const Case &c) {
        StrBuf out;
        out.Set("old");
        op(StrRef(c.in), out);
        EXPECT_STREQ(out.Text(), c.out) << c.in;
    };
    // WildToStr and StrToWild can take a third argument, so they do not fit the two-argument
    // pointer that run expects. Small lambdas without captures convert to it.
    for (const Case &c : {Case{"a@b*", "a%40b%2A"}, Case{"#%", "%23%25"}, Case{"plain", "plain"}})
        run([](const StrPtr &i, StrBuf &o) { StrOps::WildToStr(i, o); }, c);
    // Only the escapes for @, *, # and % are undone, with hex digits of either case; "%41" stays.
    // A doubled percent is copied as a pair, so the 40 in "%%40" is not taken for an escape.
    for (const Case &c :
         {Case{"a%40b%41%%", "a@b%41%%"}, Case{"%2a%23%25", "*#%"}, Case{"x%4", "x%4"},
          Case{"%%40", "%%40"}, Case{"%zz%", "%zz%"}, Case{"%00", "%00"}})
        run([](const StrPtr &i, StrBuf &o) { StrOps::StrToWild(i, o); }, c);
    // A doubled percent shrinks to one only in front of a digit, 0 included.
    for (const Case &c : {Case{"%%1", "%1"}, Case{"%%x %%", "%%x %%"}, Case{"a%%9%%0", "a%9%0"}})
        run(StrOps::WildCompat, c);
    // Here any complete pair of hex digits is decoded, 0x0A and 0xE9 among them. Cut-off or
    // invalid escapes are copied as they stand, and "%%" still shields what follows it.
    for (const Case &c : {Case{"x%0Ay", "x\ny"}, Case{"x%", "x%"}, Case{"x%4", "x%4"},
                          Case{"%%41", "%%41"}, Case{"%e9%zz", "\xE9%zz"}})
        run(StrOps::DecodeNonPrintable, c);

    StrBuf out;
    // The third argument takes the place of the usual set instead of adding to it, which is why
    // "%40" is left alone below.
    StrOps::WildToStr(StrRef("a-b"), out, "-");
    EXPECT_STREQ(out.Text(), "a%2Db");
    StrOps::StrToWild(StrRef("a%2Db%40"), out, "-");
    EXPECT_STREQ(out.Text(), "a-b%40");

    // Each control byte, NUL and 0x7F included, becomes one underscore, so the length stays the
    // same. Bytes from 0x80 up are kept.
    StrOps::MaskNonPrintable(StrRef("a\tb\0\x7F\xE9", 6), out);
    EXPECT_EQ(std::string(out.Text(), out.Length()), "a_b__\xE9");

    // With both switches off only control bytes are escaped. The percent switch adds the percent
    // sign itself, and the all switch escapes everything but letters and digits.
    struct Enc
    {
        const char *in;
        int percent, all;
        const char *out;
    } encs[] = {
        {"a b%", 1, 0, "a b%25"},    {"a b%", 0, 1, "a%20b%25"}, {"a b%", 0, 0, "a b%"},
        {"\xE9\n", 0, 0, "\xE9%0A"}, {"\xE9", 0, 1, "%E9"},
    };
    for (const Enc &e : encs) {
        StrOps::EncodeNonPrintable(StrRef(e.in), out, e.percent, e.all);
        EXPECT_STREQ(out.Text(), e.out) << e.in;
    }
}

} // namespace
