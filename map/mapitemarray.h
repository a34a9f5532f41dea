// MapItemArray: lines found by a lookup, newest (highest slot) first, each with an optional
// translation. Owns its entries, never the lines. Leans on VarArray and StrBuf.
#pragma once

#include "map/mapflag.h"
#include "support/strbuf.h"
#include "support/vararray.h"

class MapItem;

class MapItemArray
{
public:
    MapItemArray() = default;
    ~MapItemArray();
    MapItemArray(const MapItemArray &) = delete;
    MapItemArray &operator=(const MapItemArray &) = delete;

    void Put(MapItem *item, const StrPtr *translation);
    MapItem *Get(int i) const;
    const StrPtr *GetTranslation(int i) const;
    int Count() const { return entries.Count(); }
    int PutTree(MapItem *node, MapTableT side);
    void Dump(const char *prefix) const;

private:
    struct Entry
    {
        MapItem *item;
        StrBuf translation;
        bool hasTranslation;
    };
    Entry *At(int i) const { return static_cast<Entry *>(entries.Get(i)); }

    VarArray entries;
};
