// MapItemArray: lookup results kept newest first. Leans on VarArray and StrBuf.
#include "map/mapitemarray.h"

#include "map/mapitem.h"
#include "support/zvdebug.h"

MapItemArray::~MapItemArray()
{
    for (int i = 0; i < entries.Count(); ++i)
        delete At(i);
}

// Inserts by position instead of sorting afterwards, so the array is in newest-first order after
// each call. An entry whose slot equals the new one's ends up behind it: with slots 9, 5, 2,
// putting another 5 stops at position 1.
void MapItemArray::Put(MapItem *item, const StrPtr *translation)
{
    // The flag is kept apart from the text so that an empty translation still differs from none.
    Entry *e = new Entry{item, StrBuf(), translation != nullptr};
    if (translation)
        e->translation.Set(translation);
    // Before every entry whose slot is not higher than the new one's.
    int pos = 0;
    while (pos < entries.Count() && At(pos)->item->Slot() > item->Slot())
        ++pos;
    *entries.New() = e;
    // Runs from the end down, so each entry is moved before its place is overwritten.
    for (int i = entries.Count() - 1; i > pos; --i)
        entries.Replace(i, entries.Get(i - 1));
    entries.Replace(pos, e);
}

MapItem *MapItemArray::Get(int i) const
{
    Entry *e = At(i);
    return e ? e->item : nullptr;
}

const StrPtr *MapItemArray::GetTranslation(int i) const
{
    Entry *e = At(i);
    return e && e->hasTranslation ? &e->translation : nullptr;
}

// Returns the number of nodes put in. The visiting order doesn't affect the result, since Put
// places each line by its slot.
int MapItemArray::PutTree(MapItem *node, MapTableT side)
{
    if (!node)
        return 0;
    Put(node, nullptr);
    const MapItem::Side &s = node->GetSide(side);
    return 1 + PutTree(s.left, side) + PutTree(s.center, side) + PutTree(s.right, side);
}

void MapItemArray::Dump(const char *prefix) const
{
    for (int i = 0; i < entries.Count(); ++i) {
        MapItem *m = At(i)->item;
        zvdebug.printf("%s %c%s <-> %s (slot %d)\n", prefix, MapFlagChar(m->Flag()),
                       m->Lhs()->Text(), m->Rhs()->Text(), m->Slot());
    }
}
