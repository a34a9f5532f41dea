// MapItem's search trees: building one side's tree over the sorted lines and the descent that
// finds the lines matching a path. Leans on MapHalf's head tests and MapItemArray.
#include "map/mapitem.h"

#include "map/mapitemarray.h"
#include "support/zvdebug.h"

namespace {

// Whether a's fixed head is a prefix of b's.
bool HeadPrefix(const MapHalf *a, const MapHalf *b)
{
    return a->GetCommonLen(b) == a->GetFixedLen();
}

} // namespace

void MapItem::TakeMaxima(MapTableT side, const MapItem *child)
{
    if (!child)
        return;
    Side &s = halves[side];
    const Side &c = child->halves[side];
    if (c.maxSlot > s.maxSlot)
        s.maxSlot = c.maxSlot;
    if (c.maxSlotNoAnds > s.maxSlotNoAnds)
        s.maxSlotNoAnds = c.maxSlotNoAnds;
    s.hasAnds |= c.hasAnds;
}

MapItem *MapItem::Tree(MapItem **first, MapItem **last, MapTableT side, MapItem *parent, int &depth)
{
    depth = 0;
    if (first == last)
        return nullptr;
    // A node's own values, its overlap taken against its tree parent.
    auto start = [side](MapItem *node, MapItem *up) {
        Side &s = node->halves[side];
        s.left = s.center = s.right = nullptr;
        s.overlap = up ? s.half.GetCommonLen(up->Ths(side)) : 0;
        s.maxSlot = node->slot;
        s.maxSlotNoAnds = node->mapFlag == MapFlagAnd ? -1 : node->slot;
        s.hasAnds = node->mapFlag == MapFlagAnd;
    };
    const MapHalf *head = (*first)->Ths(side);
    long n = last - first;

    if (n > 1 && !HeadPrefix(head, (*(last - 1))->Ths(side))) {
        // Split at the middle; the node is the shortest head in front of it that it extends.
        MapItem **m = first + n / 2;
        MapItem **s = first;
        while (s < m && !HeadPrefix((*s)->Ths(side), (*m)->Ths(side)))
            ++s;
        MapItem **r = m;
        while (r < last && HeadPrefix((*s)->Ths(side), (*r)->Ths(side)))
            ++r;
        MapItem *node = *s;
        start(node, parent);
        Side &ns = node->halves[side];
        int dl, dc, dr;
        ns.left = Tree(first, s, side, node, dl);
        ns.center = Tree(s + 1, r, side, node, dc);
        ns.right = Tree(r, last, side, node, dr);
        node->TakeMaxima(side, ns.left);
        node->TakeMaxima(side, ns.center);
        node->TakeMaxima(side, ns.right);
        depth = 1 + (dl > dc ? (dl > dr ? dl : dr) : (dc > dr ? dc : dr));
        return node;
    }

    // Every line extends the first one's head: the lines with exactly that head form a chain
    // through the center links, and the rest hang below its last line.
    MapItem **c = first;
    int headLen = head->GetFixedLen();
    MapItem *up = parent;
    while (c < last && (*c)->Ths(side)->GetFixedLen() == headLen) {
        MapItem *node = *c;
        start(node, up);
        if (up && up != parent)
            up->halves[side].center = node;
        up = node;
        ++c;
    }
    int rest;
    MapItem *below = Tree(c, last, side, up, rest);
    up->halves[side].center = below;
    // Maxima bottom-up along the chain.
    int chainLen = static_cast<int>(c - first);
    for (MapItem **k = c; k-- > first;) {
        MapItem *node = *k;
        node->TakeMaxima(side, node->halves[side].center);
    }
    depth = chainLen + rest;
    return *first;
}

void MapItem::Walk(MapItem *root, MapTableT side, const StrPtr &path, Found &found)
{
    MapParams params;
    int known = 0;
    int bestSlot = -1; // of found.line, the newest match that is not '&'
    int andSlot = -1;  // of found.andLine
    for (MapItem *node = root; node;) {
        Side &s = node->halves[side];
        // Nothing below can change the answer: no line newer than the best non-'&' one, and
        // no '&' line newer than both finds.
        if (!found.all && s.maxSlotNoAnds <= bestSlot &&
            !(s.hasAnds && s.maxSlot > bestSlot && s.maxSlot > andSlot))
            break;
        if (known > s.overlap)
            known = s.overlap;
        const MapHalf &h = s.half;
        if (known < h.GetFixedLen()) {
            if (int r = h.Match1(path, known)) {
                node = r < 0 ? s.left : s.right;
                continue;
            }
        }
        bool isAnd = node->mapFlag == MapFlagAnd;
        bool wanted = found.all || (isAnd ? node->slot > bestSlot && node->slot > andSlot
                                          : node->slot > bestSlot);
        if (wanted && h.Match2(path, params)) {
            if (found.all)
                found.all->Put(node, nullptr);
            if (isAnd && node->slot > andSlot) {
                andSlot = node->slot;
                found.andLine = node;
            } else if (!isAnd && node->slot > bestSlot) {
                bestSlot = node->slot;
                found.line = node;
            }
        }
        node = s.center;
    }
}

void MapItem::DumpTree(MapTableT side, int depth, const char *mark)
{
    static const char tabs[] = "\t\t\t\t\t\t\t\t";
    Side &s = halves[side];
    int indent = depth < 8 ? depth : 8;
    zvdebug.printf("%s%s %c%s <-> %s%s (maxslot %d (%d))\n", tabs + 8 - indent, mark,
                   MapFlagChar(mapFlag), s.half.Text(), Ohs(side)->Text(),
                   s.hasAnds ? " (has &)" : "", s.maxSlot, s.maxSlotNoAnds);
    if (s.left)
        s.left->DumpTree(side, depth + 1, "<<<");
    if (s.center)
        s.center->DumpTree(side, depth + 1, "===");
    if (s.right)
        s.right->DumpTree(side, depth + 1, ">>>");
}
