// MapPairArray: the order of candidate pairs. Leans on MapItem's slots.
#include "map/mappairarray.h"

#include "map/mapitem.h"

int MapPairArray::Compare(const void *a, const void *b)
{
    const MapPair *p = static_cast<const MapPair *>(a);
    const MapPair *q = static_cast<const MapPair *>(b);
    if (p->item1->Slot() != q->item1->Slot())
        return q->item1->Slot() - p->item1->Slot();
    return q->item2->Slot() - p->item2->Slot();
}
