// MapHalf: the pattern syntax, validation messages, matching with its slots (against a plain
// backtracking matcher written here), expansion, the orders and the pattern tests.
#include "map/maphalf.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "map/findprev.h"
#include "maptestutil.h"
#include "msgs/msgdb.h"
#include "support/error.h"

namespace {

using maptest::CaseUseGuard;

// A full match as the lookups do it; the slots come back through params.
bool FullMatch(const MapHalf &h, const std::string &path, MapParams &params)
{
    // The length comes from the string itself, so an empty path gives a StrRef of length 0 and
    // needs no special case.
    StrRef p(path.c_str(), static_cast<int>(path.size()));
    int pos = 0;
    // Match1 checks the fixed head from pos on and returns 0 when it agrees; only then may Match2
    // decide the rest and fill the slots. The && keeps that order, and params mean nothing when
    // the result is false.
    return h.Match1(p, pos) == 0 && h.Match2(p, params);
}

// Builds the half afresh for each call and throws the slots away. A caseMode of -1 leaves case
// handling to StrPtr::caseUse, 0 compares exactly and 1 folds, whatever caseUse says.
bool FullMatch(const char *pattern, const char *path, int caseMode = -1)
{
    MapHalf h{StrRef(pattern)};
    h.SetCaseMode(caseMode);
    MapParams params;
    return FullMatch(h, path, params);
}

// The oracle: depth-first over the pattern text, each wildcard trying its longest take first.
struct RefToken
{
    // Holds one of the MapChar classes, so tokens can be compared with them directly and the
    // wildcards are those from MapCharPositional up.
    int cls;
    char c;
    // Index into MapParams::vector: the digit for %%0 to %%9, 10 and up for stars, 20 and up for
    // dots, each kind numbered from left to right. Literals and slashes carry a 0 that must not be
    // read as a slot, since %%0 uses the same number.
    int slot;
};

// Reads the text from left to right and takes the longest wildcard spelling at each place. "....c"
// gives a dots wildcard, then the literals '.' and 'c'.
std::vector<RefToken> RefParse(const std::string &p)
{
    std::vector<RefToken> t;
    int stars = 0, dots = 0;
    for (size_t i = 0; i < p.size();) {
        if (p.compare(i, 3, "...") == 0) {
            t.push_back({MapCharDots, '.', 20 + dots++});
            // A digit must follow, or the first '%' alone becomes a literal and the scan moves on
            // by one. "%%%1" therefore gives a literal '%' and then %%1, and "a%%b" gives four
            // literals.
            i += 3;
        } else if (p.compare(i, 2, "%%") == 0 && i + 2 < p.size() && isdigit(p[i + 2])) {
            t.push_back({MapCharPositional, '%', p[i + 2] - '0'});
            i += 3;
        } else if (p[i] == '*') {
            t.push_back({MapCharStar, '*', 10 + stars++});
            i += 1;
        } else {
            // Slashes get a class of their own because the coverage rules must see where a star
            // has to stop.
            t.push_back({p[i] == '/' ? MapCharSlash : MapCharLiteral, p[i], 0});
            i += 1;
        }
    }
    return t;
}

// Decides whether the tokens from ti on match all of s from si on. Each wildcard writes its span
// before the recursion, so a failed try leaves old spans in out; they are right only when the
// outermost call returns true.
bool RefMatch(const std::vector<RefToken> &t, size_t ti, const std::string &s, size_t si, bool fold,
              MapParams &out)
{
    // With the tokens used up, the path must be used up too: "x" does not match "xy", while an
    // empty pattern matches an empty path.
    if (ti == t.size())
        return si == s.size();
    const RefToken &k = t[ti];
    if (k.cls == MapCharLiteral || k.cls == MapCharSlash) {
        if (si >= s.size())
            return false;
        bool eq = fold ? tolower(s[si]) == tolower(k.c) : s[si] == k.c;
        return eq && RefMatch(t, ti + 1, s, si + 1, fold, out);
    }
    // The longest take runs to the end of the path for dots and to the next slash for a star or
    // positional wildcard, which is why "*a" cannot match "a/a".
    size_t end = s.size();
    if (k.cls != MapCharDots) {
        size_t slash = s.find('/', si);
        if (slash != std::string::npos)
            end = slash;
    }
    // Walks e down from end to si, both included, so the empty take is tried last. The test comes
    // before the decrement, which keeps the unsigned count right even at si 0: with end 2 the
    // takes end at 2, 1 and 0.
    for (size_t e = end + 1; e-- > si;) {
        out.vector[k.slot] = {static_cast<int>(si), static_cast<int>(e)};
        if (RefMatch(t, ti + 1, s, e, fold, out))
            return true;
    }
    return false;
}

// Coverage by the element rules, depth-first (remembering verdicts, for the wide patterns): a
// literal or slash meets the same element, a star or positional wildcard takes in a run of the
// other's elements without slashes or dots, a dots wildcard any run.
struct RefCoverage
{
    // The parameters hide the members of the same name, hence this->a and this->b for the sizes.
    // The extra row and column stand for "all elements used".
    RefCoverage(const std::string &a, const std::string &b)
        : a(RefParse(a)), b(RefParse(b)), seen((this->a.size() + 1) * (this->b.size() + 1), -1)
    {
    }

    // Says whether a from element i on covers b from element j on, searching each pair once at
    // most. Search only asks about i + 1, so no cell waits for itself, and seen is not resized, so
    // v stays valid during the recursion.
    bool Covers(size_t i = 0, size_t j = 0)
    {
        // -1 means not searched yet; 0 and 1 are verdicts.
        signed char &v = seen[i * (b.size() + 1) + j];
        if (v < 0)
            v = Search(i, j);
        return v;
    }

    // Works on the elements of both patterns, so b's wildcards are things to be covered and not
    // text to be matched. Letters are compared exactly here, without folding.
    bool Search(size_t i, size_t j)
    {
        if (i == a.size())
            return j == b.size();
        const RefToken &k = a[i];
        if (k.cls == MapCharLiteral || k.cls == MapCharSlash)
            return j < b.size() && b[j].cls == k.cls && b[j].c == k.c && Covers(i + 1, j + 1);
        // Lets the wildcard take b[j] up to but not including b[e], starting with nothing. The
        // rest is tried before the stop conditions, so a run that reaches the end of b or stands
        // right before a slash still counts.
        for (size_t e = j;; ++e) {
            if (Covers(i + 1, e))
                return true;
            if (e == b.size() ||
                (k.cls != MapCharDots && (b[e].cls == MapCharSlash || b[e].cls == MapCharDots)))
                return false;
        }
    }

    // a and b must stay declared before seen: members are initialized in this order, and the size
    // of seen is worked out from both.
    std::vector<RefToken> a, b;
    std::vector<signed char> seen;
};

// The end of a span is exclusive, so equal start and end give an empty string.
std::string Slot(const std::string &path, const MapParams &p, int slot)
{
    return path.substr(p.vector[slot].start, p.vector[slot].end - p.vector[slot].start);
}

TEST(MapHalf, ParsesElementsAndSlots)
{
    struct Case
    {
        const char *text;
        const char *classes; // one letter per element: l / p s d
        int fixedLen;
        int wilds;
    } cases[] = {
        {"//depot/...", "//lllll/d", 8, 1},
        {"....c", "dll", 0, 1},
        {"a%b", "lll", 3, 0},
        {"a%%b", "llll", 4, 0},
        {"a%%1b", "lpl", 1, 1},
        {"..", "ll", 2, 0},
        {"*/%%9/...", "s/p/d", 0, 3},
        {"%%", "ll", 2, 0},
        {"", "", 0, 0},
    };
    // Indexed by the class value, so the letters must stand in the order end, literal, slash,
    // positional, star, dots. An 'e' in the result would mean that the end element was counted.
    const char letters[] = "el/psd";
    for (const Case &c : cases) {
        MapHalf h{StrRef(c.text)};
        std::string got;
        for (int i = 0; i < h.GetElementCount(); ++i)
            got += letters[h.Elements()[i].cc];
        EXPECT_EQ(got, c.classes) << c.text;
        EXPECT_EQ(h.GetFixedLen(), c.fixedLen) << c.text;
        EXPECT_EQ(h.WildcardCount(), c.wilds) << c.text;
        EXPECT_EQ(h.IsWild(), c.wilds > 0) << c.text;
        // One end element stands behind the counted ones, even for the empty pattern, so a loop
        // may run until it meets MapCharEnd.
        EXPECT_EQ(h.Elements()[h.GetElementCount()].cc, MapCharEnd);
    }
    // Five elements: %%3 keeps its own digit as slot 3, the two stars get 10 and 11, and the dots
    // get 20. Element 2 is the literal x, which is skipped.
    MapHalf h{StrRef("%%3*x*...")};
    const MapChar *e = h.Elements();
    EXPECT_EQ(e[0].paramNumber, 3);
    EXPECT_EQ(e[1].paramNumber, 10);
    EXPECT_EQ(e[3].paramNumber, 11);
    EXPECT_EQ(e[4].paramNumber, 20);
}

TEST(MapHalf, MatchesTheDocumentedCases)
{
    CaseUseGuard guard;
    // caseUse is static and shared by all patterns, so the rows with mode -1 depend on this value;
    // here it makes them fold. The guard is taken before the first write.
    StrPtr::caseUse = 1;
    struct Case
    {
        const char *pattern;
        const char *path;
        // -1 follows caseUse, 0 is exact, 1 folds.
        int caseMode;
        bool match;
    } cases[] = {
        {"//depot/...", "//depot/", -1, true},
        {"//depot/...", "//depot", -1, false},
        {"//depot/*", "//depot/a", -1, true},
        {"//depot/*", "//depot/a/b", -1, false},
        {"//depot/*.c", "//depot/a/b.c", -1, false},
        {"%%1", "x/y", -1, false},
        {"....c", "a/b.c", -1, true},
        {"....c", "a/bc", -1, false},
        {"a%b", "a%b", 0, true},
        {"a%%b", "a%%b", 0, true},
        {"//Depot/...", "//depot/A", 1, true},
        {"//Depot/...", "//depot/A", 0, false},
        {"//depot/...", "//Depot/x", -1, true},
        {"x", "x", 0, true},
        {"x", "xy", 0, false},
        {"", "", 0, true},
        {"...", "", 0, true},
        {"*a", "a/a", 0, false},
        {"*/*", "a/b", 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FullMatch(c.pattern, c.path, c.caseMode), c.match)
            << c.pattern << " vs " << c.path << " mode " << c.caseMode;

    // With caseUse 0 the same pattern in mode -1 turns exact and misses "//depot/A", while mode 1
    // still folds.
    StrPtr::caseUse = 0;
    EXPECT_FALSE(FullMatch("//Depot/...", "//depot/A"));
    EXPECT_TRUE(FullMatch("//Depot/...", "//depot/A", 1));

    // Folded head, exact rest: Match1 accepts and Match2 rejects.
    StrPtr::caseUse = 2;
    MapHalf h{StrRef("//depot/...")};
    StrRef path("//Depot/x");
    int pos = 0;
    MapParams params;
    // 'D' and 'd' pass as equal here, so a caller that stopped after Match1 would take the path as
    // matched. Only the second call settles it.
    EXPECT_EQ(h.Match1(path, pos), 0);
    EXPECT_EQ(h.Match2(path, params), 0);
}

// The leftmost wildcard takes all it can while the rest still fits. In "...a..." on "xaya" the
// first dots give back only the last 'a' and hold "xay", which leaves the second an empty span at
// the end of the path.
TEST(MapHalf, SlotsTakeTheLongestTextFromLeftToRight)
{
    struct Case
    {
        const char *pattern;
        const char *path;
        std::vector<std::pair<int, const char *>> slots;
    } cases[] = {
        {"a%%1b", "axxb", {{1, "xx"}}},
        {"//a/.../x/...", "//a/b/x/c/x/d", {{20, "b/x/c"}, {21, "d"}}},
        {"*.*", "a.b.c", {{10, "a.b"}, {11, "c"}}},
        {"...a...", "xaya", {{20, "xay"}, {21, ""}}},
        {"%%2/%%1", "p/q", {{2, "p"}, {1, "q"}}},
    };
    for (const Case &c : cases) {
        MapHalf h{StrRef(c.pattern)};
        MapParams params;
        // Stops at a failed match, because the slots would then hold nothing worth comparing.
        ASSERT_TRUE(FullMatch(h, c.path, params)) << c.pattern;
        // Slot returns a std::string, so the comparison with the const char * goes by content and
        // not by address.
        for (auto &[slot, text] : c.slots)
            EXPECT_EQ(Slot(c.path, params, slot), text) << c.pattern << " slot " << slot;
    }
}

// The result is negative when the path sorts before the pattern's fixed head "//b/c/" and positive
// when it sorts after. "//b/" runs out at position 4 and so counts as smaller.
TEST(MapHalf, Match1ReportsWhichSideSortsFirst)
{
    CaseUseGuard guard;
    StrPtr::caseUse = 0;
    MapHalf h{StrRef("//b/c/...")};
    struct Case
    {
        const char *path;
        int sign;
        // Index of the first difference, or the length of the fixed head, here 6, when the whole
        // head agrees.
        int pos;
    } cases[] = {{"//a/x", -1, 2}, {"//c", 1, 2}, {"//b/", -1, 4}, {"//b/c/zz", 0, 6}};
    for (const Case &c : cases) {
        int pos = 0;
        int r = h.Match1(StrRef(c.path), pos);
        // Only the sign is compared, so Match1 is free to return any size of difference.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.path;
        EXPECT_EQ(pos, c.pos) << c.path;
    }
}

// Ten stars pass and eleven do not; four dots wildcards are too many. Four positional, four star
// and three dots wildcards keep within the limit of each kind but make eleven together, which is
// TooWild2. Two sides must use the same wildcards, though their order may differ.
TEST(MapHalf, ValidationMessages)
{
    struct Case
    {
        const char *lhs;
        const char *rhs; // null: one side alone
        // Null when the pattern or pair has to be accepted.
        const ErrorId *id;
    } cases[] = {
        {"//a/*/*/*/*/*/*/*/*/*/*/*", nullptr, &MsgDb::ExtraStars},
        {"//a/.../.../.../...", nullptr, &MsgDb::ExtraDots},
        {"//a/%%1/%%1", nullptr, &MsgDb::Duplicate},
        {"//a/*...", nullptr, &MsgDb::Juxtaposed},
        {"*...x", nullptr, &MsgDb::Juxtaposed},
        {"//a/%%1%%2", nullptr, &MsgDb::Juxtaposed},
        {"/%%1/%%2/%%3/%%4/*/*/*/*/.../.../...", nullptr, &MsgDb::TooWild2},
        {"//a/%%1/...", "//b/...", &MsgDb::WildMismatch},
        {"//a/*/x", "//b/x/...", &MsgDb::WildMismatch},
        {"//a/*/%%1", "//b/%%1/*", nullptr},
        {"//a/.../*.c", "//b/*/...", nullptr},
        {"//a/*/*/*/*/*/*/*/*/*/*", nullptr, nullptr},
        {"//a/%%1/.../b", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        MapHalf l{StrRef(c.lhs)};
        // Built in any case, but handed to Validate only when the row has a right side. Without
        // one, the null pointer asks for checks on the left side alone.
        MapHalf r{StrRef(c.rhs ? c.rhs : "")};
        Error e;
        l.Validate(c.rhs ? &r : nullptr, &e);
        if (!c.id) {
            EXPECT_FALSE(e.Test()) << c.lhs;
            continue;
        }
        ASSERT_TRUE(e.Test()) << c.lhs;
        // Compares the message codes, which identify the message without depending on which
        // ErrorId object the error points to.
        EXPECT_EQ(e.GetId(0)->code, c.id->code) << c.lhs;
    }

    Error e;
    MapHalf l{StrRef("//a/%%1/...")};
    MapHalf r{StrRef("//b/...")};
    l.Validate(&r, &e);
    StrBuf text;
    // Formatting checks what the codes cannot: both patterns reach the message, the validated half
    // first and the other one second.
    e.Fmt(text);
    EXPECT_STREQ(text.Text(), "Incompatible wildcards '//a/%%1/...' <-> '//b/...'.");
}

// Stars and positional wildcards are numbered anew from 1 in their order in the text, so the star
// becomes %%1 and the old %%7 becomes %%2. Dots keep their spelling.
TEST(MapHalf, SanitizeStarsNumbersSingleSegmentWildcards)
{
    Error e;
    MapHalf h{StrRef("//a/*/x/%%7/...")};
    h.SanitizeStars(&e);
    EXPECT_STREQ(h.Text(), "//a/%%1/x/%%2/...");
    // The four elements of "//a/" come first, so element 4 is the former star. Its class shows
    // that the elements were replaced along with the text.
    EXPECT_EQ(h.Elements()[4].cc, MapCharPositional);
    MapHalf plain{StrRef("//a/b")};
    plain.SanitizeStars(&e);
    EXPECT_STREQ(plain.Text(), "//a/b");
}

TEST(MapHalf, ExpandFillsWildcardsFromTheMatch)
{
    MapHalf from{StrRef("//depot/%%1/*/...")};
    MapHalf to{StrRef("//ws/*/...-%%1")};
    MapParams params;
    std::string path = "//depot/x/y.c/z/w";
    ASSERT_TRUE(FullMatch(from, path, params));
    StrBuf out;
    // The spans are offsets, so Expand must get the same path that was matched. They hold "x" in
    // slot 1, "y.c" in slot 10 and "z/w" in slot 20, and the target picks them by slot and not by
    // position.
    to.Expand(StrRef(path.c_str()), out, params);
    EXPECT_STREQ(out.Text(), "//ws/y.c/z/w-x");
}

// Brings a comparison result down to -1, 0 or 1, as only its sign is part of what is checked.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(MapHalf, Orders)
{
    struct Case
    {
        const char *a;
        const char *b;
        // Looks at the fixed heads alone: "//a/.../x" and "//a/.../y" tie because both start with
        // "//a/", and a head that is the start of the other one sorts first.
        int loose;
        int strict;
    } cases[] = {
        {"//a/...", "//a/b/...", -1, -1},
        {"//a/...", "//a/*", 0, -1},
        {"//a/*", "//a/%%1", 0, 0},
        {"//a/*/*", "//a/%%1/%%2", 0, 0},
        {"//a/*/*", "//a/%%2/%%1", 0, -1},
        {"//a", "//a/", -1, -1},
        {"//a", "//a*", 0, -1},
        {"//b", "//a/x", 1, 1},
        {"//a/.../x", "//a/.../y", 0, -1},
        {"//a/x", "//a/x", 0, 0},
    };
    for (const Case &c : cases) {
        MapHalf a{StrRef(c.a)}, b{StrRef(c.b)};
        EXPECT_EQ(Sign(a.Compare(b, false)), c.loose) << c.a << " " << c.b;
        // The swapped call must give the opposite sign, or a sort built on this order would not be
        // consistent.
        EXPECT_EQ(Sign(b.Compare(a, false)), -c.loose) << c.a << " " << c.b;
        EXPECT_EQ(Sign(a.Compare(b, true)), c.strict) << c.a << " " << c.b;
        EXPECT_EQ(Sign(b.Compare(a, true)), -c.strict) << c.a << " " << c.b;
    }
}

TEST(MapHalf, PatternTests)
{
    struct Cover
    {
        const char *a;
        const char *b;
        int covers;
    } covers[] = {
        {"//a/...", "//a/b/...", 1},
        {"//a/b/...", "//a/...", 0},
        {"//a/*", "//a/%%1", 1},
        {"//a/*", "//a/*/x", 0},
        {"//a/*", "//a/...", 0},
        {"//a/...", "//a/*.c", 1},
        {"//a/*.c", "//a/x*.c", 1},
        {"//A/...", "//a/b", 0},
        {"...", "", 1},
        // A line's exclusions against the line, as disambiguation checks each of thousands:
        // runs of wildcards on both sides, which trying spans one by one made slow.
        {"//%%1%%2*%%2****%%2%%1%%2ay%%1*%%2aa...aa",
         "//yya%%8ay%%2%%3%%4%%5%%6%%7aa%%8a%%9/%%0...aa", 1},
        {"//%%1%%2*%%2****%%2%%1%%2ay%%1*%%2aa...aa",
         "//yya%%8ay%%2%%3%%4%%5%%6/%%7aa%%8a%%9/%%0...aa", 0},
    };
    for (const Cover &c : covers)
        EXPECT_EQ(MapHalf(StrRef(c.a)).Match(MapHalf(StrRef(c.b))), c.covers) << c.a << " " << c.b;
    // A star taking in a long run, up to and past the 64th and 128th elements.
    for (int run : {59, 60, 61, 62, 124, 125, 126, 127, 300}) {
        // The path has run + 4 elements, so the runs give 63 to 66, 128 to 131 and 304 elements.
        std::string b = "//a" + std::string(static_cast<size_t>(run), 'x') + "b";
        EXPECT_EQ(MapHalf(StrRef("//a*b")).Match(MapHalf(StrRef(b.c_str()))), 1) << run;
        // The star has to leave the last 'x' for the literal, so it cannot simply run up to the
        // 'b'.
        EXPECT_EQ(MapHalf(StrRef("//a*xb")).Match(MapHalf(StrRef(b.c_str()))), 1) << run;
        b[static_cast<size_t>(run)] = '/';
        EXPECT_EQ(MapHalf(StrRef("//a*b")).Match(MapHalf(StrRef(b.c_str()))), 0) << run;
        EXPECT_EQ(MapHalf(StrRef("//a.../*b")).Match(MapHalf(StrRef(b.c_str()))), 1) << run;
    }

    MapHalf a{StrRef("//a/bc/...")}, b{StrRef("//a/bd*.x")};
    // The halves share "//a/b" and differ at 'c' and 'd', so the count is 5 from either side.
    EXPECT_EQ(a.GetCommonLen(&b), 5);
    EXPECT_EQ(b.GetCommonLen(&a), 5);
    // Positive because 'd' in the argument sorts after 'c', the same sense as Match1. The shorter
    // head "//a/" agrees with all it has and gives 0.
    EXPECT_GT(a.MatchHead(b), 0);
    EXPECT_EQ(MapHalf(StrRef("//a/...")).MatchHead(b), 0);
    // Here 0 means that the tails can agree, the opposite sense to Match. a ends in a wildcard and
    // has no fixed tail to object with; ".c" against ".x" gives 1, and "x" alone fits again.
    EXPECT_EQ(a.MatchTail(b), 0);
    EXPECT_EQ(MapHalf(StrRef("*.c")).MatchTail(b), 1);
    EXPECT_EQ(MapHalf(StrRef("*x")).MatchTail(b), 0);

    struct Flag
    {
        // A backslash before the closing dots counts like a slash. Dots with no separator before
        // them, or with text after them, do not qualify.
        const char *text;
        int endSlashDots;
        int subDirsFromHead;
    } flags[] = {
        {"//a/...", 1, 1},  {"a\\...", 1, 1},  {"...", 0, 1},
        {"//a/...x", 0, 1}, {"//a/*.c", 0, 0}, {"//a/b", 0, 0},
    };
    for (const Flag &f : flags) {
        MapHalf h{StrRef(f.text)};
        EXPECT_EQ(h.HasEndSlashEllipses(), f.endSlashDots) << f.text;
        // Starting from the end of the fixed head, the question is whether the rest can reach into
        // subdirectories: "*.c" cannot, any of the dots patterns can.
        EXPECT_EQ(h.HasSubDirs(h.GetFixedLen()), f.subDirsFromHead) << f.text;
    }
    // The slash behind the star is enough, without any dots.
    EXPECT_EQ(MapHalf(StrRef("//a/*/b")).HasSubDirs(4), 1);

    EXPECT_EQ(MapHalf::HasPosWild(StrRef("//a/%%1")), 1);
    EXPECT_EQ(MapHalf::HasPosWild(StrRef("//a/%%x%%1")), 0);
    EXPECT_EQ(MapHalf::HasEmbWild(StrRef("//a/*/b"), 0), 1);
    EXPECT_EQ(MapHalf::HasEmbWild(StrRef("//a/b/*"), 0), 0);
    EXPECT_EQ(MapHalf::HasEmbWild(StrRef("//a/*/b"), 1), 0);
    EXPECT_EQ(MapHalf::HasEmbWild(StrRef("//a/*/.../b"), 1), 1);
}

TEST(MapHalf, RefusesPatternsBeyondTheSlots)
{
    // Twelve dots wildcards, far more than the three that validation accepts.
    std::string p = "//";
    for (int i = 0; i < 12; ++i)
        p += "a...";
    MapHalf h{StrRef(p.c_str())};
    EXPECT_TRUE(h.IsOverWild());
    // By its text the pattern would fit this path with each dots taking nothing, but an over-wild
    // half matches no path rather than writing beyond the slots.
    EXPECT_FALSE(FullMatch(p.c_str(), "//aaaaaaaaaaaa"));
    Error e;
    h.Validate(nullptr, &e);
    EXPECT_EQ(e.GetId(0)->code, MsgDb::ExtraDots.code);
}

// Random patterns and paths, 100000 pairs in each case mode: the same verdict and the same slots
// as the oracle. One test per mode, so that they run side by side.
struct CaseModeRun
{
    int caseMode;
    int caseUse;
};

class MatchOracle : public ::testing::TestWithParam<CaseModeRun>
{
};

TEST_P(MatchOracle, AgreesOnVerdictAndSlots)
{
    CaseUseGuard guard;
    const CaseModeRun m = GetParam();
    StrPtr::caseUse = m.caseUse;
    // The oracle knows only exact or folded. With caseUse 2 it is exact, because a path that
    // passes the folded head is still held to exact case by Match2.
    bool fold = m.caseMode == 1 || (m.caseMode == -1 && m.caseUse == 1);
    // The seed is fixed, so a failure can be repeated, and differs for each of the five runs, from
    // 1224 to 1244.
    maptest::Rng rng(1234 + m.caseMode * 10 + m.caseUse);
    int matched = 0;
    constexpr int Patterns = 25000, PathsEach = 4;
    for (int n = 0; n < Patterns; ++n) {
        std::string pat = maptest::RandomPattern(rng);
        std::vector<RefToken> tokens = RefParse(pat);
        MapHalf h{StrRef(pat.c_str())};
        h.SetCaseMode(m.caseMode);
        for (int k = 0; k < PathsEach; ++k) {
            // Every fifth path gets the 40 that the long path test further down also uses; the
            // others get no extra length.
            std::string path = maptest::RandomPath(rng, pat, (n + k) % 5 == 0 ? 40 : 0);
            MapParams got, want;
            bool g = FullMatch(h, path, got);
            bool w = RefMatch(tokens, 0, path, 0, fold, want);
            ASSERT_EQ(g, w) << "'" << pat << "' vs '" << path << "' case " << n;
            if (!w)
                continue;
            ++matched;
            for (const RefToken &t : tokens) {
                // Literals and slashes sort below the wildcards and have no slot to compare.
                if (t.cls < MapCharPositional)
                    continue;
                ASSERT_EQ(got.vector[t.slot].start, want.vector[t.slot].start)
                    << pat << " " << path;
                ASSERT_EQ(got.vector[t.slot].end, want.vector[t.slot].end) << pat << " " << path;
            }
        }
    }
    // At least a fifth of the 100000 pairs must match, or the slot comparison above would hardly
    // have run.
    EXPECT_GT(matched, Patterns * PathsEach / 5) << "too few matches to mean much";
}

std::string ModeName(const ::testing::TestParamInfo<CaseModeRun> &info)
{
    static const char *const names[] = {"Exact", "Folded", "FollowExact", "FollowFolded",
                                        "FollowMixed"};
    // Goes by position, so the names must stay in step with the list of values below and grow with
    // it.
    return names[info.index];
}

// The first two runs set caseUse against the mode, which shows that an explicit mode wins over it.
INSTANTIATE_TEST_SUITE_P(CaseModes, MatchOracle,
                         ::testing::Values(CaseModeRun{0, 1}, CaseModeRun{1, 0}, CaseModeRun{-1, 0},
                                           CaseModeRun{-1, 1}, CaseModeRun{-1, 2}),
                         ModeName);

// The matcher remembers resume points that failed; doing so from the first retry gives the same
// results. The coverage test agrees with the element rules, and a pattern of many stars against
// a long run stays quick in both.
TEST(MapHalf, RememberingFailedResumePointsChangesNothing)
{
    CaseUseGuard guard;
    StrPtr::caseUse = 1;
    // The threshold is shared by all halves, so the old value is kept and put back before the
    // coverage part.
    long old = MapHalf::SetMatchMemoAfter(1);
    maptest::Rng rng(4711);
    for (int n = 0; n < 10000; ++n) {
        std::string pat = maptest::RandomPattern(rng, 8, 4);
        std::string path = maptest::RandomPath(rng, pat, n % 3 ? 0 : 16);
        std::vector<RefToken> tokens = RefParse(pat);
        MapHalf h{StrRef(pat.c_str())};
        MapParams got, want;
        bool g = FullMatch(h, path, got);
        // Folding is fixed to true because caseUse is 1 and the halves stay in mode -1.
        ASSERT_EQ(g, RefMatch(tokens, 0, path, 0, true, want)) << pat << " vs " << path;
        if (!g)
            continue;
        for (const RefToken &t : tokens)
            if (t.cls >= MapCharPositional) {
                ASSERT_EQ(got.vector[t.slot].start, want.vector[t.slot].start) << pat;
                ASSERT_EQ(got.vector[t.slot].end, want.vector[t.slot].end) << pat;
            }
    }
    MapHalf::SetMatchMemoAfter(old);
    // Coverage of one pattern by another, against the element rules; some pairs of many
    // wildcards, some past 64 elements, the other pattern often one of the first's own shapes.
    int covered = 0;
    for (int n = 0; n < 20000; ++n) {
        // In each 16 rounds one has 90 elements, four have 14 and eleven have 8. The remainder 6
        // is not a multiple of 4, so the two special cases never meet.
        int elems = n % 16 == 6 ? 90 : n % 4 == 0 ? 14 : 8;
        int wilds = elems == 90 ? 12 : elems == 14 ? 9 : 4;
        std::string a = maptest::RandomPattern(rng, elems, wilds);
        std::string b = maptest::RandomPattern(rng, elems, wilds);
        // Half the rounds use a path made from a, one in six a shape of it, and the remaining
        // third keeps the unrelated pattern.
        if (n % 2)
            b = maptest::RandomPath(rng, a);
        else if (n % 3 == 0)
            b = maptest::RandomShape(rng, a);
        MapHalf x{StrRef(a.c_str())}, y{StrRef(b.c_str())};
        int want = RefCoverage(a, b).Covers();
        ASSERT_EQ(x.Match(y), want) << a << " covering " << b;
        covered += want;
    }
    // Guards against a generator whose pairs hardly ever cover each other, where a constant 0
    // would nearly pass.
    EXPECT_GT(covered, 2000);

    std::string run = "//" + std::string(200, 'a');
    // Ten stars each.
    EXPECT_FALSE(FullMatch("//*a*a*a*a*a*a*a*a*b*", run.c_str()));
    EXPECT_TRUE(FullMatch("//*a*a*a*a*a*a*a*a*a*", run.c_str()));
    MapHalf many{StrRef("//*a*a*a*a*a*a*a*a*b*")};
    EXPECT_EQ(many.Match(MapHalf(StrRef(run.c_str()))), 0);
    EXPECT_EQ(MapHalf(StrRef("//*a*a*a*a*a*a*a*a*a*")).Match(MapHalf(StrRef(run.c_str()))), 1);
}

// Each level of the backward search against the byte loop, over every range of a buffer.
TEST(FindPrev, EveryLevelAgreesWithTheByteLoop)
{
    maptest::Rng rng(7);
    std::vector<unsigned char> buf(300);
    for (auto &b : buf)
        b = static_cast<unsigned char>("abcAB/"[maptest::Pick(rng, 6)]);
    // A sparse value makes the long scans run to their end.
    buf[3] = 'z';
    buf[250] = 'z';
    // Returns the level really in force, which may be lower than 2 on this machine; top then
    // limits what the lambda expects.
    int top = FindPrevSetLevel(2);
    ASSERT_GE(top, 0);
    struct Result
    {
        int one, two;
    };
    // Sets the level first and then runs both searches on the same range, so one call gives
    // everything to compare for that level.
    auto run = [&](int level, int low, int high, unsigned char c1, unsigned char c2) {
        EXPECT_EQ(FindPrevSetLevel(level), std::min(level, top));
        return Result{findPrevOne(buf.data(), low, high, c1),
                      findPrevTwo(buf.data(), low, high, c1, c2)};
    };
    // A rare value, a frequent one in both cases, one present with one absent, and two that do not
    // occur, so that finding nothing is covered too.
    const unsigned char values[][2] = {{'z', 'Z'}, {'a', 'A'}, {'/', 'q'}, {'q', 'r'}};
    for (int low = 0; low < 70; low += 3)
        for (int high = low - 1; high < 300; high += (high < 140 ? 1 : 7))
            for (auto &v : values) {
                // Level 0 is the byte loop and serves as the reference, so no positions need to be
                // written down.
                Result want = run(0, low, high, v[0], v[1]);
                for (int level = 1; level <= 2; ++level) {
                    Result got = run(level, low, high, v[0], v[1]);
                    ASSERT_EQ(got.one, want.one) << level << " " << low << " " << high;
                    ASSERT_EQ(got.two, want.two) << level << " " << low << " " << high;
                }
            }
    // The level is a global setting, so the highest one is put back for whatever runs next.
    FindPrevSetLevel(2);
}

// The matcher on long paths, where it uses the vector search, at each level.
TEST(FindPrev, MatcherGivesTheSameSlotsAtEveryLevel)
{
    CaseUseGuard guard;
    StrPtr::caseUse = 1;
    for (int level = 0; level <= 2; ++level) {
        FindPrevSetLevel(level);
        // Seeded anew for each level, so that all three see the same patterns and paths and a
        // difference can only come from the search.
        maptest::Rng rng(99);
        for (int n = 0; n < 1500; ++n) {
            std::string pat = maptest::RandomPattern(rng, 6, 3);
            std::string path = maptest::RandomPath(rng, pat, 40);
            std::vector<RefToken> tokens = RefParse(pat);
            MapHalf h{StrRef(pat.c_str())};
            MapParams got, want;
            bool g = FullMatch(h, path, got);
            ASSERT_EQ(g, RefMatch(tokens, 0, path, 0, true, want)) << pat << " " << path;
            if (!g)
                continue;
            for (const RefToken &t : tokens) {
                if (t.cls < MapCharPositional)
                    continue;
                ASSERT_EQ(got.vector[t.slot].start, want.vector[t.slot].start) << level << pat;
                ASSERT_EQ(got.vector[t.slot].end, want.vector[t.slot].end) << level << pat;
            }
        }
    }
    FindPrevSetLevel(2);
}

} // namespace
