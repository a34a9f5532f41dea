// IntArray: growth by half again, new cells filled.
#include "net/intarray.h"

#include <algorithm>

// Stores ints in a heap block that is replaced when an index passes its end, so references handed
// out earlier become invalid.
IntArray::IntArray(int cap, int f) : fill(f)
{
    if (cap > 0)
        GrowTo(cap);
}

IntArray::~IntArray()
{
    delete[] cells;
}

void IntArray::GrowTo(int n)
{
    int *fresh = new int[n];
    std::copy(cells, cells + capacity, fresh);
    std::fill(fresh + capacity, fresh + n, fill);
    delete[] cells;
    cells = fresh;
    capacity = n;
}

int &IntArray::operator[](int i)
{
    // Position 10 grows to 15 cells; position 1 needs the second term, since 1 + 1/2 is still 1.
    if (i >= capacity)
        GrowTo(std::max(i + i / 2, i + 1));
    return cells[i];
}
