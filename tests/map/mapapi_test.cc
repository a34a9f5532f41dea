// MapApi: inserts by type, reads by insertion index after disambiguation, translation both
// ways (one and every result), joins, case sensitivity and validation.
#include "map/mapapi.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "map/maphalf.h"
#include "map/mapparams.h"
#include "map/maptable.h"
#include "maptestutil.h"
#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/zvtunable.h"

namespace {

using Strings = std::vector<std::string>;

Strings Lines(MapApi &m)
{
    Strings out;
    for (int i = 0; i < m.Count(); ++i)
        out.push_back(std::to_string(m.GetType(i)) + " " + m.GetLeft(i)->Text() + " " +
                      m.GetRight(i)->Text());
    return out;
}

std::string Tr(MapApi &m, const char *path, MapDir dir = MapDirForward)
{
    StrBuf out("untouched");
    bool ok = m.Translate(StrRef(path), out, dir);
    return ok ? out.Text() : std::string("none:") + out.Text();
}

TEST(MapApi, ReadsTheDisambiguatedLines)
{
    MapApi m;
    m.Insert(StrRef("//depot/a/..."), StrRef("//ws/a/..."));
    m.Insert(StrRef("//depot/a/b/..."), StrRef("//ws/a/b/..."), MapTypeUnmap);
    EXPECT_EQ(m.Count(), 2);
    EXPECT_EQ(m.GetType(1), MapTypeUnmap);

    MapApi n;
    n.Insert(StrRef("//depot/..."), StrRef("//ws/..."));
    n.Insert(StrRef("//depot/x/..."), StrRef("//ws/y/..."));
    EXPECT_EQ(Lines(n), (Strings{"0 //depot/... //ws/...", "1 //depot/y/... //ws/y/...",
                                 "1 //depot/x/... //ws/x/...", "0 //depot/x/... //ws/y/..."}));
    EXPECT_EQ(Tr(n, "//depot/x/f"), "//ws/y/f");
    EXPECT_EQ(Tr(n, "//depot/y/f"), "none:untouched");
    EXPECT_EQ(Tr(n, "//ws/y/f", MapDirBackward), "//depot/x/f");
    EXPECT_EQ(Tr(n, "//ws/x/f", MapDirBackward), "none:untouched");
    EXPECT_EQ(n.GetLeft(4), nullptr);
    EXPECT_EQ(n.GetLeft(-1), nullptr);

    // Later inserts are disambiguated against the earlier result.
    n.Insert(StrRef("//depot/z"), MapTypeMap);
    EXPECT_EQ(n.Count(), 6); // and the exclusion of //depot/z from the first line
    EXPECT_EQ(Tr(n, "//depot/z"), "//depot/z");

    MapApi u;
    u.Insert(StrRef("//depot/..."), StrRef("//ws/..."), MapTypeUnmap);
    EXPECT_EQ(u.Count(), 0);
    u.Clear();
    EXPECT_EQ(u.Count(), 0);
}

TEST(MapApi, TypesStayInRange)
{
    MapTable *t = new MapTable;
    const MapFlag flags[] = {MapFlagMap,  MapFlagUnmap, MapFlagOverlay,
                             MapFlagHave, MapFlagAt,    MapFlagAnd};
    for (int i = 0; i < 6; ++i) {
        std::string s = "//d" + std::to_string(i) + "/...";
        t->Insert(StrRef(s.c_str()), StrRef(s.c_str()), flags[i]);
    }
    MapApi m(t);
    const MapType want[] = {MapTypeMap, MapTypeUnmap, MapTypeOverlay,
                            MapTypeMap, MapTypeMap,   MapTypeAnd};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m.GetType(i), want[i]) << i;
    EXPECT_EQ(m.Count(), 6); // nothing was inserted through the map, so nothing was rewritten

    MapApi odd;
    odd.Insert(StrRef("//a/..."), StrRef("//b/..."), static_cast<MapType>(7));
    EXPECT_EQ(odd.GetType(0), MapTypeMap);
}

TEST(MapApi, TranslatesToEveryTarget)
{
    MapApi m;
    m.Insert(StrRef("//a/..."), StrRef("//x/..."));
    m.Insert(StrRef("//a/..."), StrRef("//y/..."), MapTypeAnd);
    StrArray out;
    out.Put()->Set("stale");
    ASSERT_TRUE(m.Translate(StrRef("//a/f"), out));
    ASSERT_EQ(out.Count(), 2);
    EXPECT_STREQ(out.Get(0)->Text(), "//y/f");
    EXPECT_STREQ(out.Get(1)->Text(), "//x/f");
    EXPECT_FALSE(m.Translate(StrRef("//b/f"), out));
    EXPECT_EQ(out.Count(), 0);
}

TEST(MapApi, Joins)
{
    MapApi a, b;
    a.Insert(StrRef("//depot/..."), StrRef("//ws/..."));
    b.Insert(StrRef("//ws/..."), StrRef("/home/u/..."));
    std::unique_ptr<MapApi> j(MapApi::Join(&a, MapDirForward, &b, MapDirForward));
    EXPECT_EQ(Lines(*j), Strings{"0 //depot/... /home/u/..."});

    // Backward on the first map joins its left side; the result pairs its right side.
    MapApi c;
    c.Insert(StrRef("//depot/..."), StrRef("/elsewhere/..."));
    std::unique_ptr<MapApi> k(MapApi::Join(&a, MapDirBackward, &c, MapDirForward));
    EXPECT_EQ(Lines(*k), Strings{"0 //ws/... /elsewhere/..."});
    std::unique_ptr<MapApi> l(MapApi::Join(&b, MapDirBackward, &a, MapDirBackward));
    EXPECT_EQ(Lines(*l), Strings{"0 /home/u/... //depot/..."});
}

// Two lines whose alignments number in the hundreds of thousands: disambiguating stops at the
// join caps, leaves the map empty and says so, and a join with it reports the same.
TEST(MapApi, RunawayDisambiguationReportsTooWild)
{
    MapApi m;
    m.Insert(StrRef("//abbbbbbbbbb*..."));
    m.Insert(StrRef("//...******...yyyyyyyx"));
    Error e;
    m.Disambiguate(&e);
    EXPECT_TRUE(e.CheckId(MsgDb::TooWild));
    EXPECT_EQ(m.Count(), 0);
    StrBuf out;
    EXPECT_FALSE(m.Translate(StrRef("//abbbbbbbbbbq/x"), out));

    MapApi other, again;
    other.Insert(StrRef("//..."));
    again.Insert(StrRef("//abbbbbbbbbb*..."));
    again.Insert(StrRef("//...******...yyyyyyyx"));
    Error j;
    std::unique_ptr<MapApi> joined(MapApi::Join(&again, &other, &j));
    EXPECT_TRUE(j.CheckId(MsgDb::TooWild));

    // A later disambiguation that is empty for its own reasons is no runaway.
    m.Clear();
    m.Insert(StrRef("//a/..."), MapTypeUnmap);
    Error later;
    m.Disambiguate(&later);
    EXPECT_FALSE(later.Test());
    EXPECT_EQ(m.Count(), 0);
}

// Past any cap the public join says so, with the pair search or without; a join within the caps
// gives the same lines either way and no error.
TEST(MapApi, JoinsPastTheirCapsReportTooWild)
{
    std::string manyStars = "//b", manyPos = "//b";
    for (int i = 0; i < 11; ++i)
        manyStars += "/*";
    for (int i = 0; i < 17; ++i)
        manyPos += "/%%1";
    struct Case
    {
        const char *tunable;
        std::vector<std::pair<std::string, std::string>> first, second;
        bool fails;
    };
    const Case cases[] = {
        // Three new wildcards against map.maxwild 2.
        {"map.maxwild=2",
         {{"//a/*/*/*", "//b/*/*/*"}},
         {{"//b/x", "//c/x"}, {"//b/*/*/*", "//c/*/*/*"}},
         true},
        // More remembered alternatives than an alignment may keep.
        {nullptr, {{"//a/...", "//b/..."}}, {{manyPos, "//c/x"}}, true},
        // More stars than the matcher has room for.
        {nullptr, {{"//a/...", "//b/..."}}, {{manyStars, "//c/x"}}, true},
        // Nine lines against a cap of 3 + 1 + 3.
        {"map.joinmax1=1",
         {{"//a/...", "//m/..."}, {"//b/...", "//m/..."}, {"//c/...", "//m/..."}},
         {{"//m/...", "//x/..."}, {"//m/...", "//y/..."}, {"//m/...", "//z/..."}},
         true},
        {nullptr,
         {{"//a/...", "//m/..."}, {"//b/...", "//m/..."}, {"//c/...", "//m/..."}},
         {{"//m/...", "//x/..."}, {"//m/...", "//y/..."}, {"//m/...", "//z/..."}},
         false},
        {nullptr, {{"//a/...", "//b/..."}}, {{"//q/...", "//c/..."}}, false},
        // Runs of wildcards on both sides: alignments by the hundred thousand, nearly all
        // giving the one line there is, stop at the cap.
        {nullptr,
         {{"//%%0%%2*%%2****%%2%%1%%2:y%%1*%%2aa...aa",
           "//%%0%%2*%%2****%%2%%1%%2:y%%1*%%2aa...aa"}},
         {{"//..qqqqqqqq%1*%%2aa...aa", "//c/x"}},
         true},
    };
    for (const Case &c : cases) {
        if (c.tunable)
            zvtunable.Set(c.tunable);
        Strings seen[2];
        for (int optimised = 0; optimised < 2; ++optimised) {
            MapApi a;
            for (const auto &l : c.first)
                a.Insert(StrRef(l.first.c_str()), StrRef(l.second.c_str()));
            MapTable *t = new MapTable;
            for (const auto &l : c.second)
                t->Insert(StrRef(l.first.c_str()), StrRef(l.second.c_str()));
            if (optimised)
                t->JoinOptimizer(MapTableLeft);
            MapApi b(t);
            Error e;
            std::unique_ptr<MapApi> j(MapApi::Join(&a, &b, &e));
            EXPECT_EQ(e.Test() != 0, c.fails) << c.second[0].first << " " << optimised;
            if (c.fails) {
                EXPECT_TRUE(e.CheckId(MsgDb::TooWild)) << c.second[0].first << " " << optimised;
            }
            seen[optimised] = Lines(*j);
        }
        if (!c.fails) {
            EXPECT_EQ(seen[1], seen[0]);
        }
        zvtunable.Unset("map.maxwild");
        zvtunable.Unset("map.joinmax1");
    }
}

// A view of one broad line and many lines that remap or exclude a part of it disambiguates in
// full, however many there are: nothing is lost to a cap that counts the whole table.
TEST(MapApi, LongViewsDisambiguateInFull)
{
    // A small map.joinmax1 keeps the view short: its lines still far outnumber the margin.
    zvtunable.Set("map.joinmax1=500");
    const int extra = 3000, excluded = extra / 10;
    MapApi m;
    m.Insert(StrRef("//depot/..."), StrRef("//ws/..."));
    for (int i = 0; i < extra; ++i) {
        std::string n = std::to_string(i);
        if (i % 10)
            m.Insert(StrRef(("//depot/d" + n + "/...").c_str()),
                     StrRef(("//ws/r" + n + "/...").c_str()));
        else
            m.Insert(StrRef(("//depot/d" + n + "/...").c_str()), MapTypeUnmap);
    }
    Error e;
    m.Disambiguate(&e);
    EXPECT_FALSE(e.Test());
    // Each remapping line stays and takes its part on both sides of the broad line; each
    // exclusion becomes one exclusion of the broad line.
    EXPECT_EQ(m.Count(), 1 + 3 * (extra - excluded) + excluded);
    EXPECT_EQ(Tr(m, "//depot/other/f"), "//ws/other/f");
    EXPECT_EQ(Tr(m, "//depot/d2999/f"), "//ws/r2999/f");
    EXPECT_EQ(Tr(m, "//depot/d2990/f"), "none:untouched");
    EXPECT_EQ(Tr(m, "//ws/d2999/f", MapDirBackward), "none:untouched");
    EXPECT_EQ(Tr(m, "//ws/r7/f", MapDirBackward), "//depot/d7/f");
    zvtunable.Unset("map.joinmax1");
}

// Disambiguated maps translate as the precedence of their lines says: the newest line whose
// left side matches decides, and a translation that a newer line's right side also covers is
// taken by that line. Checked on random views of plain and exclusion lines.
TEST(MapApi, DisambiguationKeepsThePrecedenceOfLines)
{
    maptest::Rng rng(38);
    const char *dirs[] = {"a", "b", "c"};
    auto pattern = [&](const char *root) {
        std::string p = root;
        for (int d = maptest::Pick(rng, 3); d; --d)
            p += std::string("/") + dirs[maptest::Pick(rng, 3)];
        return p + (maptest::Pick(rng, 4) ? "/..." : "/*");
    };
    auto matches = [](const std::string &pat, const std::string &path, StrBuf *out,
                      const std::string &other) {
        MapHalf h(StrRef(pat.c_str()));
        MapParams params;
        int pos = 0;
        StrRef p(path.c_str());
        if (h.Match1(p, pos) || !h.Match2(p, params))
            return false;
        if (out) {
            MapHalf o(StrRef(other.c_str()));
            out->Clear();
            o.Expand(p, *out, params);
        }
        return true;
    };
    struct Line
    {
        std::string left, right;
        bool unmap;
    };
    for (int round = 0; round < 150; ++round) {
        std::vector<Line> lines;
        MapApi m;
        for (int n = 2 + maptest::Pick(rng, 8); n; --n) {
            Line l{pattern("//d"), pattern("//w"), maptest::Pick(rng, 4) == 0};
            l.right = l.right.substr(0, l.right.rfind('/')) + l.left.substr(l.left.rfind('/'));
            lines.push_back(l);
            m.Insert(StrRef(l.left.c_str()), StrRef(l.right.c_str()),
                     l.unmap ? MapTypeUnmap : MapTypeMap);
        }
        for (int k = 0; k < 40; ++k) {
            std::string path = "//d";
            for (int d = 1 + maptest::Pick(rng, 4); d; --d)
                path += std::string("/") + dirs[maptest::Pick(rng, 3)];
            std::string want = "none:untouched";
            for (size_t i = lines.size(); i-- > 0;) {
                StrBuf to;
                if (!matches(lines[i].left, path, &to, lines[i].right))
                    continue;
                bool taken = false;
                for (size_t j = i + 1; j < lines.size() && !taken; ++j)
                    taken = matches(lines[j].right, to.Text(), nullptr, "");
                if (!lines[i].unmap && !taken)
                    want = to.Text();
                break;
            }
            EXPECT_EQ(Tr(m, path.c_str()), want) << "round " << round << " path " << path;
        }
    }
}

TEST(MapApi, CaseSensitivity)
{
    maptest::CaseUseGuard guard;
    StrPtr::caseUse = 1;
    MapApi m;
    m.Insert(StrRef("//Depot/..."), StrRef("//ws/..."));
    EXPECT_EQ(Tr(m, "//depot/A"), "//ws/A");
    m.SetCaseSensitivity(MapCaseExact);
    EXPECT_EQ(Tr(m, "//depot/A"), "none:untouched");
    m.SetCaseSensitivity(static_cast<MapCase>(5));
    EXPECT_EQ(Tr(m, "//depot/A"), "none:untouched");
    m.SetCaseSensitivity(MapCaseFolded);
    StrPtr::caseUse = 0;
    EXPECT_EQ(Tr(m, "//depot/A"), "//ws/A");
}

TEST(MapApi, Validates)
{
    struct Case
    {
        const char *pattern;
        const ErrorId *id;
    } cases[] = {
        {"//a/...", nullptr},
        {"//a/*/*/*/*/*/*/*/*/*/*/*", &MsgDb::ExtraStars},
        {"//a/.../.../.../...", &MsgDb::ExtraDots},
        {"//a/%%1/%%1", &MsgDb::Duplicate},
        {"//a/*...", &MsgDb::Juxtaposed},
        {"//%%1/%%2/%%3/*/*/*/*/*/.../.../...", &MsgDb::TooWild2},
    };
    for (const Case &c : cases) {
        Error e;
        MapApi::Validate(StrRef(c.pattern), &e);
        if (!c.id) {
            EXPECT_FALSE(e.Test()) << c.pattern;
            continue;
        }
        ASSERT_TRUE(e.Test()) << c.pattern;
        EXPECT_EQ(e.GetId(0)->code, c.id->code) << c.pattern;
    }
}

} // namespace
