// CharSetCvt::Utf8Fold: simple case folding of UTF-8, its stops at bad bytes, and its table sizes.
#include <gtest/gtest.h>
#include <string>

#include "i18n/casefold.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

TEST(Utf8Fold, Folds)
{
    struct Case
    {
        std::string in, out;
        int ret;
    };
    const Case cases[] = {
        {"\xC3\x80"
         "B",
         "\xC3\xA0"
         "b",
         0},                                         // A with grave, B
        {"\xE2\x84\xAA", "k", 0},                    // Kelvin sign
        {"\xC5\xBF", "s", 0},                        // long s
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0}, // Deseret U+10400
        {"\xF0\xA0\x90\x80", "\xF0\xA0\x90\x80", 0}, // U+20400, another plane
        {"\xC4\xB0", "\xC4\xB0", 0},                 // I with dot: no simple folding
        {"\xCE\xA3\xD0\x96\xEF\xBC\xBA", "\xCF\x83\xD0\xB6\xEF\xBD\x9A", 0}, // Sigma, Zhe, Z
        {"\xE1\xBA\x9E", "\xC3\x9F", 0},                                     // capital sharp s
        {"\xEA\xAD\xB0", "\xEA\xAD\xB0", 0}, // Cherokee small a: later Unicode
        {"Az\x7F", "az\x7F", 0},
        {"\x80", "", 1},
        {"aB\xE2\x84", "ab", 1}, // cut by the end
        {"A\xF8\x80\x80\x80\x80", "a", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        StrBuf out;
        out.Set("=");
        StrRef in(c.in.data(), int(c.in.size()));
        EXPECT_EQ(CharSetCvt::Utf8Fold(&in, &out), c.ret);
        EXPECT_EQ(std::string(out.Text(), out.Length()), "=" + c.out);
    }
    EXPECT_EQ(caseFoldCount, 975);
    EXPECT_EQ(caseFold[0].key, 0xB5);
    EXPECT_EQ(caseFold[caseFoldCount - 1].key, 0xFF3A);
    EXPECT_EQ(extendedCaseFoldCount, 40);
    EXPECT_EQ(extendedCaseFold[0].key, 0x0400);
    EXPECT_EQ(extendedCaseFold[0].val, 0x0428);
}

} // namespace
