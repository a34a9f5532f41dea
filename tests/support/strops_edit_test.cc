// StrOps case changes, indenting, replacement, line ends and the message-format rewriters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/strbuf.h"
#include "support/strops.h"
#include "support/strref.h"
#include "support/zvdebug.h"

namespace {

// Builds from the stored length rather than up to the first NUL, so embedded NULs and stray
// trailing bytes show up in comparisons.
std::string S(const StrPtr &s)
{
    return std::string(s.Text(), s.Length());
}

TEST(StrOpsEdit, Case)
{
    StrBuf b;
    // The calls below work on one buffer in turn, each starting from the previous result. The byte
    // 0xe9 and the underscore must come through unchanged, and Caps raises just the first letter.
    b.Set("aZ\xe9_m", 5);
    StrOps::Upper(b);
    EXPECT_EQ(S(b), "AZ\xe9_M");
    StrOps::Lower(b);
    EXPECT_EQ(S(b), "az\xe9_m");
    StrOps::Caps(b);
    EXPECT_EQ(S(b), "Az\xe9_m");
    StrBuf empty;
    StrOps::Caps(empty);
    EXPECT_EQ(S(empty), "");
}

TEST(StrOpsEdit, IndentSubAndLineEnds)
{
    // Indent ends an unfinished last line with a newline, so "x\ny" gains one. StripNewline
    // removes a single line end, be it LF, CR or CRLF: "a\n\n" keeps one newline. LFtoCRLF looks
    // at LF alone, so "a\r\n" comes out with two CRs.
    const struct
    {
        const char *in;
        const char *indented;
        const char *stripped;
        const char *crlf;
    } cases[] = {
        {"x\ny", "\tx\n\ty\n", "x\ny", "x\r\ny"}, {"x\n", "\tx\n", "x", "x\r\n"},
        {"a\r\n", "\ta\r\n", "a", "a\r\r\n"},     {"a\n\n", "\ta\n\t\n", "a\n", "a\r\n\r\n"},
        {"a\r", "\ta\r\n", "a", "a\r"},           {"", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // Text already in the buffer must survive, since Indent appends. LFtoCRLF below replaces
        // its output instead, and "old" disappears.
        StrBuf out("keep:");
        StrOps::Indent(out, StrRef(c.in));
        EXPECT_EQ(S(out), std::string("keep:") + c.indented);

        StrBuf s(c.in);
        StrOps::StripNewline(s);
        EXPECT_EQ(S(s), c.stripped);
        // Shortening must move the terminator along with the length, or readers of the C string
        // would still see the newline.
        EXPECT_EQ(s.Text()[s.Length()], '\0');

        StrBuf in(c.in), crlf("old");
        StrOps::LFtoCRLF(&in, &crlf);
        EXPECT_EQ(S(crlf), c.crlf);
    }

    StrBuf b("a/b/c");
    StrOps::Sub(b, '/', '\\');
    EXPECT_EQ(S(b), "a\\b\\c");
}

TEST(StrOpsEdit, Replace)
{
    // Matches are taken left to right without overlap, so "aaa" with "aa" to "b" gives "ba".
    // Inserted text is not searched again, or "." to "..." would never end. An empty search text
    // leaves the input as it is.
    const struct
    {
        const char *in, *find, *repl, *out;
    } cases[] = {
        {"aaa", "aa", "b", "ba"},    {"abcabc", "bc", "", "aa"},   {"abc", "", "x", "abc"},
        {"abc", "abcd", "x", "abc"}, {"x.y", ".", "...", "x...y"},
    };
    for (const auto &c : cases) {
        StrBuf out("old");
        StrOps::Replace(out, StrRef(c.in), StrRef(c.find), StrRef(c.repl));
        EXPECT_EQ(S(out), c.out) << c.in;
    }

    // A star becomes "...", but one right after a dot gets a numbered "%%n" in between, which
    // keeps the literal dot apart from the three that follow. Numbers run from 1 to 9 and then
    // start again, so the tenth such star is "%%1".
    const struct
    {
        const char *in, *out;
    } wild[] = {
        {"a.*b*", "a.%%1...b..."},
        {"*", "..."},
        {".*.*.*.*.*.*.*.*.*.*", ".%%1....%%2....%%3....%%4....%%5....%%6....%%7....%%8....%%9...."
                                 "%%1..."},
        {"plain", "plain"},
    };
    for (const auto &c : wild) {
        StrBuf out;
        StrOps::ReplaceWild(out, StrRef(c.in));
        EXPECT_EQ(S(out), c.out) << c.in;
    }
}

TEST(StrOpsEditDeathTest, SameObjectIsFatal)
{
    // EXPECT_DEATH runs its statement in a child process, so b is still intact here for the second
    // check.
    StrBuf b("abc");
    EXPECT_DEATH(StrOps::Replace(b, b, StrRef("a"), StrRef("b")),
                 "Internal error: StrOps::Replace\\(\\) input and output are the same!");
    EXPECT_DEATH(StrOps::ReplaceWild(b, b),
                 "StrOps::ReplaceWild\\(\\) input and output are the same!");
}

TEST(StrOpsEdit, FormatRewriting)
{
    // AddIndex puts the number before the closing percent of a %name%, and turns "%%" into "%".
    // RmUniquote leaves both alone. Each unwraps %'text'% to its bare text and copies an unclosed
    // quote or a lone percent unchanged.
    const struct
    {
        const char *format;
        const char *indexed; // AddIndex with 3
        const char *unquoted;
    } cases[] = {
        {"%depotFile% and %%", "%depotFile3% and %", "%depotFile% and %%"},
        {"%'a|b'% for %user%", "a|b for %user3%", "a|b for %user%"},
        {"[%argc% - no|No] such", "[%argc3% - no|No] such", "[%argc% - no|No] such"},
        {"100% done", "100% done", "100% done"},
        {"%a% %'open", "%a3% %'open", "%a% %'open"},
        {"%''%x", "x", "x"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        StrBuf out("<");
        StrOps::AddIndex(out, StrRef(c.format), 3);
        EXPECT_EQ(S(out), std::string("<") + c.indexed);
        StrBuf raw;
        StrOps::RmUniquote(raw, StrRef(c.format));
        EXPECT_EQ(S(raw), c.unquoted);
    }
}

// The context must be the vector given to SetCallback, since the cast is unchecked. The bytes are
// copied by length, so a dumped NUL would not cut the record short.
void Collect(void *context, StrBuf *text)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(text->Text(), text->Length());
}

TEST(StrOpsEdit, DumpShowsUnprintableBytesInHex)
{
    std::vector<std::string> got;
    ZVDebugConfig config;
    config.SetCallback(Collect, &got);
    config.Install();
    StrOps::Dump(StrRef("a\x01 b\n\xff~\0z", 9));
    // The global pointer outlives this test while config and got are locals, so it is cleared
    // before they go out of scope.
    zvdebughelp = nullptr;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "a<01> b<0a><ff>~<00>z\n");
}

} // namespace
