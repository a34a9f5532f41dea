// Diff: every output style against GNU patch or a small RCS applier over generated file pairs,
// byte-exact headers, the token kinds on a table, the option letters and the analysis' runs.
#include "diff/diff.h"
#include "diff/diffanalyze.h"
#include "diff/diffflags.h"
#include "diff/sequence.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvtunable.h"
#include "sys/filesys.h"

#include "common/hermetic.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Checks the diff engine from option letters to output bytes. Most tests feed text pairs through a
// helper that captures the output in memory, then compare it with a literal or turn the old text
// into the new one by running patch or a small RCS interpreter. Random pairs come from generators
// with fixed seeds, so a failing pair can be met again. Others look below the output, at token
// hashes, matching runs and the search cap, or above it, at files, output paths and read errors.
StrRef Ref(const std::string &s)
{
    // The length goes along with the pointer, so a NUL byte does not end the text; the cast to int
    // means it must stay below 2 GiB.
    return StrRef(s.data(), static_cast<int>(s.size()));
}

// The output of one style ("" normal, "c", "u", "n", "h", "v", "s", letters as DiffFlags reads
// them).
std::string RunDiff(const std::string &a, const std::string &b, const char *letters,
                    bool fast = false)
{
    DiffFlags flags(letters);
    Error e;
    Diff d;
    if (fast)
        d.SetFast();
    d.SetInput(Ref(a), Ref(b), flags, &e);
    // A failed input is recorded but does not stop the helper, so the output comparison in the
    // caller is still made.
    EXPECT_FALSE(e.Test());
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    d.SetOutput(out);
    d.DiffWithFlags(flags);
    // open_memstream settles text and len only on a flush or close, so the stream must be closed
    // before the string is built from them.
    std::fclose(out);
    std::string s(text, len);
    // The buffer of open_memstream belongs to the caller and outlives the stream.
    std::free(text);
    return s;
}

void WriteFile(const std::string &path, const std::string &text)
{
    // Binary mode and the stream's own length keep CR LF pairs and a missing final line feed
    // exactly as the test wrote them.
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A file that cannot be opened reads as an empty string, so a result that patch failed to write
// shows up as a mismatch and not as an error here.
std::string ReadWhole(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// GNU patch applied to a copy of the old text with the given diff output.
std::string Patch(const std::string &dir, const std::string &old, const std::string &diff)
{
    WriteFile(dir + "/old", old);
    WriteFile(dir + "/diff", diff);
    // The folder is reused from round to round; without this, a patch that fails would leave the
    // previous round's result to be read as its own.
    std::remove((dir + "/new").c_str());
    std::string cmd = "cd '" + dir + "' && patch -s -f --binary -o new old diff >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << diff;
    return ReadWhole(dir + "/new");
}

// Applies RCS-style output ("dL N", "aL N" and N lines of text) to the old text.
std::string ApplyRcs(const std::string &old, const std::string &script)
{
    std::vector<std::string> lines;
    // Each line keeps its line feed, and the last may have none: "a\nb" splits into "a\n" and "b".
    // Joining the pieces gives back the same bytes.
    for (size_t i = 0; i < old.size();) {
        size_t nl = old.find('\n', i);
        size_t end = nl == std::string::npos ? old.size() : nl + 1;
        lines.push_back(old.substr(i, end - i));
        i = end;
    }
    std::vector<bool> deleted(lines.size(), false);
    std::vector<std::vector<std::string>> after(lines.size() + 1);
    size_t pos = 0;
    while (pos < script.size()) {
        size_t nl = script.find('\n', pos);
        std::string cmd = script.substr(pos, nl - pos);
        pos = nl + 1;
        int at = 0, count = 0;
        // The scan starts behind the command letter: "d5 1" gives at 5 and count 1, which marks
        // index 4 below.
        EXPECT_EQ(std::sscanf(cmd.c_str() + 1, "%d %d", &at, &count), 2) << cmd;
        if (cmd[0] == 'd') {
            for (int k = 0; k < count; ++k)
                deleted[static_cast<size_t>(at - 1 + k)] = true;
        } else {
            for (int k = 0; k < count; ++k) {
                size_t e = script.find('\n', pos);
                // The last added line may come without a line feed when the new text ends that
                // way; it then runs to the end of the script.
                size_t stop = e == std::string::npos ? script.size() : e + 1;
                after[static_cast<size_t>(at)].push_back(script.substr(pos, stop - pos));
                pos = stop;
            }
        }
    }
    std::string result;
    for (const std::string &s : after[0])
        result += s;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!deleted[i])
            result += lines[i];
        // This runs for deleted lines too. A change is a deletion plus an addition at the same
        // number, so "d5 1", "a5 1", "X5" drops index 4 and puts X5 from slot 5 in its place.
        for (const std::string &s : after[i + 1])
            result += s;
    }
    return result;
}

struct Pair
{
    std::string a, b;
};

// Texts over a few distinct lines so that the two sides share much; edits insert, delete and
// change runs; some lose their final line feed, some use CR LF.
Pair Generate(std::mt19937 &rng)
{
    static const char *words[] = {"alpha", "beta", "gamma", "delta", "", "  indented", "x", "y"};
    // Both ends of a range count: word covers the eight entries above, and len can be 0, which
    // gives an empty old text.
    std::uniform_int_distribution<int> word(0, 7), len(0, 30), pct(0, 99);
    // Decided once for the pair, so both sides use the same line ending.
    bool crlf = pct(rng) < 20;
    const char *eol = crlf ? "\r\n" : "\n";
    std::vector<std::string> a;
    int n = len(rng);
    for (int i = 0; i < n; ++i)
        a.push_back(words[word(rng)]);
    std::vector<std::string> b;
    for (size_t i = 0; i < a.size(); ++i) {
        // Of 100 equally likely values, 0 to 9 drop the line, 10 to 19 put a random word in its
        // place (perhaps the same one), 20 to 27 keep it and add a line after it, and the rest
        // keep it.
        int r = pct(rng);
        if (r < 10)
            continue;
        if (r < 20)
            b.push_back(words[word(rng)]);
        else if (r < 28) {
            b.push_back(a[i]);
            b.push_back(words[word(rng)]);
        } else
            b.push_back(a[i]);
    }
    if (pct(rng) < 30)
        b.push_back(words[word(rng)]);
    auto join = [&](const std::vector<std::string> &v) {
        std::string s;
        for (const std::string &l : v)
            s += l + eol;
        // Each side draws for itself, so one may lose its ending while the other keeps it. The
        // whole ending goes, both bytes of CR LF. If the last line was empty, the text still ends
        // in the line feed before it: "x\n\n" becomes "x\n".
        if (!s.empty() && pct(rng) < 25)
            s.resize(s.size() - std::string(eol).size());
        return s;
    };
    // Braces evaluate from left to right, so a takes its draw from rng before b and the sequence
    // of pairs stays fixed.
    return {join(a), join(b)};
}

TEST(Diff, PatchAppliesNormalContextAndUnifiedOutput)
{
    // All patches go through one shell, one patch run each.
    std::string dir = zvtest::MakeTempDir("patch");
    std::mt19937 rng(12);
    std::vector<std::pair<std::string, std::string>> expected; // name, new text
    std::string script;
    for (int i = 0; i < 300; ++i) {
        Pair p = Generate(rng);
        std::string old = dir + "/" + std::to_string(i);
        WriteFile(old, p.a);
        for (const char *style : {"", "c", "u", "u0", "c0", "c1"}) {
            std::string out = RunDiff(p.a, p.b, style);
            // No output is a claim that the texts are equal, which is checked here; there is then
            // nothing to patch.
            if (out.empty()) {
                EXPECT_EQ(p.a, p.b);
                continue;
            }
            // The running count makes the name unique, since one old file serves up to six styles:
            // the first pair may give 0.0 to 0.5, the next 1.6 and so on.
            std::string name = old + "." + std::to_string(expected.size());
            WriteFile(name + ".diff", out);
            // A patch that fails prints its name and the script goes on, so one run lists the
            // failures together.
            script += "patch -s -f --binary -o '" + name + ".new' '" + old + "' '" + name +
                      ".diff' >/dev/null 2>&1 || echo " + name + "\n";
            expected.emplace_back(name, p.b);
        }
    }
    WriteFile(dir + "/run", script);
    // The status only tells that the shell ran through; failed patches are listed in the file
    // checked next.
    ASSERT_EQ(std::system(("sh '" + dir + "/run' > '" + dir + "/failed'").c_str()), 0);
    EXPECT_EQ(ReadWhole(dir + "/failed"), "");
    for (const auto &[name, text] : expected)
        ASSERT_EQ(ReadWhole(name + ".new"), text) << ReadWhole(name + ".diff");
    // The upper bound is 300 pairs times six styles, 1800. This guards against a generator that
    // yields so many equal pairs that little is tested.
    EXPECT_GT(expected.size(), 1000u);
}

TEST(Diff, RcsOutputRoundTrips)
{
    std::mt19937 rng(34);
    for (int i = 0; i < 300; ++i) {
        Pair p = Generate(rng);
        // Equal texts give an empty script, which leaves the old text as it is, so they need no
        // special case.
        ASSERT_EQ(ApplyRcs(p.a, RunDiff(p.a, p.b, "n")), p.b) << p.a << "\n--\n" << p.b;
    }
}

// With the search cut short the script is no longer minimal but must still be right.
TEST(Diff, CappedSearchStillGivesAValidScript)
{
    // The tunable object is shared by the tests of this program, so the setting is taken back at
    // the end; SearchCap counts on the value 10000000.
    zvtunable.Set("diff.slimit1=10000");
    std::string dir = zvtest::MakeTempDir("capped");
    std::mt19937 rng(56);
    // Only 41 different lines fill 600 places, so each repeats many times and the search has many
    // false leads to follow.
    std::uniform_int_distribution<int> line(0, 40), pct(0, 99);
    for (int round = 0; round < 20; ++round) {
        std::string a, b;
        for (int i = 0; i < 600; ++i) {
            std::string l = "line " + std::to_string(line(rng)) + "\n";
            a += l;
            // About 40 percent of the lines are dropped, 30 percent kept and 30 percent replaced.
            if (pct(rng) < 60)
                b += pct(rng) < 50 ? l : "other " + std::to_string(line(rng)) + "\n";
        }
        ASSERT_EQ(Patch(dir, a, RunDiff(a, b, "u", true)), b);
        ASSERT_EQ(ApplyRcs(a, RunDiff(a, b, "n", true)), b);
    }
    zvtunable.Unset("diff.slimit1");
}

// Lines(1, 10, 5) gives line1 to line10 with X5 in the fifth place. The default 0 changes nothing
// as long as from is at least 1.
std::string Lines(int from, int to, int changed = 0)
{
    std::string s;
    for (int i = from; i <= to; ++i)
        s += (i == changed ? "X" : "line") + std::to_string(i) + "\n";
    return s;
}

TEST(Diff, HeadersAreExact)
{
    std::string a = Lines(1, 10), b = Lines(1, 10, 5);
    EXPECT_EQ(RunDiff(a, b, ""), "5c5\n< line5\n---\n> X5\n");
    EXPECT_EQ(RunDiff(a, b, "u"), "@@ -2,7 +2,7 @@\n line2\n line3\n line4\n-line5\n+X5\n"
                                  " line6\n line7\n line8\n");
    // The context style writes the same range as first and last line, 2,8, instead of a length.
    EXPECT_EQ(RunDiff(a, b, "c"), "***************\n*** 2,8 ****\n  line2\n  line3\n  line4\n"
                                  "! line5\n  line6\n  line7\n  line8\n--- 2,8 ----\n  line2\n"
                                  "  line3\n  line4\n! X5\n  line6\n  line7\n  line8\n");
    EXPECT_EQ(RunDiff(a, b, "n"), "d5 1\na5 1\nX5\n");

    // Deletions and additions alone, and ranges of more than one line.
    EXPECT_EQ(RunDiff(Lines(1, 5), Lines(1, 3), ""), "4,5d3\n< line4\n< line5\n");
    EXPECT_EQ(RunDiff(Lines(1, 3), Lines(1, 5), ""), "3a4,5\n> line4\n> line5\n");
    // Nothing is deleted, so the old half is just its header. One line of context makes the ranges
    // 3,3 and 3,5.
    EXPECT_EQ(RunDiff(Lines(1, 3), Lines(1, 5), "c1"),
              "***************\n*** 3,3 ****\n--- 3,5 ----\n  line3\n+ line4\n+ line5\n");
    EXPECT_EQ(RunDiff(Lines(1, 5), Lines(1, 3), "u0"), "@@ -4,2 +3,0 @@\n-line4\n-line5\n");

    // A last line without its line feed.
    EXPECT_EQ(RunDiff("a\nb\n", "a\nc", "u"),
              "@@ -1,2 +1,2 @@\n a\n-b\n+c\n\\ No newline at end of file\n");

    // Identical texts: nothing in any line style.
    for (const char *s : {"", "c", "u", "n"})
        EXPECT_EQ(RunDiff(a, a, s), "");
}

TEST(Diff, HunksJoinOverAtMostTwiceTheContext)
{
    std::string a = Lines(1, 30);
    auto hunks = [](const std::string &out) {
        int n = 0;
        // A header closes with " @@" and a line feed, so it does not match the search a second
        // time.
        for (size_t p = out.find("@@ -"); p != std::string::npos; p = out.find("@@ -", p + 1))
            ++n;
        return n;
    };
    // Changes at lines 5 and 12 have six common lines between them, at 5 and 13 seven.
    std::string six = Lines(1, 30, 5), seven = Lines(1, 30, 5);
    six.replace(six.find("line12"), 6, "X12");
    seven.replace(seven.find("line13"), 6, "X13");
    EXPECT_EQ(hunks(RunDiff(a, six, "u")), 1);
    EXPECT_EQ(hunks(RunDiff(a, seven, "u")), 2);
}

TEST(Diff, SummaryAndHtml)
{
    // a and b become X, Y and Z, one change of 2 lines into 3; c and d match; e is the one added
    // line.
    EXPECT_EQ(RunDiff("a\nb\nc\nd\n", "X\nY\nZ\nc\nd\ne\n", "s"),
              "add 1 chunks 1 lines\ndeleted 0 chunks 0 lines\nchanged 1 chunks 2 / 3 lines\n");
    EXPECT_EQ(RunDiff("a\nb\nc\n", "a\nB\nc\n", "h0"),
              "a\n<font color=red>b\n</font><font color=blue>B\n</font>c\n");
}

// Token kinds, shown through the HTML and normal styles.
TEST(Diff, TokenKinds)
{
    // The rows fix where tokens end. With h a word takes one following blank along, so the second
    // blank of "a  b" stands alone. With v words, runs of blanks, punctuation and line ends are
    // separate, CR LF is one token, and the bytes of a UTF-8 letter stay in their word.
    struct Case
    {
        const char *letters;
        const char *a;
        const char *b;
        const char *out;
    } cases[] = {
        {"h", "the quick fox\n", "the slow fox\n",
         "the <font color=red>quick </font><font color=blue>slow </font>fox\n"},
        {"h", "a  b", "a b", "a <font color=red> </font><font color=blue></font>b"},
        {"v", "foo(bar)\n", "foo(baz)\n",
         "foo(<font color=red>bar</font><font color=blue>baz</font>)\n"},
        {"v", "x  = 1;\r\n", "x = 1;\n",
         "x<font color=red>  </font><font color=blue> </font>= 1;"
         "<font color=red>\r\n</font><font color=blue>\n</font>"},
        {"v", "caf\xc3\xa9 ok", "cafe ok",
         "<font color=red>caf\xc3\xa9</font><font color=blue>cafe</font> ok"},
        // Line endings do not matter with l, blank amounts with b, blanks with w.
        {"l", "a\r\nb\r\nc", "a\nb\nc\n", ""},
        {"l", "a\r\n", "a\n\n", "1a2\n> \n"},
        {"", "a\r\nb\n", "a\nb\n", "1c1\n< a\r\n---\n> a\n"},
        {"b", "a  b \t\nc\n", "a b\nc\n", ""},
        {"b", "a b\n", "ab\n", "1c1\n< a b\n---\n> ab\n"},
        {"w", "a b\n", "ab\n", ""},
        {"w", "a b\n\n", "ab\n", "2d1\n< \n"},
        {"b", "x\n", "x \r\n", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RunDiff(c.a, c.b, c.letters), c.out) << c.letters << " " << c.a;
}

TEST(Diff, InsertionsMoveAsLateAsPossible)
{
    EXPECT_EQ(RunDiff("a\nb\nc\n", "a\nb\nb\nc\n", ""), "2a3\n> b\n");
    EXPECT_EQ(RunDiff("a\nb\nb\nc\n", "a\nb\nc\n", ""), "3d2\n< b\n");
    EXPECT_EQ(RunDiff("x\nx\nx\n", "x\nx\nx\nx\nx\n", ""), "3a4,5\n> x\n> x\n");
}

TEST(Diff, HashCollisionsNeverMatch)
{
    // Find two different lines with the same 32-bit token hash.
    std::unordered_map<unsigned, std::string> seen;
    // Seven letters give about 8 billion lines, more than the 4.3 billion values of a 32-bit hash,
    // so collisions must exist; one usually turns up after some tens of thousands of draws.
    std::mt19937 rng(78);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string first, second;
    while (second.empty()) {
        std::string l(7, ' ');
        for (char &c : l)
            c = static_cast<char>(letter(rng));
        l += '\n';
        // This has to stay the same calculation that Sequence uses for a line, line feed included.
        // If that one changes, the pair found here no longer collides and the ProbablyEqual check
        // fails.
        unsigned h = 0;
        for (unsigned char c : l)
            h = h * 293u + c;
        auto [it, fresh] = seen.emplace(h, l);
        // emplace keeps the earlier entry when the hash is known. The same line drawn twice is no
        // collision, hence the comparison of the texts.
        if (!fresh && it->second != l) {
            first = it->second;
            second = l;
        }
    }
    DiffFlags flags("");
    Error e;
    Sequence a(Ref(first), flags, &e), b(Ref(second), flags, &e);
    // The first test goes by the hash and accepts the pair; the second compares the text and must
    // reject it.
    EXPECT_TRUE(a.ProbablyEqual(0, &b, 0));
    EXPECT_FALSE(a.Equal(0, &b, 0));
    EXPECT_EQ(RunDiff("k\n" + first + "k\n", "k\n" + second + "k\n", ""),
              "2c2\n< " + first + "---\n> " + second);
}

TEST(Diff, AnalysisRuns)
{
    DiffFlags flags("");
    Error e;
    // Prints each run as x-u/y-v: old lines x up to but not including u equal new lines y up to v.
    // What lies between two runs was deleted or inserted. The list is read while d is alive.
    auto snakes = [&](const std::string &x, const std::string &y) {
        Sequence a(Ref(x), flags, &e), b(Ref(y), flags, &e);
        DiffAnalyze d(&a, &b);
        std::string s;
        for (Snake *p = d.GetSnake(); p; p = p->next)
            s += std::to_string(p->x) + "-" + std::to_string(p->u) + "/" + std::to_string(p->y) +
                 "-" + std::to_string(p->v) + " ";
        return s;
    };
    EXPECT_EQ(snakes("", ""), "0-0/0-0 ");
    // The two empty runs mark the ends of the texts; the gap from 0 to 3 on the new side is the
    // insertion.
    EXPECT_EQ(snakes("", "a\nb\nc\n"), "0-0/0-0 0-0/3-3 ");
    EXPECT_EQ(snakes("a\nb\n", "a\nb\n"), "0-2/0-2 ");
    EXPECT_EQ(snakes("a\nb\nc\n", "b\n"), "0-0/0-0 1-2/0-1 3-3/1-1 ");
    EXPECT_FALSE(e.Test());
}

TEST(Diff, SearchCap)
{
    DiffFlags flags("");
    Error e;
    auto cap = [&](int n, int m, int fast) {
        std::string x, y;
        for (int i = 0; i < n; ++i)
            x += "a\n";
        for (int i = 0; i < m; ++i)
            y += "a\n";
        Sequence a(Ref(x), flags, &e), b(Ref(y), flags, &e);
        return DiffAnalyze(&a, &b, fast).MaxD();
    };
    // Half of the 20 lines would be 10, so small inputs are held up by a lower bound of 42.
    EXPECT_EQ(cap(10, 10, 0), 42);
    EXPECT_EQ(cap(1000, 1000, 0), 1000);               // half below both limits
    EXPECT_EQ(cap(1000, 1000, 1), 1000);               // 10000000 / 1000 is bigger still
    EXPECT_EQ(cap(60000, 60000, 0), 10000000 / 60000); // past diff.sthresh: diff.slimit1
    // 100000000 / 30000 is 3333, below half the lines, so the limit decides. The fast case divides
    // 10000000 instead and gets 333.
    EXPECT_EQ(cap(30000, 30000, 0), 100000000 / 30000 < 30000 ? 100000000 / 30000 : 30000);
    EXPECT_EQ(cap(30000, 30000, 1), 10000000 / 30000);
}

TEST(Diff, SequenceTable)
{
    DiffFlags flags("");
    Error e;
    std::string text;
    // Seven different lines of three bytes each, so the text is 150000 bytes and the length
    // checked below includes the line feed.
    for (int i = 0; i < 50000; ++i)
        text += "l" + std::to_string(i % 7) + "\n";
    Sequence s(Ref(text), flags, &e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(s.Lines(), 50000);
    EXPECT_EQ(s.Start(0), 0);
    EXPECT_EQ(s.End(49999), static_cast<long long>(text.size()));
    EXPECT_EQ(s.Length(3), 3);
    // The table may be enlarged at most three times for 50000 lines, which holds only if its size
    // is estimated well or grows in large steps.
    EXPECT_LE(s.Growths(), 3);

    // A copy keeps the table without text; the text comes back with Reuse.
    Sequence c(s, flags);
    EXPECT_EQ(c.Lines(), 50000);
    EXPECT_EQ(c.Hash(7), s.Hash(7));
    c.Reuse(Ref(text), &e);
    EXPECT_TRUE(c.Equal(8, &s, 1));
}

// A file of 2 GiB or more is read with 64-bit sizes; one whose text cannot be held says so
// truly. The child's address space is capped far below a sparse 3 GiB file.
TEST(Diff, FileTooLargeToHoldSaysWhy)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the cap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the cap";
#endif
#endif
    std::string dir = zvtest::MakeTempDir("huge");
    std::string big = dir + "/big", small = dir + "/small", report = dir + "/report";
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0); // sparse: no disk is used
    close(fd);
    WriteFile(small, "a\n");
    // The limit is set in a child because it cannot be raised again without privilege and would
    // hamper the tests that follow.
    pid_t pid = fork();
    if (pid == 0) {
        // 1 GiB for both the soft and the hard limit, against a file of 3 GiB.
        struct rlimit cap = {1ull << 30, 1ull << 30};
        setrlimit(RLIMIT_AS, &cap);
        std::unique_ptr<FileSys> a(FileSys::Create(FTYPE_BINARY)), b(FileSys::Create(FTYPE_BINARY));
        a->Set(StrRef(big.c_str()));
        b->Set(StrRef(small.c_str()));
        DiffFlags flags("");
        Error e;
        Diff d;
        d.SetInput(a.get(), b.get(), flags, &e);
        StrBuf text;
        e.Fmt(text);
        // A check made in the child would not reach the parent's results, so the message travels
        // in a file. The unnamed stream closes at the end of this statement, before _exit.
        std::ofstream(report) << text.Text();
        // _exit runs no exit handlers or static destructors, so the child does not go through the
        // test program's own shutdown.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    std::string got = ReadWhole(report);
    EXPECT_NE(got.find("new: " + big + ": Cannot allocate memory"), std::string::npos) << got;
    // "Success" would mean that errno had been overwritten or not set by the time the message was
    // made.
    EXPECT_EQ(got.find("Success"), std::string::npos) << got;
}

TEST(DiffFlags, OptionLetters)
{
    // In "u5w" u sets type 2, 5 the context and w sequence 4. Digits add up across letters, so
    // "1u2" gives 12, and of two styles the last wins ("cU" is 2). An empty text leaves the
    // context at -1, a null one at 0.
    struct Case
    {
        const char *text;
        int type, sequence, grid, context;
    } cases[] = {
        {nullptr, 0, 0, 0, 0}, {"", 0, 0, 0, -1},    {"u5w", 2, 4, 0, 5},  {"h", 4, 1, 0, -1},
        {"v", 4, 5, 0, -1},    {"gx", 0, 0, 4, -1},  {"xg", 0, 0, 4, -1},  {"g", 0, 0, 1, -1},
        {"tx", 0, 0, 3, -1},   {"C12", 1, 0, 0, 12}, {"1u2", 2, 0, 0, 12}, {"nl", 3, 2, 0, -1},
        {"sb", 5, 3, 0, -1},   {"cU", 2, 0, 0, -1},  {"T?", 0, 0, 2, -1},  {"H", 4, 1, 0, -1},
    };
    for (const Case &c : cases) {
        DiffFlags f(c.text);
        EXPECT_EQ(f.type, c.type) << (c.text ? c.text : "null");
        EXPECT_EQ(f.sequence, c.sequence) << (c.text ? c.text : "null");
        EXPECT_EQ(f.grid, c.grid) << (c.text ? c.text : "null");
        EXPECT_EQ(f.context, c.context) << (c.text ? c.text : "null");
    }
    StrBuf u("u");
    EXPECT_EQ(DiffFlags(&u).type, 2);
    // The cast chooses the StrPtr constructor; a bare nullptr would fit the one for character
    // pointers as well.
    EXPECT_EQ(DiffFlags(static_cast<const StrPtr *>(nullptr)).context, 0);
}

TEST(Diff, OutputToAPath)
{
    std::string dir = zvtest::MakeTempDir("out");
    DiffFlags flags("u");
    Error e;
    Diff d;
    d.SetInput(Ref(std::string("a\n")), Ref(std::string("b\n")), flags, &e);
    d.SetOutput((dir + "/out").c_str(), &e);
    ASSERT_FALSE(e.Test());
    d.DiffWithFlags(flags);
    // The file is complete only once it is closed, so this comes before the read below.
    d.CloseOutput(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(ReadWhole(dir + "/out"), "@@ -1,1 +1,1 @@\n-a\n+b\n");

    Diff bad;
    bad.SetOutput((dir + "/missing/out").c_str(), &e);
    // e was shown to be empty above, so an error found here comes from this open.
    EXPECT_TRUE(e.Test());
}

} // namespace

namespace {

// The type is a plain int so that callers can combine flags such as FTYPE_TEXT | FTYPE_L_CRLF,
// which the cast then turns back.
std::unique_ptr<FileSys> TextFile(const std::string &path, int type = FTYPE_TEXT)
{
    std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(type)));
    f->Set(StrRef(path.c_str()));
    return f;
}

// Captures output as RunDiff does but leaves input and style to the callback, which may also stop
// after SetInput to look at its error.
std::string Output(const std::function<void(Diff &, FILE *)> &run)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    Diff d;
    d.SetOutput(out);
    run(d, out);
    std::fclose(out);
    std::string s(text, len);
    std::free(text);
    return s;
}

TEST(Diff, ComparesFiles)
{
    std::string dir = zvtest::MakeTempDir("files");
    WriteFile(dir + "/a", "one\r\ntwo\r\nthree\r\n");
    WriteFile(dir + "/b", "one\ntwo\nfour\n");
    DiffFlags flags("u");
    Error e;
    // CR LF text read through the CR LF line-ending layer arrives as plain lines.
    auto a = TextFile(dir + "/a", FTYPE_TEXT | FTYPE_L_CRLF), b = TextFile(dir + "/b");
    std::string out = Output([&](Diff &d, FILE *) {
        d.SetInput(a.get(), b.get(), flags, &e);
        d.DiffWithFlags(flags);
    });
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(out, "@@ -1,3 +1,3 @@\n one\n two\n-three\n+four\n");

    auto missing = TextFile(dir + "/missing");
    Output([&](Diff &d, FILE *) { d.SetInput(missing.get(), b.get(), flags, &e); });
    EXPECT_TRUE(e.Test());
}

TEST(Diff, DeletingAWholeFile)
{
    std::string dir = zvtest::MakeTempDir("delete");
    WriteFile(dir + "/a", "a\nb\nc");
    Error e;
    auto a = TextFile(dir + "/a");
    // The last line has no line feed, yet it is printed with one and without the "No newline" note
    // of the u style.
    EXPECT_EQ(Output([&](Diff &d, FILE *) { d.DiffUnifiedDeleteFile(a.get(), &e); }),
              "@@ -1,3 +1,0 @@\n-a\n-b\n-c\n");
    EXPECT_FALSE(e.Test());

    auto missing = TextFile(dir + "/missing");
    // A missing file counts as nothing to delete: no output and no error, unlike SetInput in the
    // test above.
    EXPECT_EQ(Output([&](Diff &d, FILE *) { d.DiffUnifiedDeleteFile(missing.get(), &e); }), "");
    EXPECT_FALSE(e.Test());
}

} // namespace
