// The converter factory and cache, the buffer-level conversions (growth, substitution, failure)
// and the UTF-8 to UTF-8 converters.
#include "i18n/charsetcvt.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "i18n/charsetcvt_helper.h"
#include "i18n/charsetcvtcache.h"
#include "i18n/charsetcvtsimple.h"
#include "i18n/charsetcvtutf16.h"
#include "i18n/charsetcvtutf8utf8.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"

namespace {

using Cvt = std::unique_ptr<CharSetCvt>;

// The class a converter was made as.
const std::type_info &Kind(const Cvt &cvt)
{
    // typeid of a reference to a polymorphic class gives the class of the object itself; typeid of
    // the pointer would give just the pointer's declared type.
    const CharSetCvt &made = *cvt;
    return typeid(made);
}

using C = CharSetApi;

TEST(CharSetCvt, FindCvtChoosesByCharset)
{
    // "from" is the class expected for converting UTF-8 into the other charset, "to" the class for
    // the way back. Unchecked UTF-8 gets the plain base class both ways, but its variant with a
    // mark gets the UTF-8 converter.
    struct Case
    {
        int other;
        const std::type_info &from, &to;
    } cases[] = {
        {C::UTF_8, typeid(CharSetCvtUTF8UTF8), typeid(CharSetCvtUTF8UTF8)},
        {C::UTF_8_BOM, typeid(CharSetCvtUTF8UTF8), typeid(CharSetCvtUTF8UTF8)},
        {C::UTF_8_UNCHECKED, typeid(CharSetCvt), typeid(CharSetCvt)},
        {C::UTF_8_UNCHECKED_BOM, typeid(CharSetCvtUTF8UTF8), typeid(CharSetCvtUTF8UTF8)},
        {C::UTF_16_NOBOM, typeid(CharSetCvtUTF816), typeid(CharSetCvtUTF168)},
        {C::UTF_16_BE_BOM, typeid(CharSetCvtUTF816), typeid(CharSetCvtUTF168)},
        {C::UTF_32_NOBOM, typeid(CharSetCvtUTF832), typeid(CharSetCvtUTF328)},
        {C::UTF_32, typeid(CharSetCvtUTF832), typeid(CharSetCvtUTF328)},
        {C::ISO8859_1, typeid(CharSetCvtUTF8to8859_1), typeid(CharSetCvt8859_1toUTF8)},
        {C::KOI8_R, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
        {C::ISO8859_2, typeid(CharSetCvtUTF8toSimple), typeid(CharSetCvtSimpletoUTF8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(C::Name(c.other));
        Cvt from(CharSetCvt::FindCvt(C::UTF_8, c.other)),
            to(CharSetCvt::FindCvt(c.other, C::UTF_8));
        ASSERT_TRUE(from && to);
        EXPECT_EQ(Kind(from), c.from);
        EXPECT_EQ(Kind(to), c.to);
        // Clone must keep the class, and ReverseCvt must give the class of the opposite direction.
        // Both hand over a new object, which the caller has to delete.
        Cvt clone(from->Clone()), reverse(from->ReverseCvt());
        EXPECT_EQ(Kind(clone), c.from);
        EXPECT_EQ(Kind(reverse), c.to);
    }
    // Null is the answer for a pair with no converter: two double-byte charsets without UTF-8 on
    // either side, NOCONV on either side, and numbers outside the table (38 is one past the last).
    EXPECT_EQ(CharSetCvt::FindCvt(C::SHIFTJIS, C::EUCJP), nullptr);
    EXPECT_EQ(CharSetCvt::FindCvt(C::NOCONV, C::UTF_8), nullptr);
    EXPECT_EQ(CharSetCvt::FindCvt(C::UTF_8, C::NOCONV), nullptr);
    EXPECT_EQ(CharSetCvt::FindCvt(C::UTF_8, 38), nullptr);
    EXPECT_EQ(CharSetCvt::FindCvt(-1, C::UTF_8), nullptr);

    // Every byte order and mark setting, as written.
    struct Order
    {
        int cs;
        const char *a; // "A" after IgnoreBOM
    } orders[] = {
        {C::UTF_16, "\xFF\xFE"
                    "A\0"},
        {C::UTF_16_LE, "A\0"},
        {C::UTF_16_BE, "\0A"},
        {C::UTF_16_LE_BOM, "\xFF\xFE"
                           "A\0"},
        {C::UTF_16_BE_BOM, "\xFE\xFF\0A"},
        {C::UTF_16_NOBOM, "A\0"},
    };
    for (const Order &o : orders) {
        Cvt w(CharSetCvt::FindCvt(C::UTF_8, o.cs));
        // Called before the text so that a charset with a mark writes it first; those without one
        // write just the character.
        w->IgnoreBOM();
        // The expected bytes contain NULs, so their length can't come from strlen. A text that
        // starts with FF or FE holds a two-byte mark and one unit, 4 bytes; the others hold one
        // unit, 2 bytes.
        int n = o.a[0] == '\xFF' || o.a[0] == '\xFE' ? 4 : 2;
        EXPECT_EQ(Convert(w.get(), "A"), std::string(o.a, n)) << C::Name(o.cs);
    }
}

TEST(CharSetCvt, BufferConversions)
{
    Cvt c(CharSetCvt::FindCvt(C::UTF_8, C::UTF_32_LE));
    int len = -1;
    // The buffer from CvtBuffer belongs to the caller and is freed with delete[]. Empty input
    // still yields a buffer, so a null result means failure and not "nothing to convert".
    char *empty = c->CvtBuffer("", 0, &len);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(empty[1], 0);
    delete[] empty;

    // Output four times the input: both grow until it fits, and end in two NULs.
    std::string text(1000, 'x');
    char *big = c->CvtBuffer(text.data(), int(text.size()), &len);
    ASSERT_NE(big, nullptr);
    // 1000 characters of four bytes each. The length leaves out the two closing NULs, found at
    // 4000 and 4001.
    EXPECT_EQ(len, 4000);
    EXPECT_EQ(big[4000], 0);
    EXPECT_EQ(big[4001], 0);
    delete[] big;
    const char *fast = c->FastCvt(text.data(), int(text.size()), &len);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(len, 4000);
    EXPECT_EQ(fast[4001], 0);

    // A mark written at the start survives the growth.
    Cvt m(CharSetCvt::FindCvt(C::UTF_8, C::UTF_32));
    m->IgnoreBOM();
    fast = m->FastCvt("ab", 2, &len);
    ASSERT_NE(fast, nullptr);
    // Four bytes of mark and two characters of four bytes make 12.
    EXPECT_EQ(std::string(fast, len), std::string("\xFF\xFE\0\0a\0\0\0b\0\0\0", 12));
    // The mark was used up by the conversion before, so it has to be asked for again: 4 bytes of
    // mark and three characters of 4 give the 16 below. The one newline makes the line count 2, as
    // counting starts at 1.
    m->IgnoreBOM();
    big = m->CvtBuffer("a\nb", 3, &len);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(m->LineCnt(), 2); // each line counted once
    delete[] big;

    // Input ending inside a character fails; so does an invalid character.
    Cvt s(CharSetCvt::FindCvt(C::UTF_8, C::UTF_16_NOBOM));
    // E2 opens a three-byte character and the input ends after its second byte, so more input
    // could complete it: PARTIALCHAR. A lone 80 can't begin a character whatever follows, so that
    // is NOMAPPING.
    EXPECT_EQ(s->FastCvt("ab\xE2\x82", 4), nullptr);
    EXPECT_EQ(s->LastErr(), CharSetCvt::PARTIALCHAR);
    EXPECT_EQ(s->CvtBuffer("ab\xE2\x82", 4, &len), nullptr);
    EXPECT_EQ(s->CvtBuffer("a\x80", 2, &len), nullptr);
    EXPECT_EQ(s->LastErr(), CharSetCvt::NOMAPPING);
}

TEST(CharSetCvt, QuestionMarks)
{
    // Literals are split after a hex escape because the "b" that follows would otherwise be read
    // as another hex digit. The euro sign exists in ISO 8859-15 as A4 but not in ISO 8859-1, where
    // each one becomes a "?". The invalid pair C0 AF gives a single "?", written in the target's
    // own unit size.
    struct Case
    {
        int cs;
        std::string in, out;
    } cases[] = {
        {C::ISO8859_1,
         "a\x80"
         "b",
         "a?b"},
        {C::ISO8859_1,
         "a\xFF"
         "b",
         "a?b"}, // 0xFF is never a UTF-8 lead byte
        {C::ISO8859_1, "\xE2\x82\xAC\xE2\x82\xAC", "??"},
        {C::ISO8859_15, "\xE2\x82\xAC\xC5\x81", "\xA4?"},
        {C::UTF_16_LE, "a\x80", std::string("a\0?\0", 4)},
        {C::UTF_32_BE, "\xC0\xAF", std::string("\0\0\0?", 4)},
    };
    for (const Case &c : cases) {
        Cvt cvt(CharSetCvt::FindCvt(C::UTF_8, c.cs));
        int len = 0;
        const char *out = cvt->FastCvtQues(c.in.data(), int(c.in.size()), &len);
        ASSERT_NE(out, nullptr) << testing::PrintToString(c.in);
        EXPECT_EQ(std::string(out, len), c.out);
        // The error stays set even though the conversion succeeded, so a caller can tell that
        // something was replaced.
        EXPECT_EQ(cvt->LastErr(), CharSetCvt::NOMAPPING);
    }
    // A reader's "?" is one UTF-8 byte, and it steps over a whole unit.
    Cvt r(CharSetCvt::FindCvt(C::UTF_16_LE, C::UTF_8));
    int len = 0;
    // The middle unit, DC00, is a low surrogate with no high one before it. Its two bytes become
    // one "?", and reading goes on at "b".
    const char *out = r->FastCvtQues("a\0\x00\xDC"
                                     "b\0",
                                     6, &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, len), "a?b");
    // Many substitutions in a long text grow the buffer as needed.
    Cvt w(CharSetCvt::FindCvt(C::UTF_8, C::UTF_16_LE));
    std::string bad(500, '\x80');
    out = w->FastCvtQues(bad.data(), int(bad.size()), &len);
    ASSERT_NE(out, nullptr);
    // Each of the 500 stray bytes becomes its own "?" of two bytes.
    EXPECT_EQ(len, 1000);
    // Skipping a bad character stops at the end of input that has no NUL after it.
    std::vector<char> cut = {'a', '\xE2', 'A'};
    Cvt l1(CharSetCvt::FindCvt(C::UTF_8, C::ISO8859_1));
    // E2 calls for three bytes but two are left, and "A" can't continue it. The skip takes both
    // and stops at the end, so "A" doesn't appear in the output.
    out = l1->FastCvtQues(cut.data(), int(cut.size()), &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, len), "a?");
    std::vector<char> units = {'a', 0, 0, '\xDC'};
    out = r->FastCvtQues(units.data(), int(units.size()), &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, len), "a?");
    Cvt p(CharSetCvt::FindCvt(C::UTF_8, C::ISO8859_1));
    // Substitution covers bad characters, not cut ones: the 80 could be replaced, but the C3 at
    // the end still waits for its second byte, so the whole call fails.
    EXPECT_EQ(p->FastCvtQues("a\x80"
                             "b\xC3",
                             4, &len),
              nullptr);
}

TEST(CharSetCvt, Utf8ToUtf8)
{
    // From UTF-8 to "utf8" copies as it is; the reverse validates.
    Cvt in(CharSetCvt::FindCvt(C::UTF_8, C::UTF_8));
    EXPECT_EQ(Convert(in.get(), "a\xC0\xAF"
                                "b"),
              "a\xC0\xAF"
              "b");
    // C0 AF is an overlong form, which UTF-8 forbids. The converter above let it through; this
    // one, made by ReverseCvt, must refuse it.
    Cvt out(in->ReverseCvt());
    int err = 0;
    EXPECT_EQ(Convert(out.get(),
                      "a\xC0\xAF"
                      "b",
                      &err),
              "<null>");
    EXPECT_EQ(err, CharSetCvt::NOMAPPING);
    const char *s = "ok\n\xC3\xA9\nx\xFF", *src = s;
    char buf[32], *t = buf;
    // Cvt is called directly here, after a failed conversion, so the old error is cleared first.
    // It then converts up to the FF and leaves src on it: seven bytes read and written, with two
    // newlines making the line count 3.
    out->ResetErr();
    out->Cvt(&src, s + strlen(s), &t, buf + sizeof buf);
    EXPECT_EQ(std::string(buf, t - buf), "ok\n\xC3\xA9\nx");
    EXPECT_EQ(src, s + 7);
    EXPECT_EQ(out->LineCnt(), 3);

    Cvt bom(CharSetCvt::FindCvt(C::UTF_8, C::UTF_8_BOM));
    bom->IgnoreBOM();
    EXPECT_EQ(Convert(bom.get(), "\xEF\xBB\xBF"
                                 "ab"),
              "\xEF\xBB\xBF"
              "ab");
    // IgnoreBOM counts for one start of text. Without a new call the next text gets no mark.
    EXPECT_EQ(Convert(bom.get(), "cd"), "cd");
    Cvt unbom(CharSetCvt::FindCvt(C::UTF_8_BOM, C::UTF_8));
    unbom->IgnoreBOM();
    EXPECT_EQ(Convert(unbom.get(), "\xEF\xBB\xBF"
                                   "ab"),
              "ab");
    unbom->IgnoreBOM();
    EXPECT_EQ(Convert(unbom.get(), "\xEF\xBB"), "<null>"); // could be a mark: partial

    Cvt unchecked(CharSetCvt::FindCvt(C::UTF_8_UNCHECKED_BOM, C::UTF_8));
    unchecked->IgnoreBOM();
    // The mark is removed, but the FF after it passes unchanged, as this charset isn't validated.
    EXPECT_EQ(Convert(unchecked.get(), "\xEF\xBB\xBF\xFF"), "\xFF");
    Cvt copy(CharSetCvt::FindCvt(C::UTF_8, C::UTF_8_UNCHECKED));
    EXPECT_EQ(Convert(copy.get(), std::string("\xFF\0\x80", 3)), std::string("\xFF\0\x80", 3));
}

TEST(CharSetCvt, CacheSharesAndOwns)
{
    // The cache owns the converters it hands out, so the pointers below are never deleted here and
    // are good as long as the cache lives.
    CharSetCvtCache cache;
    CharSetCvt *a = CharSetCvt::FindCachedCvt(&cache, C::UTF_8, C::KOI8_R);
    ASSERT_NE(a, nullptr);
    // Leaves an error in the shared converter on purpose: the next request must return the same
    // object with its error cleared, or one user would see the failure of another.
    EXPECT_EQ(a->FastCvt("\xFF", 1), nullptr);
    EXPECT_NE(a->LastErr(), 0);
    EXPECT_EQ(CharSetCvt::FindCachedCvt(&cache, C::UTF_8, C::KOI8_R), a);
    EXPECT_EQ(a->LastErr(), 0);
    CharSetCvt *b = CharSetCvt::FindCachedCvt(&cache, C::KOI8_R, C::UTF_8);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(CharSetCvt::FindCachedCvt(&cache, C::KOI8_R, C::UTF_8), b);
    EXPECT_EQ(CharSetCvt::FindCachedCvt(&cache, C::SHIFTJIS, C::EUCJP), nullptr);
    EXPECT_EQ(CharSetCvt::FindCachedCvt(&cache, C::UTF_8, C::NOCONV), nullptr);
    // The cache's own FindCvt looks up without making anything, and this pair was never requested.
    EXPECT_EQ(cache.FindCvt(C::UTF_8, C::CP1250), nullptr);
}

TEST(CharSetCvt, MapThru)
{
    // Keys are in ascending order, with gaps to look into. The keys tried below fall before the
    // first, between entries and after the last, and each must give the default passed as the last
    // argument.
    const CharSetCvt::MapEnt table[] = {{1, 10}, {5, 50}, {9, 90}, {200, 7}};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(CharSetCvt::MapThru(table[i].key, table, 4, 0xFFFD), table[i].val);
    for (unsigned short k : {0, 2, 6, 10, 201, 0xFFFF})
        EXPECT_EQ(CharSetCvt::MapThru(k, table, 4, 0xFFFD), 0xFFFD);
    // Key 1 is in the table, but a count of 0 hides it, so the default 0 comes back and not 10.
    EXPECT_EQ(CharSetCvt::MapThru(1, table, 0, 0), 0);
}

} // namespace

namespace {

// The debug callback: ctx is the string given to SetCallback, and each piece of output is added to
// it by length.
void Collect(void *ctx, StrBuf *text)
{
    static_cast<std::string *>(ctx)->append(text->Text(), text->Length());
}

TEST(CharSetCvt, PrintMapToDebugOutput)
{
    std::string seen;
    ZVDebugConfig config;
    config.SetCallback(Collect, &seen);
    config.Install();
    CharSetCvt cvt;
    cvt.printmap(0x41, 0x20ac, 0x80);
    // FFFE as the last value is printed as "unknown". The form with two values prints one arrow.
    cvt.printmap(0x41, 0x20ac, 0xFFFE);
    cvt.printmap(0xe9, 0xc3a9);
    // Detaches the debug output from config and seen, which are destroyed when the test ends;
    // later output must not reach them.
    zvdebughelp = nullptr;
    EXPECT_EQ(seen, "0041 -> 20ac -> 0080\n0041 -> 20ac -> unknown\n00e9 -> c3a9\n");
}

} // namespace
