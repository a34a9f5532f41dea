// MapPairArray: the candidate line pairs of a table join found through the second map's tree,
// ordered as the plain join would meet them. Leans on VVarArray; the join deletes the pairs.
#pragma once

#include "map/mapflag.h"
#include "support/vvararray.h"

class MapHalf;
class MapItem;

struct MapPair
{
    MapItem *item1;
    MapItem *item2;
    MapHalf *h1;
    MapHalf *h2;
};

class MapPairArray : public VVarArray
{
public:
    MapPairArray(MapTableT side1, MapTableT side2) : dir1(side1), dir2(side2) {}

    // First line's slot, highest first, then the second line's.
    int Compare(const void *a, const void *b) override;
    void Destroy(void *) override {}

    MapPair *Get(int i) const { return static_cast<MapPair *>(VarArray::Get(i)); }

    MapTableT dir1;
    MapTableT dir2;
};
