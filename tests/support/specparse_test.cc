// The form-text tokenizer: every cell of its transition table reached and checked through the
// debug trace, and token streams of small texts (values, lists, quotes, comments, text blocks,
// CR LF, errors).
#include "support/specparse.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"

namespace {

std::string Escaped(const char *p, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += p[i] == '\n'   ? "\\n"
               : p[i] == '\t' ? "\\t"
               : p[i] == '\r' ? "\\r"
                              : std::string(1, p[i]);
    return out;
}

// Drives the tokenizer the way the form reader does: after a tag named in blockTags the next
// call reads a text block. Stops at the end or at an error.
std::string Tokens(const char *text, const std::set<std::string> &blockTags = {})
{
    SpecParse parse(text);
    StrBuf token;
    std::string out;
    int block = 0;
    for (;;) {
        Error e;
        int t = parse.GetToken(block, &token, &e);
        std::string tok = Escaped(token.Text(), token.Length());
        if (!out.empty())
            out += " ";
        block = 0;
        switch (t) {
        case SPEC_TAG:
            out += "T(" + tok + ")";
            block = blockTags.count(tok) ? 1 : 0;
            break;
        case SPEC_VALUE:
            out += "V(" + tok + ")";
            break;
        case SPEC_COMMENT:
            out += "c(" + tok + ")";
            break;
        case SPEC_COMMENTNL:
            out += "C(" + tok + ")";
            break;
        case SPEC_DONE:
            out += "D";
            break;
        default:
            out += "E";
            if (e.Test()) {
                StrBuf msg;
                e.Fmt(msg);
                out += "!" + std::string(msg.Text());
            }
            return out;
        }
    }
}

TEST(SpecParse, TokenStreams)
{
    struct Case
    {
        const char *text;
        const char *tokens;
    } cases[] = {
        // Values on the tag's line; a "#" comment is dropped, a "##" comment is a token.
        {"Job:\tval\t# comment\n", "T(Job) V(val) D E"},
        {"Job:\tval ## comment\n", "T(Job) V(val) c(## comment) D E"},
        {"Job: a#b\nUser:me", "T(Job) V(a) D T(User) V(me) D E"},
        {"Job:   a  b   \n", "T(Job) V(a  b) D E"},
        {"Job: :x:\n", "T(Job) V(:x:) D E"},
        {"J\xc3\xa9"
         "b: caf\xc3\xa9\n",
         "T(J\xc3\xa9"
         "b) V(caf\xc3\xa9) D E"},
        // Quotes are kept and protect blanks, '#' and line ends.
        {"Job:\t\"a # b\" c\n", "T(Job) V(\"a # b\" c) D E"},
        {"Job: a\"b c\"d e\n", "T(Job) V(a\"b c\"d e) D E"},
        {"Job:\t\"a\nb:#\" c\n", "T(Job) V(\"a\\nb:#\" c) D E"},
        {"Job:\t\"abc def\nUser: x\n", "T(Job) E!No matching end quote in '\"abc def'."},
        {"Job: x \"abc", "T(Job) E!No matching end quote in 'x \"abc'."},
        // Lists: one value a line, blank lines between them, the field ends at the margin.
        {"List:\n\ta\n\tb c\n\n   dd\nNext: v\n", "T(List) V(a) V(b c) V(dd) D T(Next) V(v) D E"},
        {"List:\n\ta\n\t## own line\n\tb ## after b\n",
         "T(List) V(a) C(## own line) V(b) c(## after b) D E"},
        {"List: ## on the tag line\n\ta\n", "T(List) C( ## on the tag line) V(a) D E"},
        {"List:\n\ta\n# dropped\n\tb\n", "T(List) V(a) V(b) D E"},
        // CR LF: the carriage return is a blank, so it never ends up in a value.
        {"Job:\tval\r\nUser:\tme \r\n", "T(Job) V(val) D T(User) V(me) D E"},
        // Empty texts, header comments.
        {"", "E"},
        {"\n \t\r\n", "E"},
        {"# header\n\nJob: x\n", "T(Job) V(x) D E"},
        {"# header\n## kept\nJob: x\n", "c(# header\\n## kept) T(Job) V(x) D E"},
        // Syntax errors quote the text from the start mark to the end mark.
        {"Job:", "T(Job) E!Syntax error in ''."},
        {"Jo b: x\n", "E!Syntax error in 'Jo'."},
        {"Jo#b: x\n", "E!Syntax error in 'Jo'."},
        {"Job\n", "E!Syntax error in 'Job'."},
        {":x\n", "E!Syntax error in ''."},
        {"Job: a\n:x\n", "T(Job) V(a) E!Syntax error in ''."},
        {"Job: a\n  ", "T(Job) V(a) E!Syntax error in ''."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << Escaped(c.text, static_cast<int>(strlen(c.text)));
}

TEST(SpecParse, TextBlocks)
{
    struct Case
    {
        const char *text;
        const char *tokens;
    } cases[] = {
        // Inner empty lines kept (blank-only lines become empty), trailing ones dropped.
        {"Desc:\n\tline1\n\n\tline2\n\t\n\nUser: x",
         "T(Desc) V(line1\\n\\nline2\\n) T(User) V(x) D E"},
        // Everything after the first blank is the line: more blanks, '#', ':' and quotes.
        {"Desc:\n\t  in # x: \"y\n", "T(Desc) V(  in # x: \"y\\n) E"},
        {"Desc: first\n\tsecond\n", "T(Desc) V(first\\nsecond\\n) E"},
        {"Desc:\n\tlast", "T(Desc) V(last\\n) E"},
        {"Desc:\r\n\ta\r\n\tb\r\n", "T(Desc) V(a\\r\\nb\\r\\n) E"},
        {"Desc:\n", "T(Desc) V() E"},
        {"Desc:\nUser: x\n", "T(Desc) V() T(User) V(x) D E"},
        // "#" lines at the margin are skipped; "##" ones too, rather than losing the block.
        {"Desc:\n\ta\n# c\n\tb\n", "T(Desc) V(a\\n\\nb\\n) E"},
        {"Desc:\n\ta\n## c\n\tb\n", "T(Desc) V(a\\n\\nb\\n) E"},
        {"Desc:\n\t## not a comment\n", "T(Desc) V(## not a comment\\n) E"},
        {"Desc:", "T(Desc) E!Syntax error in ''."},
        {"Desc:\n\ta\n:b\n", "T(Desc) E!Syntax error in 'a'."},
        {"Desc:\n\ta\n ", "T(Desc) E!Syntax error in ''."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(c.text, {"Desc"}), c.tokens)
            << Escaped(c.text, static_cast<int>(strlen(c.text)));
}

TEST(SpecParse, EveryTextComesToAnEnd)
{
    // Random texts over the character classes: each call consumes text or ends the reading.
    std::mt19937 rng(1123);
    const char alphabet[] = " \t\r\n:#\"ab\x80";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = static_cast<int>(rng() % 40); n > 0; --n)
            text += alphabet[rng() % (sizeof alphabet - 1)];
        SpecParse parse(text.c_str());
        StrBuf token;
        Error e;
        int calls = 0, block = 0, t;
        while ((t = parse.GetToken(block, &token, &e)) != SPEC_END) {
            ASSERT_LE(++calls, static_cast<int>(text.size()) + 2) << text;
            block = t == SPEC_TAG && rng() % 2;
        }
        if (e.Test()) {
            EXPECT_TRUE(e.CheckId(MsgDb::Syntax) || e.CheckId(MsgDb::NoEndQuote));
        }
    }
}

TEST(SpecParse, LineNumbers)
{
    SpecParse parse("A: x\n\nB:\n\t\"y\nC");
    StrBuf token;
    Error e;
    while (parse.GetToken(0, &token, &e))
        ;
    parse.ErrorLine(&e);
    StrBuf msg;
    e.Fmt(msg);
    // The newest message comes first.
    EXPECT_STREQ(msg.Text(), "Error detected at line 5.\nNo matching end quote in '\"y'.");
}

void Collect(void *context, StrBuf *text)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(text->Text(), text->Length());
}

// The table as the form text's definition gives it: state by character class, each cell the
// action and the next state.
const char *const table[12][7] = {
    {"advance, START", "advance, START", "error, START", "comment, START", "save start, TAG",
     "save start, TAG", "EOS, START"},
    {"error, START", "error, START", "return tag, tTAGV", "error, START", "advance, TAG",
     "advance, TAG", "error, START"},
    {"advance, tTAGV", "advance, tLOOK", "save start, tVAL", "comment, tTAGV", "save start, QUOTE",
     "save start, tVAL", "error, START"},
    {"advance blank, tVAL", "return value, tLOOK", "advance, tVAL", "return value, tLOOK",
     "advance, QUOTE", "advance, tVAL", "return value, tLOOK"},
    {"save start after advance, tIND", "add newline, tLOOK", "error, START", "comment, tLOOK",
     "done values, START", "done values, START", "done values, START"},
    {"save start after advance, tIND", "add newline, tLOOK", "advance, tVAL", "comment, tLOOK",
     "advance, QUOTE", "advance, tVAL", "error, START"},
    {"advance, QUOTE", "save eol, QUOTE2", "advance, QUOTE", "advance, QUOTE", "advance, tVAL",
     "advance, QUOTE", "save eol, QUOTE2"},
    {"advance, QUOTE2", "advance, QUOTE2", "advance, QUOTE2", "advance, QUOTE2", "advance, tVAL",
     "advance, QUOTE2", "no endquote, QUOTE"},
    {"advance, bTAGV", "advance, bLOOK", "save start, bVAL", "save start, bVAL", "save start, bVAL",
     "save start, bVAL", "error, START"},
    {"advance, bVAL", "append line, bLOOK", "advance, bVAL", "advance, bVAL", "advance, bVAL",
     "advance, bVAL", "append line + nl, bLOOK"},
    {"save start after advance, bIND", "add newline, bLOOK", "error, START", "comment, bLOOK",
     "done values, START", "done values, START", "done values, START"},
    {"advance, bIND", "add newline, bLOOK", "advance, bVAL", "advance, bVAL", "advance, bVAL",
     "advance, bVAL", "error, START"},
};

TEST(SpecParse, EveryCellOfTheTable)
{
    // A text that leaves the tokenizer in the state, and the step at which it is reached.
    struct Reach
    {
        const char *state;
        const char *prefix;
        size_t step;
        bool block;
    } reach[12] = {
        {"START", "", 0, false},     {"TAG", "a", 1, false},         {"tTAGV", "a:", 2, false},
        {"tVAL", "a:b", 3, false},   {"tLOOK", "a:b\n", 5, false},   {"tIND", "a:b\n ", 6, false},
        {"QUOTE", "a:\"", 3, false}, {"QUOTE2", "a:\"\n", 5, false}, {"bTAGV", "a:", 2, true},
        {"bVAL", "a:b", 3, true},    {"bLOOK", "a:b\n", 4, true},    {"bIND", "a:b\n ", 5, true},
    };
    const char *const classText[7] = {" ", "\n", ":", "#", "\"", "x", ""};
    const char *const className[7] = {"sp", "nl", ":", "#", "\"", "*", "EOS"};

    zvtunable.Set("spec=5");
    for (int s = 0; s < 12; ++s) {
        for (int k = 0; k < 7; ++k) {
            std::vector<std::string> trace;
            {
                ZVDebugConfig config;
                config.SetCallback(Collect, &trace);
                config.Install();
                std::string text = std::string(reach[s].prefix) + classText[k];
                SpecParse parse(text.c_str());
                StrBuf token;
                int block = 0;
                for (int call = 0; call < 8 && trace.size() <= reach[s].step + 1; ++call) {
                    Error e;
                    int t = parse.GetToken(block, &token, &e);
                    block = reach[s].block && t == SPEC_TAG;
                }
            }
            std::string cell = table[s][k];
            std::string action = cell.substr(0, cell.find(','));
            std::string next = cell.substr(cell.find(", ") + 2);
            ASSERT_GT(trace.size(), reach[s].step + 1) << reach[s].state << " " << className[k];
            EXPECT_EQ(trace[reach[s].step], std::string("x[") + reach[s].state + "][" +
                                                className[k] + "] -> " + action + "\n");
            // The state of the step after it, once the block flag has had its say.
            std::string after = trace[reach[s].step + 1];
            std::string nextShown = after.substr(2, after.find(']') - 2);
            if (next == "tTAGV" && reach[s].block)
                next = "bTAGV";
            EXPECT_EQ(nextShown, next) << reach[s].state << " " << className[k];
        }
    }
    zvtunable.Set("spec=0");
    zvtunable.UnsetAll();
}

} // namespace
