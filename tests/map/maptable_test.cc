// MapTable: insertion rules, copies, flags and sides, hashing, sorting, and the lookups (Check,
// Translate, Explode, MatchAll) against a linear walk over the lines written here.
#include "map/maptable.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "map/mapitemarray.h"
#include "map/mapstrings.h"
#include "maptestutil.h"
#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/vararray.h"
#include "support/zvdebug.h"

namespace {

// One row for Fill. The texts are plain borrowed pointers, so they must stay valid until Fill has
// run, which string literals do.
struct Line
{
    const char *lhs;
    const char *rhs;
    MapFlag flag;
};

// Rows go in from first to last, so the last row ends up newest: it is the one Get(0) returns and
// the first one considered in a lookup.
void Fill(MapTable &t, std::initializer_list<Line> lines)
{
    for (const Line &l : lines)
        t.Insert(StrRef(l.lhs), StrRef(l.rhs), l.flag);
}

// The lines oldest first as "flag lhs rhs".
std::vector<std::string> Lines(MapTable &t)
{
    // Get counts from the newest line at index 0, so the walk starts at Count() - 1 to put the
    // oldest line first. An empty table gives an empty vector.
    std::vector<std::string> out;
    for (int i = t.Count() - 1; i >= 0; --i) {
        MapItem *m = t.Get(i);
        out.push_back(std::string(1, MapFlagChar(m->Flag())) + m->Lhs()->Text() + " " +
                      m->Rhs()->Text());
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(MapTable, InsertsAndRemoves)
{
    MapTable t;
    Fill(t, {{"//a/...", "//x/...", MapFlagMap}, {"//b/...", "//y/...", MapFlagUnmap}});
    // Slots count from the oldest line and indexes from the newest, so slot 0 puts this line
    // beneath the two already there. In a table of three, Get(0) has slot 2 and Get(2) has slot 0.
    t.Insert(StrRef("//c/..."), 0, StrRef("//z/..."), MapFlagMap);
    EXPECT_EQ(Lines(t), (Strings{" //c/... //z/...", " //a/... //x/...", "-//b/... //y/..."}));
    EXPECT_EQ(t.GetSlot(t.Get(0)), 0);
    EXPECT_EQ(t.Get(0)->Slot(), 2);
    EXPECT_EQ(t.Get(2)->Slot(), 0);
    // A slot outside the table is clamped rather than refused: 99 makes the line the newest, and
    // -4 below makes it the oldest.
    t.Insert(StrRef("//d"), 99, StrRef("//w"), MapFlagMap);
    EXPECT_STREQ(t.Get(0)->Lhs()->Text(), "//d");
    t.Insert(StrRef("//e"), -4, StrRef("//v"), MapFlagMap);
    EXPECT_STREQ(t.Get(4)->Lhs()->Text(), "//e");
    EXPECT_EQ(t.Get(4)->Slot(), 0);

    // Remove takes an index, not a slot. Index 0 drops the newest line, //d, leaving //b, //a,
    // //c, //e from newest to oldest; index 2 then drops //c. Index 9 is out of range and changes
    // nothing.
    t.Remove(0);
    EXPECT_STREQ(t.Get(0)->Lhs()->Text(), "//b/...");
    t.Remove(2);
    t.Remove(9);
    EXPECT_EQ(Lines(t), (Strings{" //e //v", " //a/... //x/...", "-//b/... //y/..."}));
    // Slots must stay dense after removals: with three lines left, indexes 0, 1, 2 hold slots 2,
    // 1, 0.
    for (int i = 0; i < t.Count(); ++i)
        EXPECT_EQ(t.Get(i)->Slot(), t.Count() - 1 - i);
    EXPECT_EQ(t.Get(3), nullptr);
    EXPECT_EQ(t.CountByFlag(MapFlagUnmap), 1);
    EXPECT_TRUE(t.HasWild());
    EXPECT_FALSE(t.IsSingle());

    // Past the newest few, reads by index between changes of every kind.
    MapTable big;
    // Walks the chain through Next and requires Get(n) to return the very same item, so indexed
    // reads cannot go stale after a change. The walk must also end at exactly Count() lines. A
    // failed ASSERT leaves just the lambda, and the test goes on.
    auto check = [&big](const char *when) {
        int n = 0;
        for (MapItem *m = big.Get(0); m; m = m->Next(), ++n)
            ASSERT_EQ(big.Get(n), m) << when << " " << n;
        ASSERT_EQ(n, big.Count()) << when;
        EXPECT_EQ(big.Get(n), nullptr) << when;
    };
    for (int i = 0; i < 30; ++i) {
        std::string l = "//l" + std::to_string(i);
        big.Insert(StrRef(l.c_str()), StrRef(l.c_str()), MapFlagMap);
    }
    check("filled");
    // With 31 lines, slot 5 is index 31 - 1 - 5 = 25, which is the Count() - 6 read below.
    big.Insert(StrRef("//at5"), 5, StrRef("//at5"), MapFlagMap);
    check("at a slot");
    EXPECT_STREQ(big.Get(big.Count() - 6)->Lhs()->Text(), "//at5");
    // Index 20 of 31 is slot 10. Slot 5 holds //at5, which pushed the later lines up by one, so
    // the line that goes is //l9 and //l29 stays newest until Reverse makes it oldest.
    big.Remove(20);
    check("removed");
    big.Reverse();
    check("reversed");
    EXPECT_STREQ(big.Get(big.Count() - 1)->Lhs()->Text(), "//l29");
    big.Insert(&t, 1, 0);
    check("copied in");
    big.Disambiguate();
    check("disambiguated");
    big.Clear();
    check("cleared");
}

TEST(MapTable, InsertNoDupsLooksBackEightLines)
{
    MapTable t;
    t.Insert(StrRef("//a/..."), StrRef("//x/..."), MapFlagMap);
    // The existing line already maps //a/b/... to //x/b/... with the same flag, so the narrower
    // line adds nothing and is dropped.
    t.InsertNoDups(StrRef("//a/b/..."), StrRef("//x/b/..."), MapFlagMap);
    EXPECT_EQ(t.Count(), 1);
    // Overlay lines need identical texts.
    t.InsertNoDups(StrRef("//a/b/..."), StrRef("//x/b/..."), MapFlagOverlay);
    EXPECT_EQ(t.Count(), 2);
    // The table now holds the wide line and an overlay line with these exact texts, and a plain
    // line is still refused.
    t.InsertNoDups(StrRef("//a/b/..."), StrRef("//x/b/..."), MapFlagMap);
    EXPECT_EQ(t.Count(), 2);

    MapTable u;
    u.Insert(StrRef("//a/..."), StrRef("//x/..."), MapFlagMap);
    // Eight unrelated lines push //a/... to ninth place from the newest, out of reach of the
    // search. The covered line therefore goes in, giving 1 + 8 + 1 = 10.
    for (int i = 0; i < 8; ++i) {
        std::string s = "//q" + std::to_string(i);
        u.Insert(StrRef(s.c_str()), StrRef(s.c_str()), MapFlagMap);
    }
    u.InsertNoDups(StrRef("//a/b/..."), StrRef("//x/b/..."), MapFlagMap);
    EXPECT_EQ(u.Count(), 10);
}

TEST(MapTable, InsertByPatternFindsTheCommonEnding)
{
    // The shared ending becomes a wildcard: "..." if it spans a directory, as in src/a.c, and "*"
    // if it lies within one name, so x.c and y.c share just ".c" and give x* and y*. The pair
    // ending in /b is stored as it stands. In the last row the endings differ in case alone and
    // still count as shared.
    struct Case
    {
        const char *lhs;
        const char *rhs;
        const char *line;
    } cases[] = {
        {"//depot/main/src/a.c", "//ws/src/a.c", " //depot/main/... //ws/..."},
        {"//depot/main/a.c", "//ws/b/a.c", " //depot/main/* //ws/b/*"},
        {"//depot/a/x.c", "//ws/b/y.c", " //depot/a/x* //ws/b/y*"},
        {"//depot/a/b", "//ws/c/b", " //depot/a/b //ws/c/b"},
        {"//depot/Main/src/A.c", "//ws/main/src/a.c", " //depot/... //ws/..."},
    };
    for (const Case &c : cases) {
        MapTable t;
        t.InsertByPattern(StrRef(c.lhs), StrRef(c.rhs), MapFlagMap);
        EXPECT_EQ(Lines(t), Strings{c.line}) << c.lhs;
    }
}

TEST(MapTable, CopiesConvertsAndCompares)
{
    MapTable t;
    Fill(t, {{"//a/...", "//x/...", MapFlagMap},
             {"//a/b/...", "//x/b/...", MapFlagUnmap},
             {"//c/*", "//z/*", MapFlagAnd}});
    MapTable copy;
    copy = t;
    EXPECT_EQ(Lines(copy), Lines(t));
    EXPECT_TRUE(copy == t);

    // StripMap, ConvertMap and Swap each return a new table that the caller must delete, hence the
    // unique_ptr; t itself stays as it was for the checks that follow.
    std::unique_ptr<MapTable> stripped(t.StripMap(MapFlagUnmap));
    EXPECT_EQ(Lines(*stripped), (Strings{" //a/... //x/...", "&//c/* //z/*"}));
    std::unique_ptr<MapTable> converted(t.ConvertMap(MapFlagAnd, MapFlagOverlay));
    EXPECT_EQ(Lines(*converted)[2], "+//c/* //z/*");
    EXPECT_TRUE(*converted == t); // flags are not compared
    std::unique_ptr<MapTable> swapped(MapTable::Swap(&t));
    EXPECT_EQ(Lines(*swapped)[1], "-//x/b/... //a/b/...");

    MapTable both;
    // The two numbers ask for the lines as they are and with sides exchanged, so three lines
    // become six. Each swapped copy sits next to its source, as entries 0 and 1 show, rather than
    // after all the forward copies.
    both.Insert(&t, 1, 1);
    EXPECT_EQ(both.Count(), 6);
    EXPECT_EQ(Lines(both)[0], " //a/... //x/...");
    EXPECT_EQ(Lines(both)[1], " //x/... //a/...");

    // A table that holds lines keeps them, newer than the copies.
    MapTable own;
    Fill(own, {{"//p", "//p", MapFlagMap}, {"//q", "//q", MapFlagMap}});
    own.Insert(&t, 1, 0);
    EXPECT_EQ(Lines(own), (Strings{" //a/... //x/...", "-//a/b/... //x/b/...", "&//c/* //z/*",
                                   " //p //p", " //q //q"}));

    // Flags and order equal those of t, and just one wildcard differs, %%2 against *, so the
    // inequality can come from the text alone.
    MapTable other;
    Fill(other, {{"//a/...", "//x/...", MapFlagMap},
                 {"//a/b/...", "//x/b/...", MapFlagUnmap},
                 {"//c/%%2", "//z/*", MapFlagAnd}});
    EXPECT_FALSE(other == t);

    t.Reverse();
    EXPECT_STREQ(t.Get(0)->Lhs()->Text(), "//a/...");
    EXPECT_EQ(t.Get(0)->Slot(), 2);
}

TEST(MapTable, HashCoversTextsAndFlags)
{
    MapTable empty;
    EXPECT_EQ(empty.GetHash(), 0u);
    MapTable a, b;
    a.Insert(StrRef("ab"), StrRef("c"), MapFlagMap);
    b.Insert(StrRef("ab"), StrRef("c"), MapFlagUnmap);
    // The hash is a running h * 293 + byte over the left text, the right text and then the flag,
    // with no separator between sides. For "abc" h goes 97, 28519, 8356166; the last step
    // multiplies once more and adds 0 for a map line or 1 for an unmap line.
    unsigned h = 0;
    for (char c : std::string("abc"))
        h = h * 293 + static_cast<unsigned>(c);
    EXPECT_EQ(a.GetHash(), h * 293);
    EXPECT_EQ(b.GetHash(), h * 293 + 1);
}

TEST(MapTable, ValidatesLinesAndSides)
{
    Error e;
    // The left side has %%1 and the right side has no partner for it, which is the mismatch
    // reported.
    MapTable::Validate(StrRef("//a/%%1/..."), StrRef("//b/..."), &e);
    EXPECT_EQ(e.GetId(0)->code, MsgDb::WildMismatch.code);

    MapTable t;
    Fill(t, {{"//a/*...", "//x/...", MapFlagMap},
             {"//a/ok/...", "//x/...", MapFlagMap},
             {"//a/%%1/%%1", "//x", MapFlagMap}});
    Error all;
    // Only left sides are examined, so the missing wildcards on the right raise nothing here. Both
    // faulty lines add to the same Error, the older one first, and the good line between them adds
    // none.
    t.ValidHalf(MapTableLeft, &all);
    ASSERT_EQ(all.GetErrorCount(), 2);
    EXPECT_EQ(all.GetId(0)->code, MsgDb::Juxtaposed.code);
    EXPECT_EQ(all.GetId(1)->code, MsgDb::Duplicate.code);

    EXPECT_TRUE(MapTable::ValidDepotMap(StrRef("//depot/...")));
    EXPECT_FALSE(MapTable::ValidDepotMap(StrRef("//depot/*/...")));
    EXPECT_FALSE(MapTable::ValidDepotMap(StrRef("//depot/...x")));
}

TEST(MapTable, SortsForStreamViewsAndCollectsRootHeads)
{
    MapTable t;
    Fill(t, {{"//s/a/b", "x", MapFlagMap},
             {"//s/a/...", "x", MapFlagMap},
             {"//s/a*", "x", MapFlagMap},
             {"%%1/a/c", "x", MapFlagMap},
             {"//s/ab", "x", MapFlagMap}});
    // Expected order: the pattern that starts with a wildcard, then the names directly under //s,
    // then the lines one level deeper. Within each of those groups the wildcard line precedes the
    // literal one.
    std::unique_ptr<VarArray> order(t.Sort(MapTableLeft, 1));
    std::vector<std::string> got;
    for (int i = 0; i < order->Count(); ++i)
        got.push_back(static_cast<MapItem *>(order->Get(i))->Lhs()->Text());
    EXPECT_EQ(got, (Strings{"%%1/a/c", "//s/a*", "//s/ab", "//s/a/...", "//s/a/b"}));

    MapTable v;
    Fill(v, {{"//d/a/...", "x", MapFlagMap},
             {"//d/a/b/*", "x", MapFlagMap},
             {"//d/c*", "x", MapFlagMap},
             {"//e/...", "x", MapFlagUnmap}});
    std::unique_ptr<MapStrings> roots(v.Strings(MapTableLeft));
    ASSERT_EQ(roots->Count(), 2);
    StrRef head;
    // Starts at a value that is neither expected result, so a Get that failed to set it would
    // show. It reads 1 for the head cut at "..." and 0 for the one cut at "*".
    int flag = -1;
    EXPECT_EQ(roots->Get(0, head, flag), 1);
    EXPECT_EQ(std::string(head.Text(), head.Length()), "//d/a/");
    EXPECT_EQ(roots->Get(1, head, flag), 0);
    EXPECT_EQ(std::string(head.Text(), head.Length()), "//d/c");
}

std::string Tr(MapTable &t, MapTableT side, const char *path)
{
    // The preset text reveals whether a failed Translate wrote to its output: the "none:untouched"
    // results depend on it staying as it was.
    StrBuf out("untouched");
    MapItem *m = t.Translate(side, StrRef(path), out);
    return m ? out.Text() : std::string("none:") + out.Text();
}

std::vector<std::string> Ex(MapTable &t, MapTableT side, const char *path)
{
    std::unique_ptr<MapItemArray> a(t.Explode(side, StrRef(path)));
    std::vector<std::string> out;
    // Reads each translation without a null check, which suits Explode results. MatchAll leaves
    // its translations null, so its arrays must not be read this way.
    for (int i = 0; i < a->Count(); ++i)
        out.push_back(a->GetTranslation(i)->Text());
    return out;
}

TEST(MapTable, LookupsFollowPrecedence)
{
    MapTable t;
    Fill(t, {{"//a/...", "//x/...", MapFlagMap}, {"//a/b/...", "//x/b/...", MapFlagUnmap}});
    EXPECT_EQ(t.Check(MapTableLeft, StrRef("//a/b/c")), nullptr);
    EXPECT_EQ(t.Check(MapTableLeft, StrRef("//a/c")), t.Get(1));
    EXPECT_EQ(Tr(t, MapTableLeft, "//a/c"), "//x/c");
    EXPECT_EQ(Tr(t, MapTableLeft, "//a/b/c"), "none:untouched");
    EXPECT_EQ(Tr(t, MapTableRight, "//x/q/r"), "//a/q/r");
    // MatchAll ignores precedence and lists each matching line, newest first, including the unmap
    // line that makes Check return null for the same path.
    std::unique_ptr<MapItemArray> all(t.MatchAll(MapTableLeft, StrRef("//a/b/c")));
    ASSERT_EQ(all->Count(), 2);
    EXPECT_EQ(all->Get(0)->Flag(), MapFlagUnmap);
    EXPECT_EQ(all->GetTranslation(0), nullptr);

    MapTable ands;
    Fill(ands, {{"//a/...", "//x/...", MapFlagMap}, {"//a/...", "//y/...", MapFlagAnd}});
    // Check passes over the newer And line and settles on the older plain one, while Explode
    // returns both targets. With no plain line to settle on, as in the next table, the And line
    // itself is the answer.
    EXPECT_EQ(ands.Check(MapTableLeft, StrRef("//a/f")), ands.Get(1));
    EXPECT_EQ(Ex(ands, MapTableLeft, "//a/f"), (Strings{"//y/f", "//x/f"}));

    MapTable only;
    Fill(only, {{"//a/...", "//y/...", MapFlagAnd}});
    EXPECT_EQ(only.Check(MapTableLeft, StrRef("//a/f")), only.Get(0));

    MapTable four;
    Fill(four, {{"//a/...", "//4/...", MapFlagAnd},
                {"//a/...", "//1/...", MapFlagMap},
                {"//a/...", "//2/...", MapFlagMap},
                {"//a/...", "//3/...", MapFlagMap}});
    EXPECT_EQ(Ex(four, MapTableLeft, "//a/f"), (Strings{"//3/f", "//4/f"}));
    EXPECT_EQ(Tr(four, MapTableLeft, "//a/f"), "//3/f");

    // A change of case mode reorders the lines: the tree is built again.
    maptest::CaseUseGuard guard;
    // Mode 1 ignores case. By bytes 'B' sorts before 'a', while ignoring case 'a' comes before
    // 'B', so a tree built in one mode would be searched in the wrong order in the other.
    StrPtr::caseUse = 1;
    MapTable cased;
    Fill(cased, {{"//a/...", "//x/...", MapFlagMap}, {"//B/...", "//y/...", MapFlagMap}});
    EXPECT_EQ(Tr(cased, MapTableLeft, "//a/f"), "//x/f");
    cased.SetCaseSensitivity(0);
    EXPECT_EQ(Tr(cased, MapTableLeft, "//a/f"), "//x/f");
    EXPECT_EQ(Tr(cased, MapTableLeft, "//b/f"), "none:untouched");
    cased.SetCaseSensitivity(1);
    EXPECT_EQ(Tr(cased, MapTableLeft, "//b/f"), "//y/f");

    MapTable empty;
    EXPECT_EQ(empty.Check(MapTableLeft, StrRef("//a")), nullptr);
    std::unique_ptr<MapItemArray> none(empty.Explode(MapTableLeft, StrRef("//a")));
    EXPECT_EQ(none->Count(), 0);
}

// The lookups by a plain walk over every line, newest first.
struct Reference
{
    MapItem *check = nullptr;
    std::vector<std::pair<int, std::string>> explode; // slot, translation
};

Reference Linear(MapTable &t, MapTableT side, const std::string &path)
{
    Reference r;
    StrRef p(path.c_str(), static_cast<int>(path.size()));
    MapItem *firstAnd = nullptr;
    bool decided = false, plainTaken = false, stopped = false;
    for (int i = 0; i < t.Count(); ++i) {
        MapItem *m = t.Get(i);
        if (!MapTable::Match(m->Ths(side), p))
            continue;
        // The newest match that is not an And line decides Check. If it is an unmap line, the
        // answer falls back to the newest And line seen before it, or null if there was none.
        if (!decided) {
            if (m->Flag() == MapFlagAnd) {
                if (!firstAnd)
                    firstAnd = m;
            } else {
                decided = true;
                r.check = m->Flag() == MapFlagUnmap ? firstAnd : m;
            }
        }
        // An unmap match ends the explode list for everything older, even when a plain line was
        // taken before it.
        if (stopped || m->Flag() == MapFlagUnmap) {
            stopped = true;
            continue;
        }
        // Any flag other than And counts as plain here, overlay and at lines included, and just
        // the newest such match is kept.
        if (m->Flag() != MapFlagAnd) {
            if (plainTaken)
                continue;
            plainTaken = true;
        }
        StrBuf out;
        MapTable::Translate(m, side, p, out);
        r.explode.push_back({m->Slot(), out.Text()});
    }
    // Reached when no match or just And matches were seen, so the result may still be null.
    if (!decided)
        r.check = firstAnd;
    return r;
}

TEST(MapTable, LookupsAgreeWithALinearWalk)
{
    maptest::CaseUseGuard guard;
    StrPtr::caseUse = 1;
    maptest::Rng rng(2024);
    // Repeated entries set the odds: map 3 in 8, unmap 2 in 8, and 1 in 8 for each of the others.
    const MapFlag flags[] = {MapFlagMap,   MapFlagMap, MapFlagMap,     MapFlagUnmap,
                             MapFlagUnmap, MapFlagAnd, MapFlagOverlay, MapFlagAt};
    int checked = 0, found = 0;
    for (int n = 0; n < 2000; ++n) {
        MapTable t;
        if (n % 7 == 0)
            t.SetCaseSensitivity(n % 2);
        std::vector<maptest::RandomLine> lines;
        // Mostly small tables; every fifteenth large enough for the tree to split many times.
        int count = n % 15 ? 1 + maptest::Pick(rng, 12) : 30 + maptest::Pick(rng, 30);
        for (int i = 0; i < count; ++i) {
            lines.push_back(maptest::MakeRandomLine(rng, n % 15 ? "ab" : "abcd"));
            t.Insert(StrRef(lines.back().lhs.c_str()), StrRef(lines.back().rhs.c_str()),
                     flags[maptest::Pick(rng, 8)]);
        }
        for (int k = 0; k < 12; ++k) {
            MapTableT side = k % 2 ? MapTableRight : MapTableLeft;
            const maptest::RandomLine &from = lines[maptest::Pick(rng, count)];
            // Deriving the path from a line of the table makes a hit likely; wholly random paths
            // would seldom match anything.
            std::string path = maptest::RandomPath(rng, side ? from.rhs : from.lhs);
            StrRef p(path.c_str(), static_cast<int>(path.size()));
            Reference want = Linear(t, side, path);
            ASSERT_EQ(t.Check(side, p), want.check) << "table " << n << " path " << path;
            StrBuf out;
            MapItem *m = t.Translate(side, p, out);
            // Translate must choose the very item that Check chose, and its text must equal that
            // of translating through the item directly.
            ASSERT_EQ(m, want.check);
            if (m) {
                StrBuf expect;
                MapTable::Translate(m, side, p, expect);
                ASSERT_STREQ(out.Text(), expect.Text());
                ++found;
            }
            std::unique_ptr<MapItemArray> got(t.Explode(side, p));
            ASSERT_EQ(got->Count(), static_cast<int>(want.explode.size())) << path;
            for (int i = 0; i < got->Count(); ++i) {
                ASSERT_EQ(got->Get(i)->Slot(), want.explode[i].first);
                ASSERT_EQ(got->GetTranslation(i)->Text(), want.explode[i].second);
            }
            ++checked;
        }
    }
    // A full run checks 2000 * 12 = 24000 paths, so more than 6000 must map; otherwise agreement
    // could come mostly from both sides finding nothing.
    EXPECT_GT(found, checked / 4) << "too few paths map to mean much";
}

TEST(MapTable, BetterPrefersTheShallowerTree)
{
    MapTable wide, deep;
    for (int i = 0; i < 200; ++i) {
        // 7919 and 200 share no factor, so i * 7919 % 200 yields each number below 200 once, in
        // scattered order: 0, 119, 38, 157 and so on.
        std::string l = "//d" + std::to_string(i * 7919 % 200) + "/...";
        wide.Insert(StrRef(l.c_str()), StrRef("//x/..."), MapFlagMap);
    }
    std::string p = "//a";
    for (int i = 0; i < 30; ++i) {
        p += "/a";
        deep.Insert(StrRef((p + "/...").c_str()), StrRef("//x/..."), MapFlagMap);
    }
    // Each pattern lies inside the one before it, so the tree cannot branch sideways and all 30
    // lines form a single chain. The 200 separate directories can be spread out and must fit in 12
    // levels.
    EXPECT_EQ(deep.MakeTree(MapTableLeft), 30);
    EXPECT_LE(wide.MakeTree(MapTableLeft), 12);
    for (int i = 0; i < 200; i += 13) {
        std::string path = "//d" + std::to_string(i) + "/f";
        MapItem *m = wide.Check(MapTableLeft, StrRef(path.c_str()));
        ASSERT_NE(m, nullptr) << path;
        EXPECT_EQ(std::string(m->Lhs()->Text()), "//d" + std::to_string(i) + "/...");
    }
    EXPECT_TRUE(wide.Better(deep, MapTableLeft));
    EXPECT_FALSE(deep.Better(wide, MapTableLeft));
    // Giving the deeper table an empty reason does not tip the comparison in its favor.
    deep.SetEmptyReason(&MsgDb::TooWild);
    EXPECT_FALSE(deep.Better(wide, MapTableLeft));
}

} // namespace

namespace {

void Collect(void *context, StrBuf *text)
{
    // The context is the pointer handed to SetCallback, so the cast must name that type exactly.
    static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

// Debug output of a table: its dump, the translation trace at map level 5 and the tree.
TEST(MapTable, DebugOutput)
{
    std::string got;
    {
        ZVDebugConfig config;
        config.SetCallback(Collect, &got);
        config.Install();
        MapTable t;
        Fill(t, {{"//a/...", "//x/...", MapFlagMap}, {"//a/b/...", "//x/b/...", MapFlagUnmap}});
        t.SetEmptyReason(&MsgDb::TooWild);
        t.Dump("test");
        t.Dump("old", 1);
        // Tracing is on just for this Translate call. The dumps before and after it print without
        // the tunable, so the expected text holds a single MapTrans line.
        zvtunable.Set("map=5");
        StrBuf out;
        t.Translate(MapTableLeft, StrRef("//a/c"), out);
        zvtunable.Unset("map");
        std::unique_ptr<MapItemArray> all(t.MatchAll(MapTableLeft, StrRef("//a/b/c")));
        all->Dump("m");
        MapItemArray every;
        EXPECT_EQ(every.PutTree(t.Get(0), MapTableLeft) >= 1, true);
        // The hook is cleared while config is still alive. The collected string is declared
        // outside the block, so it can be compared afterwards.
        zvdebughelp = nullptr;
    }
    EXPECT_EQ(got, "map test: 2 items, joinError 0, emptyReason 6\n"
                   "\t- //a/b/... -> //x/b/...\n"
                   "\t  //a/... -> //x/...\n"
                   "map old: 2 items, joinError 0, emptyReason 6\n"
                   "\t  //a/... -> //x/...\n"
                   "\t- //a/b/... -> //x/b/...\n"
                   "MapTrans: //a/c (0) -> //x/c\n"
                   "m -//a/b/... <-> //x/b/... (slot 1)\n"
                   "m  //a/... <-> //x/... (slot 0)\n");
}

} // namespace
