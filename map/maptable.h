// MapTable: a view map, an ordered list of lines in which later lines take precedence; insertion,
// copying and validation (maptable.cc), lookups through per-side search trees (maptablelookup.cc)
// and joins and disambiguation (maptablejoin.cc). Leans on MapItem, MapHalf and Error.
#pragma once

#include <vector>

#include "map/mapflag.h"
#include "map/mapitem.h"

// Declares a map whose lines are owned through one chain starting at entry, while the sorted
// arrays, trees and index merely point into it. Lookups need no preparation, since they build the
// sorted array and then the tree of the side they search. A change to the lines throws these
// structures away, so alternating changes and lookups rebuilds them each time. A join fills the
// table it is called on and records in emptyReason why nothing was mapped.
class Error;
class MapItemArray;
class MapJoiner;
class MapStrings;
class VarArray;
struct ErrorId;

// A line pointer obtained from a query stays good until that line is removed or the table is
// cleared or destroyed. The array from Sort with streams 0 lasts only until the next change.
class MapTable
{
public:
    MapTable();
    ~MapTable();
    MapTable(const MapTable &) = delete;

    // Contents.
    void Clear();
    void Insert(const StrPtr &lhs, const StrPtr &rhs, MapFlag flag = MapFlagMap);
    void Insert(const StrPtr &lhs, int slot, const StrPtr &rhs, MapFlag flag);
    void Insert(MapTable *other, int forward = 1, int reverse = 0);
    void InsertNoDups(const StrPtr &lhs, const StrPtr &rhs, MapFlag flag);
    void InsertByPattern(const StrPtr &lhs, const StrPtr &rhs, MapFlag flag);
    void Remove(int n);
    MapTable &operator=(MapTable &other);
    bool operator==(const MapTable &other) const;
    void Reverse();
    void SetCaseSensitivity(int mode);
    MapTable *ConvertMap(MapFlag from, int to);
    MapTable *StripMap(MapFlag flag) { return ConvertMap(flag, -1); }
    static MapTable *Swap(MapTable *other);

    static void Validate(const StrPtr &lhs, const StrPtr &rhs, Error *e);
    void ValidHalf(MapTableT side, Error *e);
    static bool ValidDepotMap(const StrPtr &pattern);

    // Queries.
    int Count() const { return count; }
    MapItem *Get(int n) const;
    MapItem *GetNext(MapItem *item) const { return item->Next(); }
    static int GetFlag(MapItem *item) { return item->Flag(); }
    // Turns a slot, counted from the oldest line, into the index Get takes, counted from the
    // newest: of three lines, slot 2 gives 0.
    int GetSlot(MapItem *item) const { return count - item->Slot() - 1; }
    static const StrPtr *GetStr(MapItem *item, MapTableT side) { return item->Ths(side); }
    bool IsSingle() const;
    bool HasWild() const;
    int CountByFlag(MapFlag flag) const;
    unsigned GetHash() const;
    // streams 0: the side's sorted lines, kept by the table; otherwise a new array in the
    // stream-view order that the caller owns.
    VarArray *Sort(MapTableT side, int streams);
    bool Better(MapTable &other, MapTableT side);
    MapStrings *Strings(MapTableT side);
    void Dump(const char *name, int oldestFirst = 0);

    const ErrorId *GetEmptyReason() const { return emptyReason; }
    // Keeps the pointer, which is later compared by address with &MsgDb::TooWild, so the reason
    // must outlive the table.
    void SetEmptyReason(const ErrorId *reason) { emptyReason = reason; }
    int GetJoinError() const { return joinError; }
    bool HasMaps() const { return hasMaps; }
    bool HasOverlays() const { return hasOverlays; }
    bool HasHavemaps() const { return hasHavemaps; }
    bool HasAnds() const { return hasAnds; }
    int GetCaseMode() const { return caseMode; }
    void SetLookBack(int n) { lookBack = n; }

    // Lookups.
    int MakeTree(MapTableT side);
    void DumpTree(MapTableT side, const char *name);
    MapItem *Check(MapTableT side, const StrPtr &path);
    MapItem *Translate(MapTableT side, const StrPtr &path, StrBuf &out);
    static int Translate(MapItem *item, MapTableT side, const StrPtr &path, StrBuf &out);
    MapItemArray *Explode(MapTableT side, const StrPtr &path);
    MapItemArray *MatchAll(MapTableT side, const StrPtr &path);
    static int Match(MapHalf *half, const StrPtr &path);
    static int Match(const StrPtr &pattern, const StrPtr &path);

    // Joins. The engine fills this table, the joiner's result.
    void Join(MapTable *m1, MapTableT side1, MapTable *m2, MapTableT side2, MapJoiner *joiner,
              const ErrorId *reason);
    MapTable *Join(MapTableT side, MapTable *other, MapTableT otherSide,
                   const ErrorId *reason = nullptr);
    MapTable *Join2(MapTableT side, MapTable *other, MapTableT otherSide,
                    const ErrorId *reason = nullptr);
    bool JoinCheck(MapTableT side, const StrPtr &path);
    bool JoinCheck(MapTableT side, MapTable *other, MapTableT otherSide);
    // Worth calling before this table is the second map of a join: Join then searches the tree for
    // candidate pairs instead of trying every pair. A change to the lines in between loses the
    // tree.
    void JoinOptimizer(MapTableT side);
    bool HasTree(MapTableT side) const { return trees[side] != nullptr; }
    // The argument limits the duplicate check in the result being built; this table's own lookBack
    // stays as it was.
    void Disambiguate(int lookBack = 8);

private:
    void Discard();
    void NoteFlag(int flag);
    void BuildSorted(MapTableT side);
    MapItem *Newest(const StrPtr &lhs, const StrPtr &rhs, int flag);

    int count = 0;
    MapItem *entry = nullptr; // the newest line
    // Null until BuildSorted runs for that side; an empty table gets an empty array, not null.
    VarArray *sortedItems[2] = {nullptr, nullptr};
    MapItem *trees[2] = {nullptr, nullptr};
    int depths[2] = {0, 0};
    const ErrorId *emptyReason = nullptr;
    // Set to 1 when a join stops at a bad pair without having reached its cap.
    int joinError = 0;
    bool hasMaps = false;
    bool hasOverlays = false;
    bool hasHavemaps = false;
    bool hasAnds = false;
    // -1 until a mode is chosen, and then 0 or 1; at -1 new lines keep the mode their halves were
    // built with.
    int caseMode = -1;
    int lookBack = 8;
    mutable std::vector<MapItem *> byIndex; // the lines newest first, built by Get
};
