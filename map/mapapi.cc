// MapApi: inserts by MapType, reads by insertion index, translation, joins and validation, all
// delegated to the owned MapTable after disambiguation. Leans on MapTable and StrArray.
#include "map/mapapi.h"

#include <memory>

#include "map/mapitemarray.h"
#include "map/maptable.h"
#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"

namespace {

// A value outside the listed ones takes the default along with MapTypeMap, so it adds a plain
// mapping line and not an exclusion.
MapFlag FlagOf(MapType type)
{
    switch (type) {
    case MapTypeUnmap:
        return MapFlagUnmap;
    case MapTypeOverlay:
        return MapFlagOverlay;
    case MapTypeAnd:
        return MapFlagAnd;
    default:
        return MapFlagMap;
    }
}

MapTableT SideOf(MapDir dir)
{
    return dir == MapDirBackward ? MapTableRight : MapTableLeft;
}

} // namespace

MapApi::MapApi() : table(new MapTable) {}

// A null pointer becomes an empty table, so the methods can use table without testing it.
// ambiguous stays 0, so a table handed in is read as it is until the next Insert.
MapApi::MapApi(MapTable *t) : table(t ? t : new MapTable) {}

MapApi::~MapApi()
{
    delete table;
}

// Marks the exclusions as due and leaves building them to the next read, so a run of inserts pays
// for one pass.
void MapApi::Insert(const StrPtr &lhs, const StrPtr &rhs, MapType type)
{
    table->Insert(lhs, rhs, FlagOf(type));
    ambiguous = 1;
}

void MapApi::Insert(const StrPtr &both, MapType type)
{
    Insert(both, both, type);
}

void MapApi::Clear()
{
    table->Clear();
    ambiguous = 0;
}

void MapApi::Disambiguate(Error *e)
{
    if (ambiguous) {
        table->Disambiguate(8);
        ambiguous = 0;
    }
    // Tested even when no pass ran just now, so a map already emptied as too wild reports it again
    // to a later caller that passes an error.
    if (e && table->GetEmptyReason() == &MsgDb::TooWild && !table->Count())
        e->Set(MsgDb::TooWild);
}

int MapApi::Count()
{
    Disambiguate();
    return table->Count();
}

MapItem *MapApi::Line(int i)
{
    Disambiguate();
    if (i < 0 || i >= table->Count())
        return nullptr;
    // Turns the index round: of three lines, 0 reads table entry 2 and 2 reads entry 0.
    return table->Get(table->Count() - 1 - i);
}

const StrPtr *MapApi::GetLeft(int i)
{
    MapItem *m = Line(i);
    return m ? m->Lhs() : nullptr;
}

const StrPtr *MapApi::GetRight(int i)
{
    MapItem *m = Line(i);
    return m ? m->Rhs() : nullptr;
}

// A missing line reads as MapTypeMap, as do Have and At lines; a null from GetLeft tells a bad
// index apart.
MapType MapApi::GetType(int i)
{
    MapItem *m = Line(i);
    switch (m ? m->Flag() : MapFlagMap) {
    case MapFlagUnmap:
        return MapTypeUnmap;
    case MapFlagOverlay:
        return MapTypeOverlay;
    case MapFlagAnd:
        return MapTypeAnd;
    default:
        return MapTypeMap;
    }
}

void MapApi::SetCaseSensitivity(MapCase mode)
{
    if (mode == MapCaseExact || mode == MapCaseFolded)
        table->SetCaseSensitivity(mode);
}

bool MapApi::Translate(const StrPtr &path, StrBuf &out, MapDir dir)
{
    Disambiguate();
    return table->Translate(SideOf(dir), path, out) != nullptr;
}

bool MapApi::Translate(const StrPtr &path, StrArray &out, MapDir dir)
{
    Disambiguate();
    out.Clear();
    std::unique_ptr<MapItemArray> all(table->Explode(SideOf(dir), path));
    for (int i = 0; i < all->Count(); ++i)
        out.Put()->Set(all->GetTranslation(i));
    return all->Count() > 0;
}

MapApi *MapApi::Join(MapApi *m1, MapDir dir1, MapApi *m2, MapDir dir2, Error *e)
{
    // Both inputs are changed here if they had inserts pending, so that their exclusions take part
    // in the join.
    m1->Disambiguate();
    m2->Disambiguate();
    // Forward joins the first map's right side; the second map's left side.
    MapTableT side1 = dir1 == MapDirForward ? MapTableRight : MapTableLeft;
    // The direction picks the opposite side from side1, so two forward maps meet in the middle: a
    // to b joined with b to c gives a to c.
    MapTableT side2 = dir2 == MapDirForward ? MapTableLeft : MapTableRight;
    MapTable *t = m1->table->Join2(side1, m2->table, side2, nullptr);
    // Too wild, or cleared for holding too many lines: either way not an answer.
    if (e && (t->GetJoinError() || t->GetEmptyReason() == &MsgDb::TooWild))
        e->Set(MsgDb::TooWild);
    return new MapApi(t);
}

void MapApi::Validate(const StrPtr &pattern, Error *e)
{
    MapHalf h(pattern);
    h.Validate(nullptr, e);
}
