// UTF-8 <-> UTF-16 (both byte orders) and UTF-32 over every Unicode scalar value, checked against
// Python's codecs, whole and streamed through small buffers; marks and surrogates.
#include "i18n/charsetcvtutf16.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>

#include "i18n/charsetcvt_helper.h"

namespace {

using Cvt = std::unique_ptr<CharSetCvt>;

// Encodes up to U+10FFFF without checking for surrogates, so some tests can feed it one value at a
// time and AllScalars has to filter. U+1F600 becomes F0 9F 98 80: 0x1F600 >> 18 is 0, and the next
// three groups of six bits are 0x1F, 0x18 and 0.
std::string Utf8Of(unsigned cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6);
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | cp >> 12);
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | cp >> 18);
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// Only this block counts as rejected. U+FFFE, U+FFFF and their like in the other planes stay in
// the sweep, so the readers must accept them.
bool Rejected(unsigned cp)
{
    return cp >= 0xFDD0 && cp <= 0xFDEF;
}

// Every scalar value but the non-characters that the readers reject, as UTF-8.
const std::string &AllScalars()
{
    // Built once, on the first call, and then shared by reference. The text begins with a NUL, so
    // it must be passed on with its size, and U+FEFF sits in the middle, where it is ordinary text
    // and not a mark.
    static std::string all = [] {
        std::string s;
        for (unsigned cp = 0; cp <= 0x10FFFF; cp++)
            if ((cp < 0xD800 || cp > 0xDFFF) && !Rejected(cp))
                s += Utf8Of(cp);
        return s;
    }();
    return all;
}

// Converts through Cvt with input and output cut into random small pieces, as a file layer does.
std::string Streamed(CharSetCvt *cvt, const std::string &in, std::mt19937 &rng)
{
    std::string out;
    char buf[64];
    const char *s = in.data(), *se = in.data() + in.size();
    while (s < se) {
        // A piece is 1 to 40 bytes and often ends inside a character. The converter then leaves
        // the cursor at that character's start, and the next round offers it again with a new
        // random length.
        const char *chunkEnd = s + std::min<long>(se - s, 1 + rng() % 40);
        // Room for 1 to 64 bytes, so a character may also fail to fit the output and has to wait
        // for a larger round.
        char *t = buf, *te = buf + 1 + rng() % sizeof buf;
        const char *was = s;
        // A piece that ends inside a character may leave an error behind. It is expected here and
        // must not carry over into the next round; only NOMAPPING counts as a failure.
        cvt->ResetErr();
        cvt->Cvt(&s, chunkEnd, &t, te);
        EXPECT_NE(cvt->LastErr(), CharSetCvt::NOMAPPING);
        out.append(buf, t - buf);
        // A round without progress is normal when the piece or the room was too small. It is final
        // only if all the remaining input was offered with more than 8 bytes of room, which is
        // ample for one character in these encodings.
        if (s == was && t == buf && chunkEnd == se && te - buf > 8)
            break; // no progress with room and all input: a cut character, reported by the caller
    }
    EXPECT_EQ(s, se);
    return out;
}

struct Form
{
    int cs;
    const char *codec;
};

const Form forms[] = {
    {CharSetApi::UTF_16_LE, "utf-16-le"},
    {CharSetApi::UTF_16_BE, "utf-16-be"},
    {CharSetApi::UTF_32_LE, "utf-32-le"},
    {CharSetApi::UTF_32_BE, "utf-32-be"},
};

TEST(CharSetCvtUTF16, EveryScalarValueRoundTrips)
{
    const std::string &utf8 = AllScalars();
    // The fixed seed makes the sequence of cuts the same in each run, so a failure can be
    // repeated.
    std::mt19937 rng(1);
    for (const Form &f : forms) {
        SCOPED_TRACE(f.codec);
        std::string want =
            RunPython(std::string("import sys\nsys.stdout.buffer.write("
                                  "sys.stdin.buffer.read().decode('utf-8').encode('") +
                          f.codec + "'))\n",
                      utf8);
        Cvt to(CharSetCvt::FindCvt(CharSetApi::UTF_8, f.cs));
        Cvt from(CharSetCvt::FindCvt(f.cs, CharSetApi::UTF_8));
        ASSERT_TRUE(to && from);

        // The output is full of zero bytes, so its size comes only from len. The buffer belongs to
        // the caller and is freed with delete[].
        int len = 0;
        char *whole = to->CvtBuffer(utf8.data(), int(utf8.size()), &len);
        ASSERT_NE(whole, nullptr);
        // The texts run to megabytes, so only the result of the comparison goes to the failure
        // message.
        EXPECT_TRUE(std::string(whole, len) == want);
        delete[] whole;

        std::string encoded = Streamed(to.get(), utf8, rng);
        EXPECT_TRUE(encoded == want);
        EXPECT_TRUE(Convert(from.get(), want) == utf8);
        EXPECT_TRUE(Streamed(from.get(), want, rng) == utf8);
    }
}

TEST(CharSetCvtUTF16, NonCharactersRejectedByReaders)
{
    for (const Form &f : forms) {
        Cvt to(CharSetCvt::FindCvt(CharSetApi::UTF_8, f.cs));
        Cvt from(CharSetCvt::FindCvt(f.cs, CharSetApi::UTF_8));
        // The two ends of the rejected block. Writing them succeeds and only reading them back
        // fails, so the encoded form must be made first.
        for (unsigned cp : {0xFDD0u, 0xFDEFu}) {
            std::string enc = Convert(to.get(), "A" + Utf8Of(cp));
            ASSERT_NE(enc, "<null>");
            int err = 0;
            EXPECT_EQ(Convert(from.get(), enc, &err), "<null>");
            EXPECT_EQ(err, CharSetCvt::NOMAPPING);
        }
    }
}

// UTF-8 that is not the shortest form of a scalar value never converts.
TEST(CharSetCvtUTF16, IllFormedUtf8IsInvalid)
{
    // Overlong forms come first, then surrogates, values above U+10FFFF, stray trail bytes and
    // leads with a wrong trail. E0 9F BF would decode to U+07FF, which fits in two bytes, and F4
    // 90 80 80 to U+110000, one past the last code point.
    const char *bad[] = {"\xC0\xAF",
                         "\xC0\x80",
                         "\xC1\xBF",
                         "\xE0\x80\xAF",
                         "\xE0\x9F\xBF",
                         "\xED\xA0\x80",
                         "\xED\xBF\xBF",
                         "\xF0\x80\x80\xAF",
                         "\xF0\x8F\xBF\xBF",
                         "\xF4\x90\x80\x80",
                         "\xF5\x80\x80\x80",
                         "\xF8\x88\x80\x80\x80",
                         "\x80",
                         "\xBF",
                         "\xC3\x28",
                         "\xE2\x82\x28",
                         "\xFF"};
    for (const Form &f : forms) {
        Cvt to(CharSetCvt::FindCvt(CharSetApi::UTF_8, f.cs));
        for (const char *b : bad) {
            int err = 0;
            // The text after the bad bytes keeps them from looking like a character cut by the end
            // of the input.
            EXPECT_EQ(Convert(to.get(), std::string("x") + b + "yz", &err), "<null>")
                << f.cs << " " << testing::PrintToString(std::string(b));
            EXPECT_EQ(err, CharSetCvt::NOMAPPING);
        }
    }
}

TEST(CharSetCvtUTF16, MarksAndSurrogates)
{
    Cvt w(CharSetCvt::FindCvt(CharSetApi::UTF_8, CharSetApi::UTF_16));
    // Without IgnoreBOM no mark is written, and the units come out low byte first.
    EXPECT_EQ(Convert(w.get(), "A"), std::string("A\0", 2));
    // On a writer this call asks for a mark at the start of the next text.
    w->IgnoreBOM();
    EXPECT_EQ(Convert(w.get(), "A"), std::string("\xFF\xFE"
                                                 "A\0",
                                                 4));
    EXPECT_EQ(Convert(w.get(), "B"), std::string("B\0", 2)); // one mark per text

    // A leading U+FEFF is dropped from the text; a later one is kept.
    w->IgnoreBOM();
    // The FF FE at the front is the writer's own mark, standing in for the dropped one. The last
    // two bytes are the later U+FEFF, converted as text.
    EXPECT_EQ(Convert(w.get(), "\xEF\xBB\xBF"
                               "A\xEF\xBB\xBF"),
              std::string("\xFF\xFE"
                          "A\0\xFF\xFE",
                          6));

    Cvt be(CharSetCvt::FindCvt(CharSetApi::UTF_8, CharSetApi::UTF_32_BE_BOM));
    be->IgnoreBOM();
    EXPECT_EQ(Convert(be.get(), "A"), std::string("\0\0\xFE\xFF\0\0\0A", 8));

    Cvt r(CharSetCvt::FindCvt(CharSetApi::UTF_16, CharSetApi::UTF_8));
    r->IgnoreBOM();
    // The mark FE FF switches the reader to high byte first and is not passed on.
    EXPECT_EQ(Convert(r.get(), std::string("\xFE\xFF\0A", 4)), "A");
    EXPECT_EQ(Convert(r.get(), std::string("\0B", 2)), "B"); // the order stays switched
    // Looking for a mark is armed again, so FF FE can switch the order back. Without this call it
    // would be read in the current order as U+FFFE.
    r->IgnoreBOM();
    EXPECT_EQ(Convert(r.get(), std::string("\xFF\xFE"
                                           "C\0",
                                           4)),
              "C");

    Cvt r32(CharSetCvt::FindCvt(CharSetApi::UTF_32, CharSetApi::UTF_8));
    r32->IgnoreBOM();
    EXPECT_EQ(Convert(r32.get(), std::string("\0\0\xFE\xFF\0\0\0A", 8)), "A");

    Cvt le(CharSetCvt::FindCvt(CharSetApi::UTF_8, CharSetApi::UTF_16_LE));
    // 0x1F600 less 0x10000 is 0xF600. Its top ten bits are 0x3D, giving D83D, and its low ten are
    // 0x200, giving DE00; each is stored low byte first.
    EXPECT_EQ(Convert(le.get(), "\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));
    Cvt lr(le->ReverseCvt());
    EXPECT_EQ(Convert(lr.get(), std::string("\x3D\xD8\x00\xDE", 4)), "\xF0\x9F\x98\x80");

    // A high surrogate followed by a letter is invalid, but one at the end of the input is only
    // incomplete, as is half a unit. A low surrogate with nothing before it is invalid at once.
    // The units hold zero bytes, hence the explicit lengths.
    struct Bad
    {
        std::string units;
        int err;
    } cases[] = {
        {std::string("\x00\xD8"
                     "A\0",
                     4),
         CharSetCvt::NOMAPPING},
        {std::string("\x00\xD8", 2), CharSetCvt::PARTIALCHAR},
        {std::string("\x00\xDC", 2), CharSetCvt::NOMAPPING},
        {std::string("A", 1), CharSetCvt::PARTIALCHAR},
    };
    for (const Bad &b : cases) {
        // Cvt is called directly because the test needs to see where the source cursor stops. The
        // caller relies on that to offer a cut unit again with more input.
        const char *s = b.units.data();
        char out[16], *t = out;
        // One converter serves all the cases, so the error of the previous one has to be cleared.
        lr->ResetErr();
        lr->Cvt(&s, s + b.units.size(), &t, out + sizeof out);
        EXPECT_EQ(lr->LastErr(), b.err);
        EXPECT_EQ(s, b.units.data()); // the cursor stays at the unit
    }

    Cvt r32le(CharSetCvt::FindCvt(CharSetApi::UTF_32_LE, CharSetApi::UTF_8));
    // Each literal holds exactly four bytes, zeros included: U+D800, 0x110000 and 0xFFFFFFFF, read
    // low byte first.
    for (const char *u : {"\x00\xD8\x00\x00", "\x00\x00\x11\x00", "\xFF\xFF\xFF\xFF"}) {
        int err = 0;
        EXPECT_EQ(Convert(r32le.get(), std::string(u, 4), &err), "<null>");
        EXPECT_EQ(err, CharSetCvt::NOMAPPING);
    }
}

TEST(CharSetCvtUTF16, CountsLines)
{
    Cvt c(CharSetCvt::FindCvt(CharSetApi::UTF_8, CharSetApi::UTF_16_NOBOM));
    // Lines count from 1, so two newlines give 3. The character count restarts after each newline
    // and counts characters: the last line has four bytes but three characters.
    Convert(c.get(), "ab\ncd\n\xC3\xA9xy");
    EXPECT_EQ(c->LineCnt(), 3);
    EXPECT_EQ(c->CharCnt(), 3);
    c->ResetCnt();
    EXPECT_EQ(c->LineCnt(), 1);
    EXPECT_EQ(c->CharCnt(), 0);
}

} // namespace
