// RegMatch and V8Regex: behaviour cases, compile errors, a differential run against Python's re
// (tools/regex_oracle.py) and patterns that would make a plain backtracker take forever.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/regmatch.h"
#include "support/v8regex.h"

namespace {

std::string ErrorText(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return b.Text();
}

// Two hex digits make one byte, so "6162" becomes "ab". The fields travel as hex because sscanf
// splits at white space, which patterns and texts may themselves contain.
std::string Unhex(const std::string &h)
{
    std::string out;
    // sscanf cannot read an empty field, so a lone dash stands for the empty string.
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

struct Case
{
    // As the cases show, 0x20 ignores case, 0x01 takes the pattern as literal text, and 0x10 turns
    // the result around, so a pattern that is absent counts as a match at 0-0.
    int flags;
    const char *pattern;
    const char *text;
    int matches;
    int begin;
    // Exclusive: a*b in "xaab" starts at 1 and ends at 4. On a miss both offsets are 0.
    int end;
};

TEST(RegMatch, Cases)
{
    // Some rows pin less obvious rules. "(ab|a)b" on "ab" must fall back to the shorter
    // alternative, a newline in a pattern separates alternatives like '|', and a ']' placed first
    // in a set is an ordinary character.
    const Case cases[] = {
        {0, "a*b", "xaab", 1, 1, 4},
        {0, "(ab|a)b", "ab", 1, 0, 2},
        {0, "^", "anything", 1, 0, 0},
        {0, "$", "abc", 1, 3, 3},
        {0, "a$", "aba", 1, 2, 3},
        {0, "x^", "x", 0, 0, 0},
        {0x20, "ABC", "xabc", 1, 1, 4},
        {0x20, "[a-c]+", "xxCbA", 1, 2, 5},
        {0x01, "a.c", "abc", 0, 0, 0},
        {0x01, "a.c", "xa.c", 1, 1, 4},
        {0x11, "a.c", "xa.c", 0, 0, 0},
        {0x10, "b", "abc", 0, 0, 0},
        {0x10, "z", "abc", 1, 0, 0},
        {0x21, "", "abc", 0, 0, 0},
        {0x01, "", "abc", 1, 0, 0},
        {0x21, "BC", "xabc", 1, 2, 4},
        {0, "\\<ab", "cab ab", 1, 4, 6},
        {0, "ab\\>", "abc ab", 1, 4, 6},
        {0, "a\nb", "xb", 1, 1, 2},
        {0, "[]x]+", "a]x]", 1, 1, 4},
        {0, "[^-a]", "-ab", 1, 2, 3},
        {0, "[a-]", "x-", 1, 1, 2},
        {0, "\\.\\*", "a.*", 1, 1, 3},
        {0, "ab+", "abbbc", 1, 0, 4},
        {0, "(a|b)*c", "xababc", 1, 1, 6},
        {0, "colou?r", "color", 1, 0, 5},
        {0, "\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", "  'b c' d", 1, 2, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text + " flags " + std::to_string(c.flags));
        RegMatch m(c.flags);
        Error e;
        m.compile(c.pattern, &e);
        EXPECT_EQ(m.matches(c.text, &e), c.matches);
        EXPECT_FALSE(e.Test()) << ErrorText(e);
        EXPECT_EQ(m.begin(), c.begin);
        EXPECT_EQ(m.end(), c.end);
    }
}

// A miss after a hit reports no position from the earlier text.
TEST(RegMatch, MissAfterHitHasNoPosition)
{
    // Covers regular expressions and literal text, each with and without case folding, since every
    // mode has to reset the positions.
    for (int flags : {0, 0x01, 0x20, 0x21}) {
        RegMatch m(flags);
        Error e;
        m.compile("b", &e);
        ASSERT_EQ(m.matches("abc", &e), 1);
        EXPECT_EQ(m.begin(), 1);
        ASSERT_EQ(m.matches("xyz", &e), 0);
        EXPECT_EQ(m.begin(), 0);
        EXPECT_EQ(m.end(), 0);
        // Ignoring case in a regular expression stores the pattern in upper case. Literal text
        // keeps its spelling even when case is ignored.
        EXPECT_EQ(std::string(m.getPattern().Text()), flags & 0x20 && !(flags & 1) ? "B" : "b");
    }
}

TEST(RegMatch, Errors)
{
    const struct
    {
        const char *pattern;
        const char *text;
    } cases[] = {
        {"(a*)*", "*+ operand could be empty"},
        {"a**", "nested *?+"},
        {"a+?", "nested *?+"},
        {"[b-a]", "invalid [] range"},
        {"(a", "unmatched ()"},
        {"a)", "unmatched ()"},
        {"[ab", "unmatched []"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
        {"ab\\", "trailing \\"},
        {"*a", "?+* follows nothing"},
        {"a|+", "?+* follows nothing"},
        {"^*", "*+ operand could be empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        RegMatch m(0);
        Error e;
        m.compile(c.pattern, &e);
        ASSERT_TRUE(e.Test());
        EXPECT_EQ(ErrorText(e), std::string("Regular expression error: ") + c.text);

        // No program is left behind.
        Error e2;
        // Matching without a program returns 0 and also sets an error, so a caller can tell it
        // from an ordinary miss by checking the error.
        EXPECT_EQ(m.matches("a", &e2), 0);
        EXPECT_EQ(ErrorText(e2), "Regular expression error: Null parameter");
    }

    // Nine groups are allowed; a program too large is refused.
    Error e;
    V8Regex r;
    r.compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)", &e);
    EXPECT_FALSE(e.Test());
    r.compile(std::string(40000, 'a').c_str(), &e);
    EXPECT_EQ(ErrorText(e), "Regular expression error: regexp too big");
    // A fresh Error is needed because e still holds the message about the size.
    Error e2;
    r.compile(nullptr, &e2);
    EXPECT_EQ(ErrorText(e2), "Regular expression error: NULL argument");
}

TEST(V8Regex, GroupsKeepTheirLastRepetition)
{
    V8Regex r;
    Error e;
    // In "xabay" the loop runs over a, b and a at offsets 1, 2 and 3. The group reports its last
    // turn only, hence 3 to 4.
    r.compile("x(a|b)*y", &e);
    const char *t = "xabay";
    ASSERT_EQ(r.match(t, &e), 1);
    EXPECT_EQ(r.groupBegin(1) - t, 3);
    EXPECT_EQ(r.groupEnd(1) - t, 4);

    r.compile("(a)|(b)", &e);
    ASSERT_EQ(r.match("b", &e), 1);
    // The alternative holding group 1 was not taken, so its position is null rather than an empty
    // range.
    EXPECT_EQ(r.groupBegin(1), nullptr);
    EXPECT_NE(r.groupBegin(2), nullptr);

    // A failed match leaves no positions from an earlier text.
    ASSERT_EQ(r.match("c", &e), 0);
    EXPECT_EQ(r.matchBegin(), nullptr);
}

// Every case of the generator must get Python's answer: whether it matches and where.
TEST(RegMatch, AgreesWithPython)
{
    std::string cmd = "/usr/bin/python3 " ZV_SOURCE_DIR "/tools/regex_oracle.py 2000 20261221";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, p))
        lines.emplace_back(buf);
    // A script that breaks off midway must fail the test here instead of leaving a shorter list
    // that happens to agree.
    ASSERT_EQ(pclose(p), 0);
    // Keeps the comparison from passing on little or no input.
    ASSERT_GE(lines.size(), 6000u);

    int mismatches = 0;
    for (const std::string &line : lines) {
        char pat[2048], txt[2048];
        int flags, want, wb, we;
        // The widths of 2047 leave room for the closing zero in each 2048-byte buffer, and all six
        // fields must be read before any of them is used.
        ASSERT_EQ(sscanf(line.c_str(), "%d\t%2047s\t%2047s\t%d\t%d\t%d", &flags, pat, txt, &want,
                         &wb, &we),
                  6);
        std::string pattern = Unhex(pat), text = Unhex(txt);
        RegMatch m(flags);
        Error e;
        m.compile(pattern.c_str(), &e);
        int got = m.matches(text.c_str(), &e);
        // A pattern that Python accepts but this engine refuses sets e and so counts as a mismatch
        // too.
        if (e.Test() || got != want || m.begin() != wb || m.end() != we) {
            // Only the first ten differences are printed, while the count goes on so that the
            // final check sees them all.
            if (++mismatches <= 10)
                ADD_FAILURE() << "flags " << flags << " pattern " << pat << " text " << txt
                              << ": want " << want << " " << wb << "-" << we << ", got " << got
                              << " " << m.begin() << "-" << m.end() << " " << ErrorText(e);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Nested repeats over a text that almost matches take exponential time in a plain
// backtracker; these must finish (the ctest timeout is the bound).
TEST(V8Regex, PathologicalPatternsFinish)
{
    // Every pattern needs a b that never comes, so a plain backtracker would try each way of
    // dividing the run. With (a|aa)* five letters already split in 8 ways, and the number grows
    // exponentially with the length.
    const std::string almost = std::string(5000, 'a') + "!";
    const char *patterns[] = {"(a|aa)*b", "(a+)+b",    "(a|a)*b", "((a|b)+)+b",
                              "(a*a)+b",  "^(a|a?)+b", "(.*)*b"};
    for (const char *pattern : patterns) {
        SCOPED_TRACE(pattern);
        V8Regex r;
        Error e;
        r.compile(pattern, &e);
        if (e.Test()) {
            // Refused outright is fine too (an operand that can be empty).
            EXPECT_NE(ErrorText(e).find("operand could be empty"), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.match(almost.c_str(), &e), 0);
        // The same run with a real b must still match, which shows that the engine does not finish
        // quickly by giving up.
        EXPECT_EQ(r.match((std::string(5000, 'a') + "b").c_str(), &e), 1);
        EXPECT_FALSE(e.Test());
    }

    // Long runs of a loop do not recurse on the machine stack.
    std::string longText;
    // Builds a million characters, so the loop takes 500000 turns. The '$' in the pattern forces
    // the match to reach the very end.
    for (int i = 0; i < 500000; i++)
        longText += "ab";
    V8Regex r;
    Error e;
    r.compile("(ab)*$", &e);
    ASSERT_EQ(r.match(longText.c_str(), &e), 1);
    EXPECT_EQ(r.matchEnd() - r.matchBegin(), static_cast<long>(longText.size()));
}

} // namespace
