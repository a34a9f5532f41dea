// MapStrings: the distinct root heads of one side of a map, each with whether some line under it
// reaches into subdirectories. Borrows the patterns from the table. Leans on VarArray.
#pragma once

#include "support/strref.h"
#include "support/vararray.h"

class MapHalf;

class MapStrings
{
public:
    MapStrings() = default;
    ~MapStrings();
    MapStrings(const MapStrings &) = delete;
    MapStrings &operator=(const MapStrings &) = delete;

    void Add(MapHalf *half, int hasSubDirs);
    int Count() const { return entries.Count(); }
    // Sets head to the pattern's fixed head and flag to its mark; returns the mark.
    int Get(int i, StrRef &head, int &flag) const;
    void Dump() const;

private:
    struct Entry
    {
        MapHalf *half;
        int hasSubDirs;
    };
    VarArray entries;
};
