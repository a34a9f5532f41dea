// The single-byte converters against Python's codecs on all 256 bytes, both directions, and every
// code point of the Basic Multilingual Plane that a charset cannot hold.
#include "i18n/charsetcvtsimple.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/hermetic.h"
#include "i18n/charsetcvt_helper.h"

namespace {

using Cvt = std::unique_ptr<CharSetCvt>;

struct Charset
{
    int cs;
    const char *codec;
    // Bytes from 0x80 up to this value must fail to convert even where the Python codec decodes
    // them. For iso8859_15 the codec gives U+0085 for byte 0x85, but 0x85 is below 0xA0, so the
    // test expects no mapping.
    int firstByte; // bytes 0x80 up to it are not characters of the charset
};

const Charset charsets[] = {
    {CharSetApi::ISO8859_1, "latin-1", 0x80},     {CharSetApi::WIN_US_OEM, "cp437", 0x80},
    {CharSetApi::MACOS_ROMAN, "mac_roman", 0x80}, {CharSetApi::ISO8859_15, "iso8859_15", 0xA0},
    {CharSetApi::ISO8859_5, "iso8859_5", 0xA0},   {CharSetApi::KOI8_R, "koi8_r", 0x80},
    {CharSetApi::WIN_CP_1251, "cp1251", 0x80},    {CharSetApi::WIN_US_ANSI, "cp1252", 0x80},
    {CharSetApi::CP850, "cp850", 0x80},           {CharSetApi::CP858, "cp858", 0x80},
    {CharSetApi::CP1253, "cp1253", 0x80},         {CharSetApi::ISO8859_7, "iso8859_7", 0xA0},
    {CharSetApi::CP737, "cp737", 0x80},           {CharSetApi::CP1250, "cp1250", 0x80},
    {CharSetApi::CP852, "cp852", 0x80},           {CharSetApi::ISO8859_2, "iso8859_2", 0xA0},
};

// Python's code point of each byte, -1 where the codec leaves it undefined.
std::vector<int> PythonTable(const char *codec)
{
    // The script prints exactly one number per byte, in byte order, so the position in the output
    // is the byte value. Printing -1 for an undefined byte keeps the later entries aligned.
    std::string out = RunPython(std::string("for b in range(256):\n"
                                            "    try: print(ord(bytes([b]).decode('") +
                                codec + "')))\n    except UnicodeDecodeError: print(-1)\n");
    std::istringstream in(out);
    std::vector<int> t;
    int v;
    // Reading ends at the first thing that is not a number, so a script that fails gives a short
    // table, which the caller's size check catches.
    while (in >> v)
        t.push_back(v);
    return t;
}

// Covers the Basic Multilingual Plane only: everything from 0x800 up takes three bytes. U+20AC
// gives 0xE0|2, 0x80|2, 0x80|0x2C, that is E2 82 AC. Surrogates are encoded without complaint, so
// callers must leave them out.
std::string Utf8Of(unsigned cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6);
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | cp >> 12);
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

TEST(CharSetCvtSimple, AllBytesAgreeWithPython)
{
    for (const Charset &c : charsets) {
        SCOPED_TRACE(c.codec);
        std::vector<int> table = PythonTable(c.codec);
        ASSERT_EQ(table.size(), 256u);
        Cvt to(CharSetCvt::FindCvt(c.cs, CharSetApi::UTF_8));
        Cvt from(CharSetCvt::FindCvt(CharSetApi::UTF_8, c.cs));
        ASSERT_TRUE(to && from);
        // Marks the code points that some byte of this charset stands for. The sweep below expects
        // every unmarked one to be refused.
        std::vector<bool> held(0x10000);
        for (int b = 0; b < 256; b++) {
            int cp = b >= 0x80 && b < c.firstByte ? -1 : table[b];
            int err = 0;
            // The explicit length of one lets byte 0 through as a real character instead of an
            // empty string.
            std::string got = Convert(to.get(), std::string(1, char(b)), &err);
            if (cp < 0) {
                EXPECT_EQ(got, "<null>") << b;
                EXPECT_EQ(err, CharSetCvt::NOMAPPING);
                continue;
            }
            held[cp] = true;
            EXPECT_EQ(got, Utf8Of(cp)) << b;
            EXPECT_EQ(Convert(from.get(), Utf8Of(cp)), std::string(1, char(b))) << b;
        }
        // Everything else in the BMP (surrogates aside) is not a character of the charset.
        for (unsigned cp = 0x80; cp < 0x10000; cp++) {
            // Utf8Of would turn a surrogate into ill-formed UTF-8, which is a different failure
            // from a character the charset lacks.
            if (held[cp] || (cp >= 0xD800 && cp <= 0xDFFF))
                continue;
            int err = 0;
            // The leading "a" converts, so the failure has to discard output already made. ASSERT
            // ends the whole test at the first mismatch, since a broken table could otherwise
            // report tens of thousands of them.
            ASSERT_EQ(Convert(from.get(), "a" + Utf8Of(cp), &err), "<null>") << cp;
            ASSERT_EQ(err, CharSetCvt::NOMAPPING);
        }
        // U+1F600 takes four bytes in UTF-8, a length the sweep above never produces.
        EXPECT_EQ(Convert(from.get(), "\xF0\x9F\x98\x80"), "<null>");
    }
}

TEST(CharSetCvtSimple, LeadingMarkAndIllFormedInput)
{
    for (const Charset &c : charsets) {
        Cvt from(CharSetCvt::FindCvt(CharSetApi::UTF_8, c.cs));
        // Arms the skipping of one leading mark, so it must come before the first conversion.
        from->IgnoreBOM();
        EXPECT_EQ(Convert(from.get(), "\xEF\xBB\xBF"
                                      "ab"),
                  "ab");
        EXPECT_EQ(Convert(from.get(), "a\xEF\xBB\xBF"), "<null>"); // only at the start of a text
        // Overlong forms of "/" and NUL, a trail byte and C2 with a non-trail byte.
        for (const char *bad :
             {"\xC0\xAF", "\xE0\x80\xAF", "\xC0\x80", "\x80", "\xC2/", "\xED\xA0\x80"}) {
            // The "x" that follows keeps each bad sequence away from the end of the input, so the
            // expected error is an invalid character and not a cut one.
            int err = 0;
            EXPECT_EQ(Convert(from.get(), std::string(bad) + "x", &err), "<null>");
            EXPECT_EQ(err, CharSetCvt::NOMAPPING);
        }
        int err = 0;
        // C3 is a valid lead byte whose trail byte has not arrived, which is reported differently
        // from an invalid sequence.
        EXPECT_EQ(Convert(from.get(), "ab\xC3", &err), "<null>");
        EXPECT_EQ(err, CharSetCvt::PARTIALCHAR);
    }
}

TEST(CharSetCvtSimple, Cp1252Extended)
{
    // The first five bytes are the ones cp1252 leaves undefined. This variant maps them to
    // Cyrillic letters, 0x81 to U+0403 for example, while 0x80 is still the euro sign.
    Cvt x(CharSetCvtSimpletoUTF8::NewCP1252x());
    EXPECT_EQ(Convert(x.get(), "\x81\x8D\x8F\x90\x9D\x80"),
              "\xD0\x83\xD0\x8C\xD0\x8F\xD1\x92\xD1\x9C\xE2\x82\xAC");
    // The reverse converter is a separate object that the test owns, and it must carry the same
    // extra mappings: U+0452 goes back to 0x90.
    Cvt back(x->ReverseCvt());
    EXPECT_EQ(Convert(back.get(), "\xD1\x92\xE2\x82\xAC"), "\x90\x80");
}

} // namespace

namespace {

// A file that cannot be opened reads as an empty string, with no other sign of failure.
std::string ReadAll(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

// The committed tables are what the generator writes today.
TEST(CharSetCvtSimple, TablesMatchTheirGenerator)
{
    std::string dir = zvtest::MakeTempDir("gen");
    std::string cmd = "mkdir -p " + dir +
                      "/i18n && /usr/bin/python3 " ZV_SOURCE_DIR "/tools/gen_charset_tables.py " +
                      dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string made = ReadAll(dir + "/i18n/simplecharsettables.cc");
    // Without this check two unreadable files would compare equal, both being empty.
    EXPECT_FALSE(made.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both tables in full.
    EXPECT_TRUE(made == ReadAll(ZV_SOURCE_DIR "/i18n/simplecharsettables.cc"));
}

} // namespace
