// MapTable joins: composing two maps through one side of each (with the optional pair search
// over the second map's tree), overlap checks, and disambiguation into explicit exclusions.
// Leans on MapHalf::Join, the joiners, MapPairArray and the map.joinmax tunables.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "map/joiner.h"
#include "map/mappairarray.h"
#include "map/maptable.h"
#include "msgs/msgdb.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"

namespace {

// Every line of the tree below node whose fixed head and tail can agree with h1's.
void CollectPairs(MapItem *node, MapTableT side, MapItem *item1, MapHalf *h1, bool debug,
                  MapPairArray &pairs)
{
    while (node) {
        const MapItem::Side &s = node->GetSide(side);
        MapHalf *h2 = node->Ths(side);
        int c = h2->MatchHead(*h1);
        if (debug)
            zvdebug.printf("cmp %d %s %s\n", c, h1->Text(), h2->Text());
        if (c == 0 && !h2->MatchTail(*h1))
            *pairs.New() = new MapPair{item1, node, h1, h2};
        if (c <= 0)
            CollectPairs(s.left, side, item1, h1, debug, pairs);
        if (c >= 0)
            CollectPairs(s.right, side, item1, h1, debug, pairs);
        node = c == 0 ? s.center : nullptr;
    }
}

} // namespace

void MapTable::Join(MapTable *m1, MapTableT side1, MapTable *m2, MapTableT side2, MapJoiner *joiner,
                    const ErrorId *reason)
{
    const bool debug = zvdebug.Level(DT_MAP) >= 3;
    if (debug) {
        m1->Dump(side1 == MapTableLeft ? "lhs" : "rhs");
        m2->Dump(side2 == MapTableLeft ? "lhs" : "rhs");
    }
    if (m1->caseMode == 0 || m1->caseMode == 1)
        caseMode = m1->caseMode;

    long long cap =
        static_cast<long long>(m1->count) + zvtunable.Value(ZVT_MAP_JOINMAX1) + m2->count;
    if (cap > zvtunable.Value(ZVT_MAP_JOINMAX2))
        cap = zvtunable.Value(ZVT_MAP_JOINMAX2);
    joiner->cap = cap;
    joiner->capped = false;
    // A pair with as many alignments as the join may have lines ends it as too many lines do.
    auto overCap = [this] {
        emptyReason = &MsgDb::TooWild;
        Clear();
    };

    if (m2->trees[side2]) {
        // Only pairs whose heads and tails agree can align; a too-wild pair fails the join as
        // it does without the tree, so the caller never mistakes it for no overlap.
        for (MapItem *a = m1->entry; a && count < cap; a = a->chain) {
            MapPairArray pairs(side1, side2);
            CollectPairs(m2->trees[side2], side2, a, a->Ths(side1), debug, pairs);
            pairs.Sort(0, pairs.Count());
            for (int i = 0; i < pairs.Count(); ++i) {
                MapPair *p = pairs.Get(i);
                joiner->map1 = p->item1;
                joiner->map2 = p->item2;
                joiner->badJoin = 0;
                joiner->tried = 0;
                p->h1->Join(p->h2, *joiner);
                if (joiner->badJoin) {
                    for (int k = i; k < pairs.Count(); ++k)
                        delete pairs.Get(k);
                    if (joiner->capped) {
                        overCap();
                        return;
                    }
                    joinError = 1;
                    emptyReason = &MsgDb::TooWild;
                    return;
                }
                delete p;
            }
        }
    } else {
        for (MapItem *a = m1->entry; a && count < cap; a = a->chain) {
            for (MapItem *b = m2->entry; b; b = b->chain) {
                joiner->map1 = a;
                joiner->map2 = b;
                joiner->tried = 0;
                a->Ths(side1)->Join(b->Ths(side2), *joiner);
                if (joiner->badJoin) {
                    if (joiner->capped) {
                        overCap();
                        return;
                    }
                    joinError = 1;
                    emptyReason = &MsgDb::TooWild;
                    return;
                }
            }
        }
    }

    Reverse();
    if (count >= cap) {
        emptyReason = &MsgDb::TooWild;
        Clear();
    } else if (!m1->hasMaps) {
        emptyReason = m1->emptyReason;
    } else if (!m2->hasMaps) {
        emptyReason = m2->emptyReason;
    } else if (!hasMaps) {
        emptyReason = reason;
    }
    if (debug)
        Dump("joined");
}

MapTable *MapTable::Join(MapTableT side, MapTable *other, MapTableT otherSide,
                         const ErrorId *reason)
{
    MapJoiner j;
    j.Result()->Join(this, side, other, otherSide, &j, reason);
    return j.Take();
}

MapTable *MapTable::Join2(MapTableT side, MapTable *other, MapTableT otherSide,
                          const ErrorId *reason)
{
    MapJoiner2 j(side, otherSide);
    j.Result()->Join(this, side, other, otherSide, &j, reason);
    return j.Take();
}

bool MapTable::JoinCheck(MapTableT side, const StrPtr &path)
{
    MapTable one;
    one.Insert(path, StrRef::Null(), MapFlagMap);
    MapJoiner j;
    j.Result()->Join(&one, MapTableLeft, this, side, &j, nullptr);
    return j.Result()->hasMaps;
}

bool MapTable::JoinCheck(MapTableT side, MapTable *other, MapTableT otherSide)
{
    MapJoiner j;
    j.Result()->Join(other, otherSide, this, side, &j, nullptr);
    return j.Result()->hasMaps;
}

void MapTable::JoinOptimizer(MapTableT side)
{
    MakeTree(side);
}

void MapTable::Disambiguate(int look)
{
    MapDisambiguate j;
    MapTable *result = j.Result();
    result->lookBack = look;
    result->caseMode = caseMode;
    if (emptyReason == &MsgDb::TooWild)
        emptyReason = nullptr;

    // Each pair of lines is capped as a join's pair is, by the table's size plus
    // map.joinmax1; the whole result by map.joinmax2. A view of many lines that each take a
    // little from a few others thus stays within the caps however long it is.
    long long pairCap = static_cast<long long>(count) + zvtunable.Value(ZVT_MAP_JOINMAX1);
    const long long totalCap = zvtunable.Value(ZVT_MAP_JOINMAX2);
    if (pairCap > totalCap)
        pairCap = totalCap;
    j.cap = pairCap;

    // Only lines whose fixed heads and tails agree with a line's can take from it: the trees
    // of both sides find them, so that a long view is not compared line by line with itself.
    std::vector<MapItem *> order; // newest first
    for (MapItem *m = entry; m; m = m->chain)
        order.push_back(m);
    std::unordered_map<const MapItem *, int> position;
    position.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        position[order[i]] = static_cast<int>(i);
    if (count) {
        MakeTree(MapTableLeft);
        MakeTree(MapTableRight);
    }

    std::vector<std::pair<int, int>> newer; // position, sides that can overlap (1 left, 2 right)
    for (size_t at = 0; at < order.size() && !j.capped; ++at) {
        MapItem *older = order[at];
        if (older->mapFlag == MapFlagUnmap)
            continue;
        newer.clear();
        for (int side = 0; side < 2; ++side) {
            MapTableT t = side ? MapTableRight : MapTableLeft;
            MapPairArray pairs(t, t);
            CollectPairs(trees[t], t, older, older->Ths(t), false, pairs);
            for (int i = 0; i < pairs.Count(); ++i) {
                MapPair *p = pairs.Get(i);
                int pos = position[p->item2];
                if (pos < static_cast<int>(at))
                    newer.emplace_back(pos, 1 << side);
                delete p;
            }
        }
        std::sort(newer.begin(), newer.end());
        // Each newer line that hides what it maps takes that part from the older line, newest
        // first, its left side before its right.
        for (size_t i = 0; i < newer.size() && !j.capped;) {
            int pos = newer[i].first, sides = 0;
            for (; i < newer.size() && newer[i].first == pos; ++i)
                sides |= newer[i].second;
            MapItem *n = order[static_cast<size_t>(pos)];
            if (n->mapFlag == MapFlagOverlay || n->mapFlag == MapFlagHave)
                continue;
            j.map1 = n;
            j.map2 = older;
            j.tried = 0;
            j.badJoin = 0;
            if ((sides & 1) && n->mapFlag != MapFlagAnd)
                n->Lhs()->Join(older->Lhs(), j);
            if (j.capped)
                break;
            j.badJoin = 0;
            if (sides & 2)
                n->Rhs()->Join(older->Rhs(), j);
            if (result->count >= totalCap)
                j.capped = true;
        }
        result->InsertNoDups(*older->Lhs(), *older->Rhs(), static_cast<MapFlag>(older->mapFlag));
        if (result->count >= totalCap)
            j.capped = true;
    }
    Clear();
    if (j.capped) {
        emptyReason = &MsgDb::TooWild;
        return;
    }
    result->Reverse();
    Insert(result, 1, 0);
}
