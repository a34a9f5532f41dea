// The joiners: each alignment becomes a line built by expanding the lines' sides over the joined
// text. Leans on MapTable::InsertNoDups and MapHalf::Expand.
#include "map/joiner.h"

#include "map/maptable.h"

const MapFlag mapFlagGrid[6][6] = {
    {MapFlagMap, MapFlagUnmap, MapFlagOverlay, MapFlagHave, MapFlagAt, MapFlagAnd},
    {MapFlagUnmap, MapFlagUnmap, MapFlagUnmap, MapFlagUnmap, MapFlagUnmap, MapFlagUnmap},
    {MapFlagOverlay, MapFlagUnmap, MapFlagOverlay, MapFlagHave, MapFlagAt, MapFlagAnd},
    {MapFlagHave, MapFlagUnmap, MapFlagHave, MapFlagHave, MapFlagHave, MapFlagAnd},
    {MapFlagAt, MapFlagUnmap, MapFlagAt, MapFlagHave, MapFlagAt, MapFlagAnd},
    {MapFlagAnd, MapFlagUnmap, MapFlagAnd, MapFlagAnd, MapFlagAt, MapFlagAnd},
};

MapJoiner::MapJoiner() : m3(new MapTable) {}

MapJoiner::~MapJoiner()
{
    delete m3;
}

MapFlag MapJoiner::JoinedFlag() const
{
    int f1 = map1->Flag(), f2 = map2->Flag();
    if (f1 < 0 || f1 > MapFlagAnd || f2 < 0 || f2 > MapFlagAnd)
        return MapFlagUnmap;
    return mapFlagGrid[f1][f2];
}

void MapJoiner::Add(MapFlag flag)
{
    m3->InsertNoDups(newLeft, newRight, flag);
    if (++tried >= cap) {
        capped = true;
        badJoin = 1;
    }
}

void MapJoiner::Insert()
{
    map1->Lhs()->Expand(data, newLeft, params);
    map2->Rhs()->Expand(data, newRight, params2);
    Add(JoinedFlag());
}

void MapJoiner2::Insert()
{
    map1->Ohs(dir1)->Expand(data, newLeft, params);
    map2->Ohs(dir2)->Expand(data, newRight, params2);
    Add(JoinedFlag());
}

// The part of the older line (map2) that the newer one (map1) takes, as an exclusion.
void MapDisambiguate::Insert()
{
    map2->Lhs()->Expand(data, newLeft, params2);
    map2->Rhs()->Expand(data, newRight, params2);
    m3->InsertNoDups(newLeft, newRight, MapFlagUnmap);
    if (++tried >= cap) {
        capped = true;
        badJoin = 1;
    }
}
