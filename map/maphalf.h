// MapHalf: one side of a view-map line: the pattern text, its parsed elements, matching a path
// against it, expanding matched text into it, ordering and pattern-against-pattern tests.
// Leans on StrBuf, Error (MsgDb texts), the map.maxwild tunable and the FindPrev search.
#pragma once

#include <memory>

#include "map/mapchar.h"
#include "map/mapparams.h"
#include "support/strbuf.h"

class Error;
class Joiner;

class MapHalf : public StrBuf
{
public:
    MapHalf() { Parse(); }
    MapHalf(const StrPtr &text) { *this = text; }
    MapHalf(const MapHalf &) = delete;
    MapHalf &operator=(const MapHalf &) = delete;

    MapHalf &operator=(const StrPtr &text);

    void SetCaseMode(int mode) { caseMode = mode; }
    int GetCaseMode() const { return caseMode; }

    void Validate(MapHalf *other, Error *e);
    int FindParams(char *params, Error *e);
    int TooWild(Error *e);
    void SanitizeStars(Error *e);

    int Match1(const StrPtr &path, int &pos) const;
    int Match2(const StrPtr &path, MapParams &params) const;
    void Expand(const StrPtr &source, StrBuf &out, MapParams &params) const;
    // How many retries a path match takes before it remembers failed resume points; returns the
    // old value. For tests, which compare matching with and without it.
    static long SetMatchMemoAfter(long retries);

    int Compare(const MapHalf &other, bool strict) const;
    int GetCommonLen(const MapHalf *other) const;
    int Match(const MapHalf &other) const;
    int MatchHead(const MapHalf &other) const;
    int MatchTail(const MapHalf &other) const;
    int HasSubDirs(int index) const;
    int HasEndSlashEllipses() const;

    static int HasPosWild(const StrPtr &text);
    static int HasEmbWild(const StrPtr &text, int flag);

    void Join(MapHalf *second, Joiner &joiner);
    // How many steps an alignment search takes before it remembers fruitless configurations;
    // returns the old value. For tests, which compare the search with and without it.
    static long SetJoinMemoAfter(long steps);

    int GetElementCount() const { return nElems; }
    int GetFixedLen() const { return fixedLen; }
    int IsWild() const { return isWild; }
    int WildcardCount() const { return nWilds; }
    const MapChar *Elements() const { return mapChar.get(); }

    // More stars, dots or wildcards than the slots and the backtracking room allow: such a
    // pattern (which validation refuses) matches nothing and joins with nothing.
    bool IsOverWild() const { return overWild; }

    // The backtracking room of the matcher, one entry per wildcard passed.
    static constexpr int MaxBacktrack = 20;

private:
    void Parse();
    template <bool Fold> int MatchPath(const StrPtr &path, MapParams &params, bool debug) const;
    int CompareBytes(unsigned char a, unsigned char b) const;
    bool EqualBytes(unsigned char a, unsigned char b) const;
    bool FoldsForMatch() const;

    std::unique_ptr<MapChar[]> mapChar; // the elements and the terminator
    const MapChar *mapTail = nullptr;   // first element of the fixed tail
    const MapChar *mapEnd = nullptr;    // the terminator
    std::unique_ptr<unsigned char[]> bytes;
    std::unique_ptr<unsigned char[]> classes;
    std::unique_ptr<signed char[]> params;
    std::unique_ptr<int[]> nextStop; // next wildcard or terminator at or after each index
    int tailIndex = 0;
    int nElems = 0;
    int fixedLen = 0;
    int isWild = 0;
    int nWilds = 0;
    int caseMode = -1; // -1 follow StrPtr::caseUse, 0 exact, 1 ASCII folded
    bool overWild = false;
};
