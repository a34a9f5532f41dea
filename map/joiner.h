// Joiner: what an alignment of two patterns hands on (the joined text and both patterns' slots),
// and the joiners that turn each alignment into a line of a result table: MapJoiner (first
// line's left, second line's right), MapJoiner2 (each line's other side) and MapDisambiguate
// (exclusions). Leans on MapTable.
#pragma once

#include "map/mapflag.h"
#include "map/mapparams.h"
#include "support/strbuf.h"

class MapItem;
class MapTable;

class Joiner
{
public:
    Joiner() = default;
    virtual ~Joiner() = default;
    Joiner(const Joiner &) = delete;
    Joiner &operator=(const Joiner &) = delete;

    // Called once per complete alignment.
    virtual void Insert() = 0;

    StrBuf data;       // the joined text
    int badJoin = 0;   // an alignment needed more new wildcards than map.maxwild allows
    MapParams params;  // the first pattern's slots, offsets into data
    MapParams params2; // the second pattern's
};

// The flag of a joined line from the first line's flag and the second's.
extern const MapFlag mapFlagGrid[6][6];

class MapJoiner : public Joiner
{
public:
    MapJoiner();
    ~MapJoiner() override;

    void Insert() override;

    MapTable *Result() { return m3; }
    // Hands the result table to the caller.
    MapTable *Take()
    {
        MapTable *t = m3;
        m3 = nullptr;
        return t;
    }

    MapItem *map1 = nullptr; // the current line of the first map
    MapItem *map2 = nullptr; // and of the second

    // How many alignments one pair of lines may have (two patterns of many wildcards can align
    // in a great many ways, most giving lines already there); past it the search stops
    // (badJoin, capped) and the table join gives up as too wild.
    long long cap = 0;
    long long tried = 0;
    bool capped = false;

protected:
    MapFlag JoinedFlag() const;
    void Add(MapFlag flag);

    MapTable *m3;
    StrBuf newLeft;
    StrBuf newRight;
};

class MapJoiner2 : public MapJoiner
{
public:
    MapJoiner2(MapTableT side1, MapTableT side2) : dir1(side1), dir2(side2) {}
    void Insert() override;

private:
    MapTableT dir1; // the joined side of the first map
    MapTableT dir2; // and of the second
};

class MapDisambiguate : public MapJoiner
{
public:
    void Insert() override;

    // Here cap counts the alignments of all pairs together.
};
