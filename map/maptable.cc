// MapTable as a container: insertion (plain, at a slot, without duplicates, by pattern), removal,
// copies, flags, sides, validation, hashing, the sorted views and dumps. Leans on MapItem,
// MapHalf, MapStrings, VarArray, ZVDebug and the streamview.dots.low tunable.
#include "map/maptable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "map/mapstrings.h"
#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/vararray.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"

// Keeps a map's lines as one chain from the newest to the oldest, with slots counting up from 0 at
// the oldest line. Lines are made by Newest, which adds at the newest end; the other changes
// relink the chain, and all must leave slots, count and the has-flags agreeing with it. Code that
// copies a table in order therefore lists the chain first and walks the list backwards. Sorted
// arrays, trees and the position index are built from the chain on demand and dropped by Discard
// after a change.
MapItem::MapItem(MapItem *older, const StrPtr &lhs, const StrPtr &rhs, int flag, int slot)
    : chain(older), mapFlag(flag), slot(slot)
{
    halves[MapTableLeft].half = lhs;
    halves[MapTableRight].half = rhs;
}

MapTable::MapTable() = default;

MapTable::~MapTable()
{
    Clear();
}

// Has to follow any change to the lines, their slots or their case mode. The arrays and trees only
// point at lines the chain owns, so no line is freed here.
void MapTable::Discard()
{
    byIndex.clear();
    for (int s = 0; s < 2; ++s) {
        delete sortedItems[s];
        sortedItems[s] = nullptr;
        trees[s] = nullptr;
    }
}

// Flags are only raised here, so taking a line away means resetting all four and noting the
// remaining lines again, as Remove does.
void MapTable::NoteFlag(int flag)
{
    if (flag != MapFlagUnmap)
        hasMaps = true;
    if (flag == MapFlagOverlay || flag == MapFlagHave)
        hasOverlays = true;
    if (flag == MapFlagHave)
        hasHavemaps = true;
    if (flag == MapFlagAnd)
        hasAnds = true;
}

// Leaves caseMode, lookBack, emptyReason and joinError alone. A join that hits its cap relies on
// this: it sets emptyReason, then clears the lines.
void MapTable::Clear()
{
    while (entry) {
        MapItem *older = entry->chain;
        delete entry;
        entry = older;
    }
    count = 0;
    hasMaps = hasOverlays = hasHavemaps = hasAnds = false;
    Discard();
}

MapItem *MapTable::Newest(const StrPtr &lhs, const StrPtr &rhs, int flag)
{
    MapItem *m = new MapItem(entry, lhs, rhs, flag, count);
    if (caseMode == 0 || caseMode == 1) {
        m->Lhs()->SetCaseMode(caseMode);
        m->Rhs()->SetCaseMode(caseMode);
    }
    entry = m;
    ++count;
    NoteFlag(flag);
    Discard();
    return m;
}

void MapTable::Insert(const StrPtr &lhs, const StrPtr &rhs, MapFlag flag)
{
    Newest(lhs, rhs, flag);
}

// With slots 2, 1, 0 and slot 1 asked for, the new line starts as 3; the old 2 and 1 become 3 and
// 2, and it lands between them and 0. A slot past the end leaves the line newest.
void MapTable::Insert(const StrPtr &lhs, int slot, const StrPtr &rhs, MapFlag flag)
{
    MapItem *m = Newest(lhs, rhs, flag);
    if (slot < 0)
        slot = 0;
    if (slot >= m->slot)
        return;
    // Unhooked before the walk, or resetting its chain below would lose the lines it moves past.
    entry = m->chain;
    MapItem **link = &entry;
    while (*link && (*link)->slot >= slot) {
        ++(*link)->slot;
        link = &(*link)->chain;
    }
    m->chain = *link;
    *link = m;
    m->slot = slot;
    Discard();
}

// The copies become the oldest lines, in their order; this table's own lines follow in theirs.
void MapTable::Insert(MapTable *other, int forward, int reverse)
{
    // Both chains are listed before the table is emptied, as other may be this very table; its
    // lines are then copied and the originals relinked after the copies.
    std::vector<MapItem *> mine;
    for (MapItem *m = entry; m; m = m->chain)
        mine.push_back(m);
    std::vector<MapItem *> theirs;
    if (other == this)
        theirs = mine;
    else
        for (MapItem *m = other->entry; m; m = m->chain)
            theirs.push_back(m);

    entry = nullptr;
    count = 0;
    hasMaps = hasOverlays = hasHavemaps = hasAnds = false;
    Discard();
    for (auto it = theirs.rbegin(); it != theirs.rend(); ++it) {
        MapItem *o = *it;
        if (forward)
            Newest(*o->Lhs(), *o->Rhs(), o->mapFlag);
        // With both directions asked for, the swapped copy is the newer of the two and so takes
        // precedence.
        if (reverse)
            Newest(*o->Rhs(), *o->Lhs(), o->mapFlag);
    }
    for (auto it = mine.rbegin(); it != mine.rend(); ++it) {
        MapItem *m = *it;
        m->chain = entry;
        m->slot = count++;
        entry = m;
        NoteFlag(m->mapFlag);
    }
    Discard();
}

// Looks at no more than lookBack of the newest lines, so an older duplicate goes unnoticed and a
// lookBack of 0 turns the check off. The flags need not agree for the new line to be dropped.
// Disambiguate fills its result newest first, so there the lines compared with outrank the new
// one.
void MapTable::InsertNoDups(const StrPtr &lhs, const StrPtr &rhs, MapFlag flag)
{
    MapHalf l(lhs), r(rhs);
    if (caseMode == 0 || caseMode == 1) {
        l.SetCaseMode(caseMode);
        r.SetCaseMode(caseMode);
    }
    auto overlay = [](int f) { return f == MapFlagOverlay || f == MapFlagHave; };
    int n = 0;
    for (MapItem *m = entry; m && n < lookBack; m = m->chain, ++n) {
        // An overlay does not hide older lines, as Disambiguate also assumes, so a covering
        // pattern is not enough and both halves must be equal.
        if (overlay(flag) || overlay(m->mapFlag)) {
            if (*m->Lhs() == l && *m->Rhs() == r)
                return;
        } else if (m->Lhs()->Match(l) && m->Rhs()->Match(r)) {
            return;
        }
    }
    Newest(lhs, rhs, flag);
}

namespace {

// Gives 8 for "//depot/main/a.c", just past "//depot/". Fewer than three slashes give the length,
// which makes InsertByPattern keep the pair exact.
int AfterThirdSlash(const StrPtr &s)
{
    int slashes = 0;
    for (int i = 0; i < s.Length(); ++i)
        if (s[i] == '/' && ++slashes == 3)
            return i + 1;
    return s.Length();
}

} // namespace

void MapTable::InsertByPattern(const StrPtr &lhs, const StrPtr &rhs, MapFlag flag)
{
    const char *l = lhs.Text(), *r = rhs.Text();
    int lLen = lhs.Length(), rLen = rhs.Length();
    int lMin = AfterThirdSlash(lhs), rMin = AfterThirdSlash(rhs);
    int ls = lLen, rs = rLen, k = 0;
    if (lLen > lMin && rLen > rMin) {
        while (ls > lMin && rs > rMin &&
               (l[ls - 1] == r[rs - 1] || StrPtr::SEqualF(static_cast<unsigned char>(l[ls - 1]),
                                                          static_cast<unsigned char>(r[rs - 1])))) {
            --ls;
            --rs;
            if (l[ls] == '/')
                ++k;
        }
        // The slash that opens the shared tail stays in the fixed part, so k is now the number of
        // slashes the wildcard must cover; "*" serves only when that is 0.
        if (ls < lLen && l[ls] == '/') {
            ++ls;
            ++rs;
            --k;
        }
    }
    bool dots;
    // A "..." straight after a '.' would read as four dots, so one more character is kept in front
    // of it.
    if (ls > 0 && l[ls - 1] == '.') {
        dots = k > 0;
        if (dots) {
            ++ls;
            ++rs;
        }
    } else if (rs > 0 && r[rs - 1] == '.' && k > 0) {
        ++ls;
        ++rs;
        dots = true;
    } else {
        dots = k > 0;
    }
    if (ls > lLen)
        ls = lLen;
    if (rs > rLen)
        rs = rLen;

    const char *wild = dots ? "..." : "*";
    // A shared tail no longer than the wildcard itself is not worth generalizing, so the pair goes
    // in as given.
    bool unchanged = dots ? ls >= lLen - 3 : ls >= lLen - 1;
    if (unchanged) {
        InsertNoDups(lhs, rhs, flag);
        return;
    }
    StrBuf nl, nr;
    nl.Set(l, static_cast<unsigned>(ls));
    nl.Append(wild);
    nr.Set(r, static_cast<unsigned>(rs));
    nr.Append(wild);
    InsertNoDups(nl, nr, flag);
}

void MapTable::Remove(int n)
{
    if (n < 0 || n >= count)
        return;
    MapItem **link = &entry;
    for (int i = 0; i < n; ++i) {
        --(*link)->slot;
        link = &(*link)->chain;
    }
    MapItem *gone = *link;
    *link = gone->chain;
    delete gone;
    --count;
    hasMaps = hasOverlays = hasHavemaps = hasAnds = false;
    for (MapItem *m = entry; m; m = m->chain)
        NoteFlag(m->mapFlag);
    Discard();
}

// Copies lines only: this table keeps its own case mode, lookBack and empty reason. The self check
// must precede Clear, which would destroy the source.
MapTable &MapTable::operator=(MapTable &other)
{
    if (&other == this)
        return *this;
    Clear();
    Insert(&other, 1, 0);
    return *this;
}

bool MapTable::operator==(const MapTable &other) const
{
    if (count != other.count)
        return false;
    for (MapItem *a = entry, *b = other.entry; a && b; a = a->chain, b = b->chain)
        if (a->Lhs()->Compare(*b->Lhs(), true) || a->Rhs()->Compare(*b->Rhs(), true))
            return false;
    return true;
}

// Turns precedence around: of three lines, slot 0 becomes 2 and slot 2 becomes 0. Joins walk their
// inputs newest first, so their results need this at the end.
void MapTable::Reverse()
{
    MapItem *reversed = nullptr;
    int top = count - 1;
    while (entry) {
        MapItem *m = entry;
        entry = m->chain;
        m->chain = reversed;
        m->slot = top - m->slot;
        reversed = m;
    }
    entry = reversed;
    Discard();
}

// Modes other than 0 and 1 are ignored, so a table that has been given one cannot go back to -1.
void MapTable::SetCaseSensitivity(int mode)
{
    if (mode != 0 && mode != 1)
        return;
    caseMode = mode;
    for (MapItem *m = entry; m; m = m->chain) {
        m->Lhs()->SetCaseMode(mode);
        m->Rhs()->SetCaseMode(mode);
    }
    // The sorted arrays and trees follow the old order ('B' sorts before 'a' only when exact).
    Discard();
}

// Leaves this table as it is and returns a new one that the caller must free. A negative value for
// to drops the matching lines.
MapTable *MapTable::ConvertMap(MapFlag from, int to)
{
    std::vector<MapItem *> lines;
    for (MapItem *m = entry; m; m = m->chain)
        lines.push_back(m);
    MapTable *t = new MapTable;
    t->caseMode = caseMode;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        MapItem *m = *it;
        int flag = m->mapFlag;
        if (flag == from) {
            if (to < 0)
                continue;
            flag = to;
        }
        t->Newest(*m->Lhs(), *m->Rhs(), flag);
    }
    return t;
}

MapTable *MapTable::Swap(MapTable *other)
{
    MapTable *t = new MapTable;
    // Set before the insertion, because Newest stamps the mode on each copy.
    t->caseMode = other->caseMode;
    t->Insert(other, 0, 1);
    return t;
}

void MapTable::Validate(const StrPtr &lhs, const StrPtr &rhs, Error *e)
{
    MapHalf l(lhs), r(rhs);
    l.Validate(&r, e);
}

void MapTable::ValidHalf(MapTableT side, Error *e)
{
    std::vector<MapItem *> lines;
    for (MapItem *m = entry; m; m = m->chain)
        lines.push_back(m);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        (*it)->Ths(side)->Validate(nullptr, e);
}

bool MapTable::ValidDepotMap(const StrPtr &pattern)
{
    MapHalf h(pattern);
    return h.WildcardCount() == 1 && h.HasEndSlashEllipses();
}

MapItem *MapTable::Get(int n) const
{
    if (n < 0 || n >= count)
        return nullptr;
    // Callers read whole tables by index, oldest first as often as newest first: one walk
    // serves them until the next change. The newest few are as quick to walk to.
    if (n < 8) {
        MapItem *m = entry;
        while (n--)
            m = m->chain;
        return m;
    }
    if (byIndex.empty())
        for (MapItem *m = entry; m; m = m->chain)
            byIndex.push_back(m);
    return byIndex[static_cast<size_t>(n)];
}

bool MapTable::IsSingle() const
{
    return count == 1 && !entry->Lhs()->IsWild() && !entry->Rhs()->IsWild();
}

bool MapTable::HasWild() const
{
    for (MapItem *m = entry; m; m = m->chain)
        if (m->Lhs()->IsWild() || m->Rhs()->IsWild())
            return true;
    return false;
}

int MapTable::CountByFlag(MapFlag flag) const
{
    int n = 0;
    for (MapItem *m = entry; m; m = m->chain)
        n += m->mapFlag == flag;
    return n;
}

unsigned MapTable::GetHash() const
{
    unsigned h = 0;
    for (MapItem *m = entry; m; m = m->chain) {
        // The cast gives bytes above 127 one value whether plain char is signed or not. Texts "a"
        // and "b" give 97, then 97 * 293 + 98 = 28519, before the flag is mixed in; overflow
        // wraps, as unsigned arithmetic does.
        for (const MapHalf *side : {m->Lhs(), m->Rhs()})
            for (int i = 0; i < side->Length(); ++i)
                h = h * 293 + static_cast<unsigned>(static_cast<signed char>(side->Text()[i]));
        h = h * 293 + static_cast<unsigned>(m->mapFlag);
    }
    return h;
}

void MapTable::BuildSorted(MapTableT side)
{
    if (sortedItems[side])
        return;
    std::vector<MapItem *> lines;
    for (MapItem *m = entry; m; m = m->chain)
        lines.push_back(m);
    std::sort(lines.begin(), lines.end(), [side](MapItem *a, MapItem *b) {
        int c = a->Ths(side)->Compare(*b->Ths(side), false);
        // Among equal texts the newer line goes first. Slots differ, so there are no ties for
        // std::sort to leave in an arbitrary order.
        return c < 0 || (c == 0 && a->slot > b->slot);
    });
    VarArray *v = new VarArray(static_cast<int>(lines.size()));
    for (MapItem *m : lines)
        *v->New() = m;
    sortedItems[side] = v;
}

namespace {

// The stream-view order of two side texts: below zero when a sorts first.
int StreamOrder(const MapItem *a, const MapItem *b, MapTableT side, int dotsLow)
{
    // A text starting with '%' or a digit is compared from its first slash, so "%%1/a" and "2/a"
    // both count as "/a". Without a slash it counts as empty.
    auto start = [](const char *p) {
        if (*p == '%' || (*p >= '0' && *p <= '9')) {
            const char *slash = std::strchr(p, '/');
            return slash ? slash : p + std::strlen(p);
        }
        return p;
    };
    const char *p = start(a->Ths(side)->Text());
    const char *q = start(b->Ths(side)->Text());
    while (*p && *p == *q)
        ++p, ++q;
    // Both texts have ended here, and the older line goes first, unlike in BuildSorted.
    if (*p == *q)
        return a->Slot() - b->Slot();
    // At the first difference a rest of exactly "..." goes first, then '*', then ordinary
    // characters, and '/' last. With dotsLow set, '.' comes just before '/'.
    if (!std::strcmp(p, "..."))
        return -1;
    if (!std::strcmp(q, "..."))
        return 1;
    if (*p == '*')
        return -1;
    if (*q == '*')
        return 1;
    if (*p == '/')
        return 1;
    if (*q == '/')
        return -1;
    if (dotsLow) {
        if (*p == '.')
            return 1;
        if (*q == '.')
            return -1;
    }
    return static_cast<unsigned char>(*p) - static_cast<unsigned char>(*q);
}

} // namespace

VarArray *MapTable::Sort(MapTableT side, int streams)
{
    BuildSorted(side);
    if (!streams)
        return sortedItems[side];
    std::vector<MapItem *> lines;
    for (MapItem *m = entry; m; m = m->chain)
        lines.push_back(m);
    int dotsLow = zvtunable.Value(ZVT_STREAMVIEW_DOTS_LOW);
    std::stable_sort(lines.begin(), lines.end(), [side, dotsLow](MapItem *a, MapItem *b) {
        return StreamOrder(a, b, side, dotsLow) < 0;
    });
    VarArray *v = new VarArray(static_cast<int>(lines.size()));
    for (MapItem *m : lines)
        *v->New() = m;
    return v;
}

bool MapTable::Better(MapTable &other, MapTableT side)
{
    // A too-wild table loses whatever its tree would be; otherwise the smaller tree depth wins,
    // and equal depths give false.
    if (emptyReason == &MsgDb::TooWild)
        return false;
    return MakeTree(side) < other.MakeTree(side);
}

// The result points at this table's halves, so it is usable only while those lines exist.
MapStrings *MapTable::Strings(MapTableT side)
{
    BuildSorted(side);
    VarArray *sorted = sortedItems[side];
    bool debug = zvdebug.Level(DT_MAP) >= 3;
    MapStrings *out = new MapStrings;
    MapHalf *root = nullptr;
    int rootFlag = 0;
    for (int i = 0; i < sorted->Count(); ++i) {
        MapItem *m = static_cast<MapItem *>(sorted->Get(i));
        if (m->mapFlag == MapFlagUnmap)
            continue;
        MapHalf *h = m->Ths(side);
        if (root) {
            int common = root->GetCommonLen(h);
            if (debug)
                zvdebug.printf("MapStrings: %s match %d fixed %d\n", h->Text(), common,
                               root->GetFixedLen());
            // The line starts with the root's whole fixed head, so it folds into that root. After
            // "//depot/a/..." with head length 10, "//depot/a/b/c" shares 10 and is folded, while
            // "//depot/b/x" shares 8 and starts a new root.
            if (common == root->GetFixedLen()) {
                rootFlag |= h->HasSubDirs(common);
                continue;
            }
            out->Add(root, rootFlag);
        }
        root = h;
        rootFlag = h->HasSubDirs(h->GetFixedLen());
    }
    // The loop adds a root only when another displaces it, so the last one is still pending.
    if (root)
        out->Add(root, rootFlag);
    if (debug)
        out->Dump();
    return out;
}

void MapTable::Dump(const char *name, int oldestFirst)
{
    zvdebug.printf("map %s: %d items, joinError %d, emptyReason %d\n", name, count, joinError,
                   emptyReason ? emptyReason->SubCode() : 0);
    std::vector<MapItem *> lines;
    for (MapItem *m = entry; m; m = m->chain)
        lines.push_back(m);
    if (oldestFirst)
        std::reverse(lines.begin(), lines.end());
    for (MapItem *m : lines)
        zvdebug.printf("\t%c %s -> %s\n", MapFlagChar(m->mapFlag), m->Lhs()->Text(),
                       m->Rhs()->Text());
}
