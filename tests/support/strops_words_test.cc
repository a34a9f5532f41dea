// StrOps::Words, WordsQ and Lines: quoting, separators, limits and in-place line splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.h"
#include "support/strbuf.h"
#include "support/strops.h"
#include "support/strref.h"

namespace {

// n must be the count the splitter returned, as entries past it may never have been set.
std::vector<std::string> Got(char **vec, int n)
{
    return std::vector<std::string>(vec, vec + n);
}

using Words = std::vector<std::string>;

TEST(StrOpsWords, BlankSeparated)
{
    // Quotes switch blank splitting off and on inside a word, so "a  b"c is the single word "a
    // bc". A doubled quote stands for one quote character, which is why "" alone is a word and not
    // an empty one. The byte 0xa0 does not count as a blank.
    const struct
    {
        const char *text;
        Words words;
    } cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"x\"\"y", {"x\"y"}},
        {"   ", {}},
        {"\"\"", {"\""}},
        {" \t\ra\n\vb\f", {"a", "b"}},
        {"\"a  b\"c d", {"a  bc", "d"}},
        {"a\xe9\xa0 b", {"a\xe9\xa0", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        StrBuf tmp;
        char *vec[8];
        int n = StrOps::Words(tmp, c.text, vec, 8);
        EXPECT_EQ(Got(vec, n), c.words);
    }

    // At most max words; the rest of the text is ignored. The table is not written past max.
    StrBuf tmp;
    char *vec[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(StrOps::Words(tmp, "a b c d", vec, 2), 2);
    EXPECT_EQ(Got(vec, 2), (Words{"a", "b"}));
    EXPECT_EQ(vec[2], nullptr);

    // Given a separator, blanks become ordinary characters. Runs of commas and those at either end
    // produce no empty words.
    EXPECT_EQ(StrOps::Words(tmp, ",,a,,b,", vec, 3, ','), 2);
    EXPECT_EQ(Got(vec, 2), (Words{"a", "b"}));
    EXPECT_EQ(StrOps::Words(tmp, "a b,\"c,d\"", vec, 3, ','), 2);
    EXPECT_EQ(Got(vec, 2), (Words{"a b", "c,d"}));
}

TEST(StrOpsWords, PointersStayValidForLongTexts)
{
    // The source text is const, so the words are cut in tmp. If tmp were to move while growing,
    // pointers stored earlier would dangle; checking the first and last of 2000 words would reveal
    // that.
    std::string text;
    for (int i = 0; i < 2000; i++)
        text += "w" + std::to_string(i) + " ";
    StrBuf tmp;
    std::vector<char *> vec(2000);
    ASSERT_EQ(StrOps::Words(tmp, text.c_str(), vec.data(), 2000), 2000);
    EXPECT_STREQ(vec[0], "w0");
    EXPECT_STREQ(vec[1999], "w1999");
}

TEST(StrOpsWords, Quoted)
{
    // Unlike Words, WordsQ accepts single quotes too, and an empty pair gives an empty word.
    const struct
    {
        const char *text;
        int max;
        Words words;
    } cases[] = {
        {"a \"b c\" 'd'", 8, {"a", "b c", "d"}},
        {"a \"b c\" 'd'", 2, {"a", "b c"}},
        {"  sso-cmd\t--flag 'x y'  ", 8, {"sso-cmd", "--flag", "x y"}},
        {"\"\" ''", 8, {"", ""}},
        {"", 8, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        StrBuf tmp;
        // The table starts as nulls so that the loop below can tell whether entries from n up were
        // written.
        char *vec[8] = {};
        Error e;
        int n = StrOps::WordsQ(&tmp, StrRef(c.text), vec, c.max, &e);
        EXPECT_FALSE(e.Test());
        EXPECT_EQ(Got(vec, n), c.words);
        for (int i = n; i < 8; i++)
            EXPECT_EQ(vec[i], nullptr);
    }

    StrBuf tmp;
    char *vec[1];
    Error e;
    // With room for no words the text is ignored, and that is not an error.
    EXPECT_EQ(StrOps::WordsQ(&tmp, StrRef("a b"), vec, 0, &e), 0);
}

TEST(StrOpsLines, SplitsInPlace)
{
    // LF, CR and CRLF each end one line. A CR followed by another CR stays in the line, so
    // "a\r\r\nb" gives "a\r" and "b". A final line end does not open an empty line after it.
    const struct
    {
        const char *text;
        int max;
        Words lines;
    } cases[] = {
        {"a\r\nb\rc\n\nd", 8, {"a", "b", "c", "", "d"}},
        {"a\n", 8, {"a"}},
        {"a\r\r\nb", 8, {"a\r", "b"}},
        {"a\r\r\rb", 8, {"a\r\r", "b"}},
        {"\n\n", 8, {"", ""}},
        {"", 8, {}},
        {"a\nb\nc", 2, {"a", "b"}},
        {"a\nb", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Lines cuts inside the buffer, so each row needs its own copy, and buf must stay alive
        // while vec is read.
        StrBuf buf(c.text);
        char *vec[8];
        int n = StrOps::Lines(&buf, vec, c.max);
        EXPECT_EQ(Got(vec, n), c.lines);
    }
}

} // namespace
