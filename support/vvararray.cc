// VVarArray: the three-way quicksort with its cheap insertion-sort shortcut, Uniq and the set
// operations of two sorted arrays, all through the subclass's Compare and Destroy.
#include "support/vvararray.h"

#include <algorithm>

// Sorts a table of untyped pointers in place, then thins it or combines it with another. Sort
// partitions around a pivot, leaves ranges under seven items to InsertionSort, and tries
// TryInsertionSort when partitioning had nothing to exchange. Uniq and Diff look at neighbouring
// or leading items, so their arrays must already be sorted by the same Compare. Sorting moves
// pointers and leaves the items alone, while Diff passes the items it drops to Destroy.
void VVarArray::InsertionSort(int first, int n)
{
    for (int i = first + 1; i < first + n; ++i)
        for (int j = i; j > first && Cmp(j - 1, j) > 0; --j)
            Swap(j - 1, j);
}

// Gives up once the items have moved 1025 places in all; the range is then left partly sorted.
bool VVarArray::TryInsertionSort(int first, int n)
{
    int moves = 0;
    for (int i = first + 1; i < first + n; ++i) {
        for (int j = i; j > first && Cmp(j - 1, j) > 0; --j) {
            Swap(j - 1, j);
            ++moves;
        }
        // Tested after an item is fully placed, so the total may pass the limit: 1020 moves
        // followed by an item that moves 30 places gives up at 1050.
        if (moves >= 1025)
            return false;
    }
    return true;
}

int VVarArray::Med3(int i, int j, int k)
{
    // For values 5, 9, 7 at i, j, k: i is below j, j is not below k, i is below k, so k is the
    // median.
    if (Cmp(i, j) < 0)
        return Cmp(j, k) < 0 ? j : (Cmp(i, k) < 0 ? k : i);
    return Cmp(j, k) > 0 ? j : (Cmp(i, k) < 0 ? i : k);
}

void VVarArray::Sort(int first, int n)
{
    for (;;) {
        if (n < 7) {
            InsertionSort(first, n);
            return;
        }

        int end = first + n;
        int mid = first + n / 2;
        if (n > 7) {
            int lo = first;
            int hi = end - 1;
            if (n > 40) {
                // With first 0 and n 80, d is 10 and the samples are 0, 10, 20, then 30, 40, 50,
                // then 59, 69, 79.
                int d = n / 8;
                lo = Med3(lo, lo + d, lo + 2 * d);
                mid = Med3(mid - d, mid, mid + d);
                hi = Med3(hi - 2 * d, hi - d, hi);
            }
            mid = Med3(lo, mid, hi);
        }
        Swap(first, mid);

        // Items equal to the pivot gather at both ends, [first+1, a) and (d, end).
        int a = first + 1, b = a, c = end - 1, d = c;
        bool exchanged = false;
        for (;;) {
            int r;
            while (b <= c && (r = Cmp(b, first)) <= 0) {
                if (r == 0) {
                    Swap(a++, b);
                    exchanged = true;
                }
                ++b;
            }
            while (b <= c && (r = Cmp(c, first)) >= 0) {
                if (r == 0) {
                    Swap(c, d--);
                    exchanged = true;
                }
                --c;
            }
            if (b > c)
                break;
            Swap(b++, c--);
            exchanged = true;
        }

        // Moves the equal items to the middle by swapping the shorter run. With first 0, a 3 and b
        // 8, slots 0-2 trade with 5-7, leaving the five smaller items in 0-4.
        int s = std::min(a - first, b - a);
        SwapRun(first, b - s, s);
        s = std::min(d - c, end - d - 1);
        SwapRun(b, end - s, s);

        // A failed try does no harm: the three parts are already in order, so items move only
        // inside their own part and the bounds below still hold.
        if (!exchanged && TryInsertionSort(first, n))
            return;

        if (b - a >= 2)
            Sort(first, b - a);
        if (d - c < 2)
            return;
        first = end - (d - c);
        n = d - c;
    }
}

void VVarArray::Uniq()
{
    if (numElems == 0)
        return;
    int kept = 1;
    for (int i = 1; i < numElems; ++i)
        if (Compare(elems[kept - 1], elems[i]) != 0)
            elems[kept++] = elems[i];
    numElems = kept;
}

namespace {

enum SetAct
{
    None,
    Keep,
    Drop,
    Move
};

// Per operation, the actions for (x, y) when x is smaller, when y is smaller, and when equal.
struct SetActs
{
    SetAct x, y;
};

// Rows follow the values of Op. Each entry advances at least one side, which is what ends the loop
// in Diff.
const SetActs VVarSetActs[3][3] = {
    {{Keep, None}, {None, Keep}, {Drop, Drop}},
    {{Drop, None}, {None, Keep}, {Keep, Drop}},
    {{Move, None}, {None, Move}, {Drop, Move}},
};

} // namespace

int VVarArray::Diff(Op op, VarArray &other)
{
    // Allocated before any item moves, so a throw leaves both arrays intact.
    int moveMax = op == OpUnion ? numElems + other.numElems : 0;
    void **moved =
        moveMax ? static_cast<void **>(::operator new(moveMax * sizeof(void *))) : nullptr;
    int numMoved = 0;

    int i = 0, keptX = 0, j = 0, keptY = 0;
    // For {1,3,5} and {3,4}, OpDiff leaves {1,5} and {4}, destroys both 3s and returns 2.
    while (i < numElems || j < other.numElems) {
        int outcome;
        if (j >= other.numElems)
            outcome = 0;
        else if (i >= numElems)
            outcome = 1;
        else {
            int r = Compare(elems[i], other.elems[j]);
            outcome = r < 0 ? 0 : r > 0 ? 1 : 2;
        }
        const SetActs &act = VVarSetActs[op][outcome];

        switch (act.x) {
        case None:
            break;
        case Keep:
            elems[keptX++] = elems[i++];
            break;
        case Drop:
            Destroy(elems[i++]);
            break;
        case Move:
            moved[numMoved++] = elems[i++];
            break;
        }
        switch (act.y) {
        case None:
            break;
        case Keep:
            other.elems[keptY++] = other.elems[j++];
            break;
        case Drop:
            Destroy(other.elems[j++]);
            break;
        case Move:
            moved[numMoved++] = other.elems[j++];
            break;
        }
    }

    if (op == OpUnion) {
        ::operator delete(elems);
        elems = moved;
        maxElems = moveMax;
        keptX = numMoved;
    }
    numElems = keptX;
    other.numElems = keptY;
    return numElems;
}
