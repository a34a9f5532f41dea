// Map joins: pattern alignment, the table joins with their flags, caps and empty reasons,
// JoinCheck, disambiguation, and on random small maps: composition, disambiguation keeping the
// forward mapping, and the same result with and without the pair search of JoinOptimizer.
#include "map/joiner.h"
#include "map/mapapi.h"
#include "map/maptable.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "maptestutil.h"
#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/zvtunable.h"

namespace {

using Strings = std::vector<std::string>;

// Every alignment as "joined text | first pattern expanded | second pattern expanded".
class Recorder : public Joiner
{
public:
    // Keeps references, so both halves must outlive the recorder. They must be given in the order
    // of the join, since params belongs to the half Join is called on and params2 to its argument.
    Recorder(MapHalf &a, MapHalf &b) : first(a), second(b) {}
    void Insert() override
    {
        StrBuf x, y;
        // Each half is filled with its own spans of the joined text. Both results describe the
        // same common shape, so for a right alignment they are the same text.
        first.Expand(data, x, params);
        second.Expand(data, y, params2);
        seen.push_back(std::string(data.Text()) + " | " + x.Text() + " | " + y.Text());
    }
    MapHalf &first, &second;
    Strings seen;
};

// Returns one string for each Insert call, in the order of the search; an empty list means that
// the patterns have nothing in common.
Strings Align(const char *a, const char *b)
{
    MapHalf x{StrRef(a)}, y{StrRef(b)};
    Recorder r(x, y);
    x.Join(&y, r);
    return r.seen;
}

TEST(MapJoin, AlignsTwoPatterns)
{
    // The shared head "//ws/" is not part of the joined text. The dots take "a/%%1.c" whole, while
    // the star takes just the %%1 it was renumbered to.
    EXPECT_EQ(Align("//ws/...", "//ws/a/*.c"), Strings{"a/%%1.c | //ws/a/%%1.c | //ws/a/%%1.c"});
    EXPECT_EQ(Align("//a/...", "//a/..."), Strings{"... | //a/... | //a/..."});
    // Where dots meet a star the narrower one remains, written as a positional wildcard.
    EXPECT_EQ(Align("//a/...", "//a/*"), Strings{"%%1 | //a/%%1 | //a/%%1"});
    EXPECT_EQ(Align("//a/b", "//a/c"), Strings{});
    EXPECT_EQ(Align("//a/*", "//a/x/y"), Strings{});
    EXPECT_EQ(Align("//a/x", "//a/*"), Strings{"x | //a/x | //a/x"});
    // Every shape common to both, the first's wildcards taking the most first.
    Strings two = Align("//a/.../z", "//a/*/...");
    ASSERT_FALSE(two.empty());
    for (const std::string &s : two) {
        // Skips the joined text and the three characters of the separator; what is left holds the
        // two expansions, which have to be equal.
        std::string x = s.substr(s.find(" | ") + 3);
        EXPECT_EQ(x.substr(0, x.find(" | ")), x.substr(x.find(" | ") + 3)) << s;
    }
}

struct Line
{
    const char *lhs;
    const char *rhs;
    MapFlag flag;
};

// Inserts in the order written, so a later line is newer and takes precedence over the ones before
// it.
void Fill(MapTable &t, std::initializer_list<Line> lines)
{
    for (const Line &l : lines)
        t.Insert(StrRef(l.lhs), StrRef(l.rhs), l.flag);
}

// Index 0 is the newest line, so counting down gives the lines in the order they were inserted.
// The flag character comes first, a space for a plain mapping.
Strings Lines(MapTable &t)
{
    Strings out;
    for (int i = t.Count() - 1; i >= 0; --i) {
        MapItem *m = t.Get(i);
        out.push_back(std::string(1, MapFlagChar(m->Flag())) + m->Lhs()->Text() + " " +
                      m->Rhs()->Text());
    }
    return out;
}

TEST(MapJoin, JoinsTables)
{
    MapTable a, b;
    Fill(a, {{"//depot/...", "//ws/...", MapFlagMap}});
    Fill(b, {{"//ws/a/*.c", "//other/*.c", MapFlagMap}});
    std::unique_ptr<MapTable> j(a.Join2(MapTableRight, &b, MapTableLeft));
    EXPECT_EQ(Lines(*j), Strings{" //depot/a/%%1.c //other/%%1.c"});
    std::unique_ptr<MapTable> j1(a.Join(MapTableRight, &b, MapTableLeft));
    EXPECT_EQ(Lines(*j1), Strings{" //depot/a/%%1.c //other/%%1.c"});

    MapTable c, d;
    Fill(c, {{"//depot/...", "//ws/a/...", MapFlagMap}});
    Fill(d, {{"//ws/b/...", "//x/...", MapFlagMap}});
    // The last argument is the reason to record if nothing joins. No overlap is an ordinary
    // result, so the join error stays 0.
    std::unique_ptr<MapTable> none(c.Join2(MapTableRight, &d, MapTableLeft, &MsgDb::Duplicate));
    EXPECT_EQ(none->Count(), 0);
    EXPECT_EQ(none->GetEmptyReason(), &MsgDb::Duplicate);
    EXPECT_EQ(none->GetJoinError(), 0);
}

TEST(MapJoin, FlagsComeFromTheGrid)
{
    const MapFlag all[] = {MapFlagMap,  MapFlagUnmap, MapFlagOverlay,
                           MapFlagHave, MapFlagAt,    MapFlagAnd};
    // Rows are the first table's flag and columns the second's, both in the order of all[]. The
    // order matters: '@' with '&' gives '&', but '&' with '@' gives '@'. An exclusion on either
    // side gives an exclusion.
    const char *grid[] = {" -+$@&", "------", "+-+$@&", "$-$$$&", "@-@$@&", "&-&&@&"};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k) {
            MapTable a, b;
            a.Insert(StrRef("//a/..."), StrRef("//b/..."), all[i]);
            b.Insert(StrRef("//b/..."), StrRef("//c/..."), all[k]);
            std::unique_ptr<MapTable> j(a.Join2(MapTableRight, &b, MapTableLeft));
            // Even a joined exclusion is kept as a line of its own, so there is exactly one in
            // each case.
            ASSERT_EQ(j->Count(), 1);
            EXPECT_EQ(MapFlagChar(j->Get(0)->Flag()), grid[i][k]) << i << " " << k;
        }
}

class Tunables : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so a cap set in the middle of the body does not reach
    // later tests.
    void TearDown() override
    {
        zvtunable.Unset("map.maxwild");
        zvtunable.Unset("map.joinmax1");
        zvtunable.Unset("map.joinmax2");
    }
};

TEST_F(Tunables, TooWildAndOverCapJoins)
{
    zvtunable.Set("map.maxwild=2");
    MapTable a, b;
    Fill(a, {{"//a/*/*/*", "//b/*/*/*", MapFlagMap}, {"//q/...", "//b/...", MapFlagMap}});
    Fill(b, {{"//b/*/*/*", "//c/*/*/*", MapFlagMap}, {"//b/x", "//c/x", MapFlagMap}});
    // The plain join stops at the first alignment with three new wildcards.
    std::unique_ptr<MapTable> j(a.Join2(MapTableRight, &b, MapTableLeft));
    // Unlike a join over the cap, this one keeps what it had: the newest lines of both tables,
    // "//b/..." and "//b/x", were joined before the stop. Count alone therefore does not tell a
    // complete result from a broken one.
    EXPECT_EQ(j->GetJoinError(), 1);
    EXPECT_EQ(j->GetEmptyReason(), &MsgDb::TooWild);
    EXPECT_EQ(Lines(*j), Strings{" //q/x //c/x"});

    // The pair search fails the same way.
    b.JoinOptimizer(MapTableLeft);
    std::unique_ptr<MapTable> k(a.Join2(MapTableRight, &b, MapTableLeft));
    EXPECT_EQ(k->GetJoinError(), 1);
    EXPECT_EQ(k->GetEmptyReason(), &MsgDb::TooWild);
    EXPECT_EQ(Lines(*k), Strings{" //q/x //c/x"});
    // Must go before the next part, which is about the number of lines and not of wildcards.
    zvtunable.Unset("map.maxwild");

    zvtunable.Set("map.joinmax1=1");
    MapTable c, e;
    Fill(c, {{"//a/...", "//m/...", MapFlagMap},
             {"//b/...", "//m/...", MapFlagMap},
             {"//c/...", "//m/...", MapFlagMap}});
    Fill(e, {{"//m/...", "//x/...", MapFlagMap},
             {"//m/...", "//y/...", MapFlagMap},
             {"//m/...", "//z/...", MapFlagMap}});
    // Nine lines against a cap of 3 + 1 + 3.
    std::unique_ptr<MapTable> capped(c.Join2(MapTableRight, &e, MapTableLeft));
    // Over the line cap the whole result is dropped and only the reason tells why; the join error
    // stays 0, other than with too many wildcards.
    EXPECT_EQ(capped->Count(), 0);
    EXPECT_EQ(capped->GetEmptyReason(), &MsgDb::TooWild);
    EXPECT_EQ(capped->GetJoinError(), 0);
    zvtunable.Unset("map.joinmax1");
    std::unique_ptr<MapTable> full(c.Join2(MapTableRight, &e, MapTableLeft));
    // Three lines by three, all through "//m/...", once the cap is back at its default.
    EXPECT_EQ(full->Count(), 9);

    // One pair of five alignments, four of them inside the first: one line, unless the cap
    // (1 + joinmax1 + 1) is five or less.
    MapTable f, g;
    // The several ways to place the 'x' of one pattern on the two of the other give the five
    // alignments.
    Fill(f, {{"//a/...", "//m/...x...x...", MapFlagMap}});
    Fill(g, {{"//m/...x...", "//y/...x...", MapFlagMap}});
    for (const char *tunable : {"map.joinmax1=3", "map.joinmax1=4"}) {
        zvtunable.Set(tunable);
        std::unique_ptr<MapTable> one(f.Join2(MapTableRight, &g, MapTableLeft));
        // Index 13 is the digit after "map.joinmax1=". With 3 the cap is 1 + 3 + 1 = 5, which five
        // alignments already trip; with 4 it is 6 and the line survives. The alignments are thus
        // counted before the inner ones are dropped.
        bool over = tunable[13] == '3';
        EXPECT_EQ(Lines(*one), over ? Strings{} : Strings{" //a/... //y/...x...x..."}) << tunable;
        EXPECT_EQ(one->GetEmptyReason(), over ? &MsgDb::TooWild : nullptr) << tunable;
        EXPECT_EQ(one->GetJoinError(), 0) << tunable;
    }
}

// Asks only whether a side of the table meets a pattern or the side of another table, without
// building the joined table. A table of nothing but exclusions meets nothing.
TEST(MapJoin, JoinCheck)
{
    MapTable maps, unmaps;
    Fill(maps, {{"//a/...", "//x/...", MapFlagMap}});
    Fill(unmaps, {{"//a/...", "//x/...", MapFlagUnmap}});
    EXPECT_TRUE(maps.JoinCheck(MapTableLeft, StrRef("//a/b/c")));
    EXPECT_FALSE(maps.JoinCheck(MapTableLeft, StrRef("//b/c")));
    // The argument may hold wildcards itself; it is a pattern and not just a path.
    EXPECT_TRUE(maps.JoinCheck(MapTableRight, StrRef("//x/*")));
    EXPECT_FALSE(unmaps.JoinCheck(MapTableLeft, StrRef("//a/b/c")));
    MapTable other;
    Fill(other, {{"//q/...", "//a/b/...", MapFlagMap}});
    // Overlap is found between "//a/..." and the other table's right side. Its left side "//q/..."
    // has none, so the side arguments decide the answer.
    EXPECT_TRUE(maps.JoinCheck(MapTableLeft, &other, MapTableRight));
    EXPECT_FALSE(maps.JoinCheck(MapTableLeft, &other, MapTableLeft));
}

TEST(MapJoin, DisambiguatesIntoExclusions)
{
    MapTable t;
    Fill(t, {{"//a/...", "//x/...", MapFlagMap}, {"//a/b/...", "//y/b/...", MapFlagMap}});
    t.Disambiguate();
    // The newer line takes "//a/b/..." away from the older one, which becomes an exclusion with
    // the older line's right side, "//x/b/...". It stands between the two: after the line it cuts
    // and before the one that must stay mapped.
    EXPECT_EQ(Lines(t),
              (Strings{" //a/... //x/...", "-//a/b/... //x/b/...", " //a/b/... //y/b/..."}));

    MapTable unmap;
    Fill(unmap, {{"//a/...", "//x/...", MapFlagUnmap}});
    unmap.Disambiguate();
    // An exclusion with no older mapping to cut has no effect, so it is not kept.
    EXPECT_EQ(unmap.Count(), 0);

    // Overlays hide nothing; '&' lines only take the other side.
    MapTable overlay;
    Fill(overlay, {{"//a/...", "//x/...", MapFlagMap}, {"//a/...", "//y/...", MapFlagOverlay}});
    overlay.Disambiguate();
    EXPECT_EQ(Lines(overlay), (Strings{" //a/... //x/...", "+//a/... //y/..."}));
    MapTable ands;
    Fill(ands, {{"//a/...", "//x/...", MapFlagMap}, {"//a/...", "//y/...", MapFlagAnd}});
    ands.Disambiguate();
    EXPECT_EQ(Lines(ands), (Strings{" //a/... //x/...", "&//a/... //y/..."}));

    // Runs of wildcards: some 7700 exclusions, every one of them inside the newer line, so none
    // is kept. Each is checked against the newer line, which took seconds by trying spans.
    const char *older = "//yy%%2***...*...*...*%%2a*/*...a";
    const char *newer = "//%%1%%2*%%2****%%2%%1%%2ay%%1*%%2aa...aa";
    MapTable wild;
    Fill(wild, {{older, older, MapFlagMap}, {newer, newer, MapFlagMap}});
    wild.Disambiguate();
    EXPECT_EQ(Lines(wild), (Strings{std::string(" ") + older + " " + older,
                                    std::string(" ") + newer + " " + newer}));
    // No reason is set, so the short list is the finished result and not one that ran into a cap.
    EXPECT_EQ(wild.GetEmptyReason(), nullptr);
}

// Random maps: a left side under //a or //b, a right side under //x or //y.
MapTable *RandomMap(maptest::Rng &rng, const char *lroots, const char *rroots, int lines,
                    bool unmaps)
{
    MapTable *t = new MapTable;
    for (int i = 0; i < lines; ++i) {
        maptest::RandomLine l = maptest::MakeRandomLine(rng, lroots, rroots);
        // About a quarter of the lines become exclusions when they are wanted. The new table
        // belongs to the caller.
        MapFlag f = unmaps && maptest::Pick(rng, 4) == 0 ? MapFlagUnmap : MapFlagMap;
        t->Insert(StrRef(l.lhs.c_str()), StrRef(l.rhs.c_str()), f);
    }
    return t;
}

// Turns "not mapped" into "-", so that verdict and text can be compared as one string.
std::string Translate(MapTable &t, MapTableT side, const std::string &path)
{
    StrBuf out;
    return t.Translate(side, StrRef(path.c_str()), out) ? out.Text() : "-";
}

// What a disambiguated map does with a path: the line that maps it keeps it unless a newer
// line (overlays aside) claims the translation on the other side.
std::string TwoWay(MapTable &t, MapTableT side, const std::string &path)
{
    StrRef p(path.c_str(), static_cast<int>(path.size()));
    // Runs on the table as it was before disambiguation, where precedence still comes from the
    // order of the lines.
    MapItem *line = t.Check(side, p);
    StrBuf out;
    if (!line || !MapTable::Translate(line, side, p, out))
        return "-";
    MapTableT other = side == MapTableLeft ? MapTableRight : MapTableLeft;
    // Walks from the newest line down to the one that mapped the path, so only newer lines count.
    // With "//a/... //x/..." followed by "//b/... //x/b/...", the path "//a/b/c" goes to
    // "//x/b/c", which the newer line claims, so the answer is "-".
    for (MapItem *n = t.Get(0); n != line; n = n->Next())
        if (n->Flag() != MapFlagOverlay && MapTable::Match(n->Ths(other), out))
            return "-";
    return out.Text();
}

TEST(MapJoin, DisambiguationMakesPrecedenceExplicit)
{
    maptest::CaseUseGuard guard;
    StrPtr::caseUse = 0;
    maptest::Rng rng(31);
    int mapped = 0;
    for (int n = 0; n < 400; ++n) {
        std::unique_ptr<MapTable> t(RandomMap(rng, "ab", "xy", 1 + maptest::Pick(rng, 5), true));
        MapTable d;
        // The work is done on a copy, since *t is still needed for the expected answers.
        d = *t;
        d.Disambiguate();
        MapTable again;
        again = d;
        // A second pass over an already disambiguated table must not change any translation.
        again.Disambiguate();
        for (int k = 0; k < 20; ++k) {
            MapTableT side = k % 2 ? MapTableRight : MapTableLeft;
            // Paths are made from one of the table's own lines, on the side being translated, so
            // that enough of them are mapped at all.
            MapItem *from = t->Get(maptest::Pick(rng, t->Count()));
            std::string path = maptest::RandomPath(rng, from->Ths(side)->Text());
            std::string want = TwoWay(*t, side, path);
            // Prints both tables before the assertion ends the test, as the path alone would not
            // explain a difference.
            if (Translate(d, side, path) != want) {
                t->Dump("orig", 1);
                d.Dump("dis", 1);
            }
            ASSERT_EQ(Translate(d, side, path), want) << "table " << n << " " << path;
            ASSERT_EQ(Translate(again, side, path), want) << "table " << n;
            mapped += want != "-";
        }
    }
    EXPECT_GT(mapped, 1000);
}

TEST(MapJoin, JoinedMapsComposeTranslations)
{
    maptest::CaseUseGuard guard;
    StrPtr::caseUse = 0;
    maptest::Rng rng(77);
    int composed = 0, checked = 0;
    for (int n = 0; n < 400; ++n) {
        MapApi a, b;
        std::unique_ptr<MapTable> ta(RandomMap(rng, "ab", "xy", 1 + maptest::Pick(rng, 4), true));
        std::unique_ptr<MapTable> tb(RandomMap(rng, "xy", "pq", 1 + maptest::Pick(rng, 4), true));
        // Copies from the oldest line to the newest, because the order of insertion carries the
        // precedence.
        for (int i = ta->Count() - 1; i >= 0; --i)
            a.Insert(*ta->Get(i)->Lhs(), *ta->Get(i)->Rhs(),
                     ta->Get(i)->Flag() == MapFlagUnmap ? MapTypeUnmap : MapTypeMap);
        for (int i = tb->Count() - 1; i >= 0; --i)
            b.Insert(*tb->Get(i)->Lhs(), *tb->Get(i)->Rhs(),
                     tb->Get(i)->Flag() == MapFlagUnmap ? MapTypeUnmap : MapTypeMap);
        // The joined map must do in one step what a and then b do in two, for paths on a's left
        // side.
        std::unique_ptr<MapApi> j(MapApi::Join(&a, &b));
        for (int k = 0; k < 20; ++k) {
            std::string path =
                maptest::RandomPath(rng, ta->Get(maptest::Pick(rng, ta->Count()))->Lhs()->Text());
            StrBuf mid, end, direct;
            bool viaA = a.Translate(StrRef(path.c_str()), mid);
            // b is asked only if a mapped the path; otherwise mid holds no translation to pass on.
            bool viaB = viaA && b.Translate(mid, end);
            bool viaJ = j->Translate(StrRef(path.c_str()), direct);
            // Being unmapped has to agree as well: a path that only one of the two ways translates
            // is a failure.
            ASSERT_EQ(viaJ, viaB) << "maps " << n << " path " << path << " via " << mid.Text();
            if (viaB) {
                ASSERT_STREQ(direct.Text(), end.Text()) << "maps " << n << " path " << path;
                ++composed;
            }
            ++checked;
        }
    }
    // More than one path in 40, 200 of 8000, must get through both maps, or the texts would hardly
    // have been compared.
    EXPECT_GT(composed, checked / 40);
}

TEST(MapJoin, PairSearchGivesTheSameJoin)
{
    maptest::Rng rng(5150);
    for (int n = 0; n < 600; ++n) {
        std::unique_ptr<MapTable> a(RandomMap(rng, "ab", "xy", 1 + maptest::Pick(rng, 6), true));
        std::unique_ptr<MapTable> b(RandomMap(rng, "xy", "pq", 1 + maptest::Pick(rng, 6), true));
        // Every third round joins on b's right side, whose "pq" roots face a's "xy" roots, so
        // joins that come out empty are compared too.
        MapTableT side2 = n % 3 ? MapTableLeft : MapTableRight;
        std::unique_ptr<MapTable> plain(a->Join2(MapTableRight, b.get(), side2));
        std::unique_ptr<MapTable> plain1(a->Join(MapTableRight, b.get(), side2));
        b->JoinOptimizer(side2);
        // Without the tree the second pair of joins would be the plain one again and the
        // comparison would prove nothing.
        ASSERT_TRUE(b->HasTree(side2));
        std::unique_ptr<MapTable> fast(a->Join2(MapTableRight, b.get(), side2));
        std::unique_ptr<MapTable> fast1(a->Join(MapTableRight, b.get(), side2));
        // The lists are compared in order, since a different order of lines would change which one
        // takes precedence.
        ASSERT_EQ(Lines(*fast), Lines(*plain)) << "maps " << n;
        ASSERT_EQ(Lines(*fast1), Lines(*plain1)) << "maps " << n;
        ASSERT_EQ(fast->GetEmptyReason(), plain->GetEmptyReason());
    }
}

} // namespace

namespace {

class Counter : public Joiner
{
public:
    // Ignores the joined text and only counts, for patterns where the number of alignments is all
    // that is of interest.
    void Insert() override { ++alignments; }
    int alignments = 0;
};

// The search remembers configurations that found nothing; remembering from the first step or
// never gives the same alignments in the same order.
TEST(MapJoin, RememberingFruitlessSearchesChangesNothing)
{
    maptest::Rng rng(8080);
    int total = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string a = maptest::RandomPattern(rng, 9, 5), b = maptest::RandomPattern(rng, 9, 5);
        MapHalf x{StrRef(a.c_str())}, y{StrRef(b.c_str())};
        Recorder never(x, y), always(x, y);
        // A threshold so high that the search does not get there, which stands for never
        // remembering.
        long old = MapHalf::SetJoinMemoAfter(1L << 40);
        x.Join(&y, never);
        MapHalf::SetJoinMemoAfter(1);
        x.Join(&y, always);
        // Put back before the assertions, so that a failure does not leave the changed threshold
        // behind.
        MapHalf::SetJoinMemoAfter(old);
        // Remembering may spare a search from ending with badJoin, but must not bring one about.
        ASSERT_LE(always.badJoin, never.badJoin);
        // Only a search that ended without badJoin serves as the reference for the list of
        // alignments.
        if (!never.badJoin) {
            ASSERT_EQ(always.seen, never.seen) << a << " with " << b;
        }
        total += static_cast<int>(never.seen.size());
    }
    EXPECT_GT(total, 1000);
}

// Unvalidated patterns of any shape (many wildcards, juxtaposed, duplicated, beyond the slots)
// go through every pattern operation without faults; the sanitizer build checks the memory.
TEST(MapJoin, UnvalidatedPatternsAreSafe)
{
    maptest::Rng rng(404);
    // Repeated characters are weights: four of the 13 are dots and three are percent signs, so
    // whole wildcards and broken pieces of them both come up often.
    const char alphabet[] = "**..../%%1%2a";
    std::vector<std::string> patterns;
    for (int n = 0; n < 300; ++n) {
        std::string p = "//";
        int len = maptest::Pick(rng, 60);
        // The - 1 leaves out the terminating zero of the array.
        for (int i = 0; i < len; ++i)
            p += alphabet[maptest::Pick(rng, sizeof(alphabet) - 1)];
        patterns.push_back(p);
    }
    int alignments = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        MapHalf a{StrRef(patterns[i].c_str())};
        // 7 shares no factor with 300, so each pattern is the partner once, and 6i + 3 is odd, so
        // none is paired with itself.
        MapHalf b{StrRef(patterns[(i * 7 + 3) % patterns.size()].c_str())};
        Error e;
        // The errors are left unread on purpose: every step below has to cope with the patterns
        // whatever Validate says.
        a.Validate(&b, &e);
        Counter c;
        a.Join(&b, c);
        alignments += c.alignments;
        (void)a.Compare(b, true);
        (void)a.Match(b);
        MapParams params;
        std::string path = maptest::RandomPath(rng, patterns[i], 30);
        StrRef p(path.c_str(), static_cast<int>(path.size()));
        int pos = 0;
        // b is expanded with the slots of a's match and may name wildcards that a does not have.
        if (a.Match1(p, pos) == 0 && a.Match2(p, params)) {
            StrBuf out;
            b.Expand(p, out, params);
        }
        MapTable t;
        t.Insert(a, b, MapFlagMap);
        // The same two halves swapped and excluded, as the newer line, give Disambiguate overlaps
        // to work on.
        t.Insert(b, a, MapFlagUnmap);
        t.Disambiguate();
        StrBuf out;
        t.Translate(MapTableLeft, p, out);
    }
    // Shows that Join really did work on these patterns and did not just turn all of them away.
    EXPECT_GT(alignments, 0);
}

} // namespace
