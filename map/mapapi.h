// MapApi: the public view map: lines added in order, read back by index, translated either way
// and joined, with the precedence of later lines made explicit (disambiguated) before any read.
// Leans on MapTable, which it always owns.
#pragma once

#include "map/mapflag.h"

class Error;
class MapItem;
class MapTable;
class StrArray;
class StrBuf;
class StrPtr;

enum MapType
{
    MapTypeMap = 0,
    MapTypeUnmap = 1,
    MapTypeOverlay = 2,
    MapTypeAnd = 3
};

enum MapDir
{
    MapDirForward = 0, // left to right
    MapDirBackward = 1 // right to left
};

enum MapCase
{
    MapCaseExact = 0,
    MapCaseFolded = 1
};

class MapApi
{
public:
    MapApi();
    explicit MapApi(MapTable *table); // takes ownership
    ~MapApi();
    MapApi(const MapApi &) = delete;
    MapApi &operator=(const MapApi &) = delete;

    void Init() { ambiguous = 0; }

    void Insert(const StrPtr &lhs, const StrPtr &rhs, MapType type = MapTypeMap);
    void Insert(const StrPtr &both, MapType type = MapTypeMap);
    void Clear();

    int Count();
    const StrPtr *GetLeft(int i);
    const StrPtr *GetRight(int i);
    MapType GetType(int i);

    void SetCaseSensitivity(MapCase mode);

    bool Translate(const StrPtr &path, StrBuf &out, MapDir dir = MapDirForward);
    bool Translate(const StrPtr &path, StrArray &out, MapDir dir = MapDirForward);

    // A new map (the caller owns it) from m1's dir1 side joined with m2's dir2 side. A join
    // past its caps sets MsgDb::TooWild on e; the map then holds at most part of the join.
    static MapApi *Join(MapApi *m1, MapDir dir1, MapApi *m2, MapDir dir2, Error *e = nullptr);
    static MapApi *Join(MapApi *m1, MapApi *m2, Error *e = nullptr)
    {
        return Join(m1, MapDirForward, m2, MapDirForward, e);
    }

    static void Validate(const StrPtr &pattern, Error *e);

    // A map whose exclusions would pass the join caps is left empty, with MsgDb::TooWild on e.
    void Disambiguate(Error *e = nullptr);

private:
    MapItem *Line(int i);

    MapTable *table;
    int ambiguous = 0;
};
