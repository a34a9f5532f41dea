// MapTable lookups: which line maps a path, its translation, every translation when '&' lines
// add mappings, and every matching line, through the side's search tree (built on first use).
// Leans on MapItem's tree and descent, MapHalf and MapItemArray.
#include "map/maptable.h"

#include <vector>

#include "map/mapitemarray.h"
#include "support/vararray.h"
#include "support/zvdebug.h"

// Answers path lookups by turning a side's sorted lines into a tree on first use and walking it
// with the path. The walk leaves its candidates in a Found, from which Check picks the one line
// that decides, while MatchAll asks for the whole list. Translation then matches the path against
// the chosen line's pattern on that side and expands the opposite pattern with the captured
// parameters.
int MapTable::MakeTree(MapTableT side)
{
    BuildSorted(side);
    if (!trees[side] && count) {
        VarArray *sorted = sortedItems[side];
        std::vector<MapItem *> lines(static_cast<size_t>(sorted->Count()));
        for (int i = 0; i < sorted->Count(); ++i)
            lines[static_cast<size_t>(i)] = static_cast<MapItem *>(sorted->Get(i));
        int depth = 0;
        trees[side] =
            MapItem::Tree(lines.data(), lines.data() + lines.size(), side, nullptr, depth);
        depths[side] = depth;
    }
    return depths[side];
}

void MapTable::DumpTree(MapTableT side, const char *name)
{
    MakeTree(side);
    zvdebug.printf("MapTree\n");
    if (name)
        zvdebug.printf("%s\n", name);
    if (trees[side])
        trees[side]->DumpTree(side, 0, "");
}

MapItem *MapTable::Check(MapTableT side, const StrPtr &path)
{
    if (!count)
        return nullptr;
    MakeTree(side);
    MapItem::Found found;
    MapItem::Walk(trees[side], side, path, found);
    // The newest plain line wins; a '-' line hides what is older; a '&' line counts only
    // when nothing older that is not '&' maps the path.
    MapItem *line = found.line, *andLine = found.andLine;
    if (line && line->Flag() != MapFlagUnmap)
        return line;
    // Here line is null or a '-' line. An '&' at slot 5 survives a '-' at slot 3, but a '-' at
    // slot 7 hides it.
    if (andLine && (!line || andLine->Slot() > line->Slot()))
        return andLine;
    return nullptr;
}

int MapTable::Translate(MapItem *item, MapTableT side, const StrPtr &path, StrBuf &out)
{
    if (item->Flag() == MapFlagUnmap)
        return 0;
    MapParams params;
    MapHalf *h = item->Ths(side);
    int pos = 0;
    // Match1 returns 0 when it agrees, the opposite sense to Match2, which also fills params for
    // Expand.
    if (h->Match1(path, pos) || !h->Match2(path, params))
        return 0;
    item->Ohs(side)->Expand(path, out, params);
    return 1;
}

MapItem *MapTable::Translate(MapTableT side, const StrPtr &path, StrBuf &out)
{
    MapItem *line = Check(side, path);
    if (!line)
        return nullptr;
    // Expanding into a local buffer leaves out untouched on failure and lets path refer to out's
    // own text.
    StrBuf result;
    if (!Translate(line, side, path, result))
        return nullptr;
    if (zvdebug.Level(DT_MAP) >= 5)
        zvdebug.printf("MapTrans: %s (%d) -> %s\n", path.Text(), line->Slot(), result.Text());
    out.Set(result);
    return line;
}

MapItemArray *MapTable::MatchAll(MapTableT side, const StrPtr &path)
{
    MapItemArray *all = new MapItemArray;
    if (!count)
        return all;
    MakeTree(side);
    MapItem::Found found;
    // Setting all is what makes the walk collect the matching lines.
    found.all = all;
    MapItem::Walk(trees[side], side, path, found);
    return all;
}

MapItemArray *MapTable::Explode(MapTableT side, const StrPtr &path)
{
    MapItemArray *all = MatchAll(side, path);
    MapItemArray *out = new MapItemArray;
    bool debug = zvdebug.Level(DT_MAP) >= 5;
    bool plainTaken = false;
    StrBuf result;
    for (int i = 0; i < all->Count(); ++i) {
        MapItem *m = all->Get(i);
        // Relies on the list running newest to oldest, so that what follows a '-' line is hidden
        // by it.
        if (m->Flag() == MapFlagUnmap)
            break;
        if (m->Flag() != MapFlagAnd) {
            if (plainTaken)
                continue;
            // Marked before translating, so older plain lines stay hidden even if this one fails
            // to translate. Plain, '&', plain, '&' yields the first, second and fourth.
            plainTaken = true;
        }
        if (!Translate(m, side, path, result))
            continue;
        if (debug)
            zvdebug.printf("MapTrans: %s (%d) -> %s\n", path.Text(), m->Slot(), result.Text());
        out->Put(m, &result);
    }
    delete all;
    return out;
}

int MapTable::Match(MapHalf *half, const StrPtr &path)
{
    MapParams params;
    int pos = 0;
    return half->Match1(path, pos) == 0 && half->Match2(path, params);
}

// Builds a half from the pattern on each call; to test many paths, build it once and use the other
// overload.
int MapTable::Match(const StrPtr &pattern, const StrPtr &path)
{
    MapHalf h(pattern);
    return Match(&h, path);
}
