// The double-byte converters against glibc's iconv over every character of each charset, their
// own tables round-tripped, the computed user-defined areas, and the edges of reading and writing.
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/hermetic.h"
#include "i18n/charsetcvt_helper.h"
#include "i18n/charsetcvtcp.h"
#include "i18n/charsetcvteucjp.h"
#include "i18n/charsetcvtshiftjis.h"
#include "i18n/charstep.h"

namespace {

using Cvt = std::unique_ptr<CharSetCvt>;
using C = CharSetApi;

// Encodes one code point as UTF-8, for values up to U+FFFF, as there is no four-byte form here.
// For U+3042 the top four bits give E3, the middle six give 81 and the low six give 82.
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

// Takes the digits two at a time, so "82a0" becomes the bytes 82 A0. An odd digit at the end is
// dropped.
std::string Unhex(const std::string &hex)
{
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

// What is expected of one charset. The layout is pasted into a Python program as an expression, so
// it must evaluate to a list of bytes objects. The two pair counts are the sizes of the reader's
// and the writer's tables; they differ where the two directions don't map one to one.
struct Charset
{
    int cs;
    const char *iconvName;
    const char *layout; // the byte sequences the reader takes, as Python ranges
    int pairsToUnicode, pairsFromUnicode;
    std::set<unsigned> oneWay; // written, but read back as another character
};

// OwnTablesRoundTrip pairs this list with its own counts by position, so the order here and there
// must stay the same.
const Charset charsets[] = {
    {C::SHIFTJIS,
     "CP932",
     "[bytes([l, t]) for l in [*range(0x81, 0xA0), *range(0xE0, 0xFD)] for t in range(0x40, 0xFD)]"
     " + [bytes([b]) for b in range(0xA1, 0xE0)]",
     7887,
     7497,
     // The code page's odd single bytes 80, A0 and FD-FF are lead bytes to the reader.
     {0xA2, 0xA3, 0xA5, 0xAC, 0x2016, 0x203E, 0x2212, 0x301C, 0x80, 0xF8F0, 0xF8F1, 0xF8F2,
      0xF8F3}},
    {C::EUCJP,
     "EUC-JP-MS",
     "[bytes([l, t]) for l in range(0xA1, 0xFF) for t in range(0xA1, 0xFF)]"
     " + [bytes([0x8E, t]) for t in range(0xA1, 0xE0)]"
     " + [bytes([0x8F, l, t]) for l in range(0xA1, 0xFF) for t in range(0xA1, 0xFF)]",
     13292,
     13278,
     {0xA2, 0xA3, 0xA5, 0xA6, 0xAC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C}},
    {C::CP949,
     "CP949",
     "[bytes([l, t]) for l in range(0x81, 0xFE) if l != 0xC9 for t in range(0x40, 0x100)]",
     17048,
     17048,
     {}},
    {C::CP936,
     "CP936",
     "[bytes([l, t]) for l in range(0x81, 0xFF) for t in range(0x40, 0x100)] + [b'\\x80']",
     21792,
     21792,
     {}},
    {C::CP950,
     "CP950",
     "[bytes([l, t]) for l in [*range(0xA1, 0xC7), *range(0xC9, 0xFA)] for t in range(0x40, "
     "0x100)]",
     13503,
     13493,
     {}},
};

// One character as iconv reads it. Some characters have more than one byte sequence; those that
// iconv reads but doesn't write aren't canonical, and the test leaves them out when it checks the
// writing direction.
struct OracleChar
{
    std::string bytes;
    unsigned cp;
    bool canonical; // iconv writes the character as these bytes
};

// Every byte sequence of the layout that iconv reads as one character.
std::vector<OracleChar> Oracle(const Charset &c)
{
    // The program borrows the glibc decoder and encoder of the table generator and prints one line
    // for each sequence that decodes: the bytes in hex, the code point in decimal, and 1 if
    // encoding gives the same bytes back. For 82 A0 in CP932 that is "82a0 12354 1".
    std::string out = RunPython(std::string("import sys\nsys.path.insert(0, '" ZV_SOURCE_DIR
                                            "/tools')\nimport gen_cjk_tables as g\n"
                                            "dec, enc = g.glibc_decoder('") +
                                c.iconvName + "'), g.glibc_encoder('" + c.iconvName +
                                "')\nfor raw in " + c.layout +
                                ":\n    cp = dec(raw)\n    if cp is not None:\n"
                                "        print(raw.hex(), cp, int(enc(cp) == raw))\n");
    std::istringstream in(out);
    std::vector<OracleChar> chars;
    std::string hex;
    unsigned cp;
    int canonical;
    // Reading stops at the end of the output or at the first line that doesn't fit the format, so
    // broken output gives a short list and not an error. The caller checks the size for that
    // reason.
    while (in >> hex >> cp >> canonical)
        chars.push_back({Unhex(hex), cp, canonical != 0});
    return chars;
}

// The private use area of the basic plane, U+E000 to U+F8FF.
bool Private(unsigned cp)
{
    return cp >= 0xE000 && cp < 0xF900;
}
// The part of the private area that Shift-JIS and EUC-JP compute and don't look up: 1880
// characters. Shift-JIS fills it with 10 lead bytes of 188 trail bytes each, EUC-JP with two
// blocks of 10 rows of 94.
bool UserDefined(unsigned cp)
{
    return cp >= 0xE000 && cp <= 0xE757;
}

TEST(CharSetCvtCJK, EveryCharacterAgreesWithIconv)
{
    for (const Charset &c : charsets) {
        SCOPED_TRACE(c.iconvName);
        Cvt toUtf8(CharSetCvt::FindCvt(c.cs, C::UTF_8));
        Cvt fromUtf8(CharSetCvt::FindCvt(C::UTF_8, c.cs));
        ASSERT_TRUE(toUtf8 && fromUtf8);
        std::vector<OracleChar> chars = Oracle(c);
        // Without this floor, an oracle that printed little or nothing would let the comparisons
        // below pass on empty strings.
        ASSERT_GT(chars.size(), 7000u);
        std::string in, want, written, writtenWant;
        int userDefined = 0;
        for (const OracleChar &o : chars) {
            // Big5's end-user rows are private use outside the computed area: not characters.
            if (Private(o.cp) && !UserDefined(o.cp)) {
                EXPECT_EQ(Convert(toUtf8.get(), o.bytes), "<null>");
                continue;
            }
            userDefined += UserDefined(o.cp);
            in += o.bytes;
            want += Utf8Of(o.cp);
            // Reading is checked for every sequence kept, writing just for the canonical ones: a
            // duplicate sequence would come back from the writer as the other bytes.
            if (o.canonical) {
                written += Utf8Of(o.cp);
                writtenWant += o.bytes;
            }
        }
        // The full area must turn up for the two Japanese charsets and nothing of it for the
        // others, which shows that the oracle really covered it.
        EXPECT_EQ(userDefined, c.cs == C::SHIFTJIS || c.cs == C::EUCJP ? 1880 : 0);
        // One pass over the whole repertoire each way; the first differing character is named.
        std::string got = Convert(toUtf8.get(), in), back = Convert(fromUtf8.get(), written);
        // Compared as a plain truth value, so that a failure doesn't print both texts, each
        // thousands of characters long.
        EXPECT_TRUE(got == want);
        EXPECT_TRUE(back == writtenWant);
        if (got != want || back != writtenWant) {
            // Runs when a whole-text comparison has failed. It reads each character on its own,
            // and the assertion prints the code point and ends the test, so the charsets after
            // this one aren't tried.
            for (const OracleChar &o : chars) {
                if (!Private(o.cp) || UserDefined(o.cp)) {
                    ASSERT_EQ(Convert(toUtf8.get(), o.bytes), Utf8Of(o.cp)) << o.cp;
                }
            }
        }
    }
}

// The writer's table, for every converter class.
const CharSetCvt::MapEnt *WriterTable(int cs)
{
    // Whatever isn't named falls through to the Cp950 table, so a charset added to the list above
    // needs its own case here.
    switch (cs) {
    case C::SHIFTJIS:
        return CharSetCvtUTF8toShiftJis::UCS2toShiftJis;
    case C::EUCJP:
        return CharSetCvtUTF8toEUCJP::UCS2toEUCJP;
    case C::CP949:
        return CharSetCvtUTF8toCp949::UCS2toCp949;
    case C::CP936:
        return CharSetCvtUTF8toCp936::UCS2toCp936;
    default:
        return CharSetCvtUTF8toCp950::UCS2toCp950;
    }
}

TEST(CharSetCvtCJK, OwnTablesRoundTrip)
{
    // The reader's count comes first, then the writer's, in the order of charsets. The second one
    // also bounds the walk through the writer's table below.
    const int counts[][2] = {
        {CharSetCvtShiftJistoUTF8::MapCount(), CharSetCvtUTF8toShiftJis::MapCount()},
        {CharSetCvtEUCJPtoUTF8::MapCount(), CharSetCvtUTF8toEUCJP::MapCount()},
        {CharSetCvtCp949toUTF8::MapCount(), CharSetCvtUTF8toCp949::MapCount()},
        {CharSetCvtCp936toUTF8::MapCount(), CharSetCvtUTF8toCp936::MapCount()},
        {CharSetCvtCp950toUTF8::MapCount(), CharSetCvtUTF8toCp950::MapCount()},
    };
    for (size_t n = 0; n < std::size(charsets); n++) {
        const Charset &c = charsets[n];
        SCOPED_TRACE(c.iconvName);
        EXPECT_EQ(counts[n][0], c.pairsToUnicode);
        EXPECT_EQ(counts[n][1], c.pairsFromUnicode);
        Cvt w(CharSetCvt::FindCvt(C::UTF_8, c.cs)), r(CharSetCvt::FindCvt(c.cs, C::UTF_8));
        const CharSetCvt::MapEnt *table = WriterTable(c.cs);
        std::set<unsigned> oneWay;
        for (int i = 0; i < counts[n][1]; i++) {
            if (i) {
                // Strictly ascending keys: the table is sorted and no code point appears twice.
                ASSERT_LT(table[i - 1].key, table[i].key);
            }
            unsigned cp = table[i].key;
            std::string bytes = Convert(w.get(), Utf8Of(cp));
            ASSERT_NE(bytes, "<null>") << cp;
            // Writes the character and reads it back. In Shift-JIS, U+301C is written as 81 60,
            // which reads as U+FF5E, so it counts as one-way.
            if (Convert(r.get(), bytes) != Utf8Of(cp))
                oneWay.insert(cp);
        }
        // Compares whole sets, so a character that newly fails to come back is caught, and so is
        // one that has begun to.
        EXPECT_EQ(oneWay, c.oneWay);
    }
}

// Whole-text conversions of the Part's examples and the edges of each charset.
TEST(CharSetCvtCJK, Cases)
{
    struct Case
    {
        int cs;
        bool toUtf8;
        std::string in, out; // out "<null>" when the conversion fails
        int err;
    };
    const int N = CharSetCvt::NONE, BAD = CharSetCvt::NOMAPPING, CUT = CharSetCvt::PARTIALCHAR;
    // The private-use cases show the computed areas. In Shift-JIS, U+E000 is F0 40 and U+E03F is
    // F0 80 and not F0 7F, as 7F is never a trail byte. In EUC-JP the first 940 characters take
    // two bytes, from F5 A1 to FE FE; the next, U+E3AC, starts again at 8F F5 A1. The EUC-JP
    // reader handles 7F like a lead byte: alone at the end it is a cut character, with a byte
    // after it a bad one.
    const Case cases[] = {
        {C::SHIFTJIS, true, "\x82\xA0", "\xE3\x81\x82", N},
        {C::SHIFTJIS, true, "a\x82", "<null>", CUT},
        {C::SHIFTJIS, true, "\x81\x5F\x81\x60\x87\x40\xFA\x40",
         "\xEF\xBC\xBC\xEF\xBD\x9E\xE2\x91\xA0\xE2\x85\xB0", N},
        {C::SHIFTJIS, true, "\xB1\x1F ~", "\xEF\xBD\xB1\x1F ~", N},
        {C::SHIFTJIS, true, "\x7F", "<null>", BAD},
        {C::SHIFTJIS, true, "\xF0\x7F", "<null>", BAD},
        {C::SHIFTJIS, true, "\x85\x40", "<null>", BAD},
        {C::SHIFTJIS, false, "\xEE\x80\x80\xEE\x80\xBF\xEE\x9D\x97", "\xF0\x40\xF0\x80\xF9\xFC", N},
        {C::SHIFTJIS, false, "\xC2\xA5\xE2\x80\xBE\xE3\x80\x9C", "\x5C\x7E\x81\x60", N},
        {C::SHIFTJIS, false, "\xEE\x9D\x98", "<null>", BAD}, // U+E758, past the area
        {C::SHIFTJIS, false, "\xF0\x9F\x98\x80", "<null>", BAD},
        {C::SHIFTJIS, false, "\xEF\xBB\xBF", "<null>", BAD}, // a mark without IgnoreBOM
        {C::EUCJP, true, "\x8E\xB1", "\xEF\xBD\xB1", N},
        {C::EUCJP, true, "\xA1\xC0\xA1\xC1\xA1\xEF", "\xEF\xBC\xBC\xEF\xBD\x9E\xEF\xBF\xA5", N},
        {C::EUCJP, true, "Line one", "Line one", N}, // a single byte first in the buffer
        {C::EUCJP, true, "A\x7F", "<null>", CUT},
        {C::EUCJP, true,
         "A\x7F"
         "B",
         "<null>", BAD},
        {C::EUCJP, true, "\x8E\x41", "<null>", BAD}, // not a katakana after 8E
        {C::EUCJP, true, "\x8F\x41\x41", "<null>", BAD},
        {C::EUCJP, true, "\x8F\xA1", "<null>", CUT},
        {C::EUCJP, true, "\xF5\xA1\x8F\xF5\xA1\xFE\xFE\x8F\xFE\xFE",
         "\xEE\x80\x80\xEE\x8E\xAC\xEE\x8E\xAB\xEE\x9D\x97", N},
        {C::EUCJP, false, "\xEE\x80\x80\xEE\x8E\xAC\xEE\x9D\x97",
         "\xF5\xA1\x8F\xF5\xA1\x8F\xFE\xFE", N},
        {C::EUCJP, false, "\x7F", "<null>", BAD},
        {C::EUCJP, false, "\xEF\xBD\xB1\xEF\xBC\xBC", "\x8E\xB1\xA1\xC0", N},
        {C::EUCJP, false, "\xC2\xA6", "\x8F\xA2\xC3", N},
        {C::CP936, true, "\x80", "\xE2\x82\xAC", N},
        {C::CP936, true, "\xA1\xA4", "\xC2\xB7", N},
        {C::CP936, false, "\xE2\x82\xAC", "\x80", N},
        {C::CP949, true, "\x81\x41", "\xEA\xB0\x82", N},
        {C::CP949, true, "\xC9\xA1", "<null>", BAD},
        {C::CP949, true, "\xB0", "<null>", CUT},
        {C::CP950, true, "\xA1\x45\xF9\xFE", "\xE2\x80\xA7\xE2\x96\x93", N},
        {C::CP950, true, "\xFA\x40", "<null>", BAD},
        {C::CP950, false, "\xEE\x80\x80", "<null>", BAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        Cvt cvt(c.toUtf8 ? CharSetCvt::FindCvt(c.cs, C::UTF_8)
                         : CharSetCvt::FindCvt(C::UTF_8, c.cs));
        int err = -1;
        EXPECT_EQ(Convert(cvt.get(), c.in, &err), c.out);
        EXPECT_EQ(err, c.err);
    }
}

// Where each converter stops: the source cursor on the character, nothing of it written.
TEST(CharSetCvtCJK, StopsAtTheCharacter)
{
    // The output space in bytes is "room"; "consumed" and "written" are how far the two cursors
    // must have moved when Cvt returns.
    struct Stop
    {
        int from, to;
        std::string in;
        int room, consumed, written, err;
    };
    // PARTIALCHAR also stands for lack of space. With room for 3, "a" takes one byte and the two
    // left can't hold the three of U+3042, so nothing of it is written and the source stays on its
    // first byte. A caller can then go on from both cursors with more input or more room.
    const Stop stops[] = {
        {C::SHIFTJIS, C::UTF_8, "ab\x82", 16, 2, 2, CharSetCvt::PARTIALCHAR},
        {C::SHIFTJIS, C::UTF_8, "a\x85\x40", 16, 1, 1, CharSetCvt::NOMAPPING},
        {C::SHIFTJIS, C::UTF_8, "a\x82\xA0", 3, 1, 1, CharSetCvt::PARTIALCHAR},
        {C::UTF_8, C::SHIFTJIS, "a\xE3\x81\x82", 2, 1, 1, CharSetCvt::PARTIALCHAR},
        {C::UTF_8, C::SHIFTJIS, "a\xE3\x81", 16, 1, 1, CharSetCvt::PARTIALCHAR},
        {C::UTF_8, C::EUCJP, "a\xC2\xA6", 3, 1, 1, CharSetCvt::PARTIALCHAR},
        {C::UTF_8, C::EUCJP, "a\x7F", 16, 1, 1, CharSetCvt::NOMAPPING},
        {C::EUCJP, C::UTF_8,
         "a\x7F"
         "b",
         16, 1, 1, CharSetCvt::NOMAPPING},
        {C::CP950, C::UTF_8, "a\xC7\x40", 16, 1, 1, CharSetCvt::NOMAPPING},
        {C::UTF_8, C::CP949, "a\xF0\x9F\x98\x80", 16, 1, 1, CharSetCvt::NOMAPPING},
    };
    for (const Stop &s : stops) {
        SCOPED_TRACE(testing::PrintToString(s.in));
        Cvt cvt(CharSetCvt::FindCvt(s.from, s.to));
        // Must be at least as large as the largest room above, since the end passed to Cvt is
        // computed from room.
        char buf[16];
        const char *src = s.in.data();
        char *t = buf;
        cvt->Cvt(&src, s.in.data() + s.in.size(), &t, buf + s.room);
        EXPECT_EQ(src - s.in.data(), s.consumed);
        EXPECT_EQ(t - buf, s.written);
        EXPECT_EQ(cvt->LastErr(), s.err);
    }
}

TEST(CharSetCvtCJK, MarkCountsStepsAndSiblings)
{
    for (int cs : {C::SHIFTJIS, C::EUCJP, C::CP949, C::CP936, C::CP950}) {
        SCOPED_TRACE(cs);
        Cvt w(CharSetCvt::FindCvt(C::UTF_8, cs)), r(CharSetCvt::FindCvt(cs, C::UTF_8));
        // Makes the writer swallow a mark at the start of the next text; these charsets have no
        // mark of their own to write.
        w->IgnoreBOM();
        EXPECT_EQ(Convert(w.get(), "\xEF\xBB\xBFy\nz"), "y\nz");
        EXPECT_EQ(w->LineCnt(), 2);
        // Characters are counted from the last newline, so just the "z" is left.
        EXPECT_EQ(w->CharCnt(), 1);
        EXPECT_EQ(Convert(w.get(), "y\xEF\xBB\xBF"), "<null>"); // only at the start
        // Each direction's siblings: the reverse of the reverse converts like the original.
        Cvt clone(r->Clone()), rev(r->ReverseCvt()), revrev(rev->ReverseCvt());
        // U+4E00 has a code in all five charsets. This also shows that the writer works again
        // after the failure just above. The bytes are then used as the reader's input.
        std::string sample = Convert(w.get(), "a\xE4\xB8\x80");
        ASSERT_NE(sample, "<null>");
        EXPECT_EQ(Convert(clone.get(), sample), "a\xE4\xB8\x80");
        EXPECT_EQ(Convert(revrev.get(), sample), "a\xE4\xB8\x80");
        EXPECT_EQ(Convert(rev.get(), "a\xE4\xB8\x80"), sample);
        // The reader's stepper moves over the double-byte character in one step.
        std::string text = sample;
        std::unique_ptr<CharStep> step(r->FromCharStep(text.data()));
        step->SetEnd(text.data() + text.size());
        // Next returns the new position: one byte on after "a", then straight to the end, past
        // both bytes of the second character.
        EXPECT_EQ(step->Next(), text.data() + 1);
        EXPECT_EQ(step->Next(), text.data() + text.size());
    }
    CharSetCvtCp949toUTF8 k;
    CharSetCvtCp936toUTF8 g;
    CharSetCvtCp950toUTF8 b;
    // Lead bytes at the edges of each code page, in the order CP949, CP936, CP950. C9 is a gap in
    // CP949 alone and C7 in CP950 alone. 80 leads nowhere, although CP936 has it as the
    // single-byte euro sign.
    const struct
    {
        int byte;
        bool cp949, cp936, cp950;
    } leads[] = {{0x80, 0, 0, 0}, {0x81, 1, 1, 0}, {0xA0, 1, 1, 0}, {0xA1, 1, 1, 1},
                 {0xC6, 1, 1, 1}, {0xC7, 1, 1, 0}, {0xC9, 0, 1, 1}, {0xF9, 1, 1, 1},
                 {0xFA, 1, 1, 0}, {0xFD, 1, 1, 0}, {0xFE, 0, 1, 0}, {0xFF, 0, 0, 0}};
    for (auto l : leads) {
        EXPECT_EQ(k.isDoubleByte(l.byte), l.cp949) << l.byte;
        EXPECT_EQ(g.isDoubleByte(l.byte), l.cp936) << l.byte;
        EXPECT_EQ(b.isDoubleByte(l.byte), l.cp950) << l.byte;
    }
}

// The committed tables are what the generator writes today.
TEST(CharSetCvtCJK, TablesAreGenerated)
{
    // The generators write into an i18n folder below the one they are given, so it is made first.
    // The commands are joined with &&, so a failure of any one of them fails the assertion. The
    // source tree itself is left untouched.
    std::string dir = zvtest::MakeTempDir("cjkgen");
    std::string cmd = "mkdir -p " + dir +
                      "/i18n && /usr/bin/python3 " ZV_SOURCE_DIR "/tools/gen_cjk_tables.py " + dir +
                      " >/dev/null && /usr/bin/python3 " ZV_SOURCE_DIR "/tools/gen_casefold.py " +
                      dir + " >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (const char *name : {"cjktable_shiftjis", "cjktable_eucjp", "cjktable_cp949",
                             "cjktable_cp936", "cjktable_cp950", "casefoldtables"}) {
        // cmp -s prints nothing and returns 0 for files that are equal byte for byte. An edit made
        // by hand in a table file therefore fails here; a change has to be made in the generator
        // and its output committed.
        std::string diff = std::string("cmp -s ") + dir + "/i18n/" + name +
                           ".cc " ZV_SOURCE_DIR "/i18n/" + name + ".cc";
        EXPECT_EQ(system(diff.c_str()), 0) << name;
    }
}

} // namespace
