// MapItem: one line of a view map (flag, slot, both patterns) with each side's search-tree
// links and the per-subtree slot maxima the lookups prune with. Leans on MapHalf.
#pragma once

#include "map/mapflag.h"
#include "map/maphalf.h"

class MapItemArray;

class MapItem
{
public:
    MapItem(MapItem *older, const StrPtr &lhs, const StrPtr &rhs, int flag, int slot);
    MapItem(const MapItem &) = delete;
    MapItem &operator=(const MapItem &) = delete;

    MapHalf *Lhs() { return &halves[MapTableLeft].half; }
    MapHalf *Rhs() { return &halves[MapTableRight].half; }
    MapHalf *Ths(MapTableT side) { return &halves[side].half; }
    MapHalf *Ohs(MapTableT side) { return &halves[MapOtherSide(side)].half; }
    const MapHalf *Ths(MapTableT side) const { return &halves[side].half; }

    MapItem *Next() const { return chain; }
    int Flag() const { return mapFlag; }
    int Slot() const { return slot; }

    // Builds a side's tree over lines sorted by that side; depth gets the longest path in nodes.
    static MapItem *Tree(MapItem **first, MapItem **last, MapTableT side, MapItem *parent,
                         int &depth);

    // What a descent of the tree found for a path: the newest line that is not '&', the newest
    // '&' line, and every matching line when all is given.
    struct Found
    {
        MapItem *line = nullptr;
        MapItem *andLine = nullptr;
        MapItemArray *all = nullptr;
    };
    static void Walk(MapItem *root, MapTableT side, const StrPtr &path, Found &found);

    void DumpTree(MapTableT side, int depth, const char *mark);

    struct Side
    {
        MapHalf half;
        MapItem *left = nullptr;
        MapItem *center = nullptr;
        MapItem *right = nullptr;
        int maxSlot = 0;
        int overlap = 0;
        int hasAnds = 0;
        int maxSlotNoAnds = -1;
    };

    const Side &GetSide(MapTableT side) const { return halves[side]; }

private:
    friend class MapTable;

    void TakeMaxima(MapTableT side, const MapItem *child);

    MapItem *chain; // the next older line
    int mapFlag;
    int slot; // insertion position, 0 for the oldest
    Side halves[2];
};
