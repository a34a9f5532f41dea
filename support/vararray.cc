// VarArray: growth, removal and replacement of entries in the pointer table.
// Growth lines go to debug output at the "records" level.
#include "support/vararray.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "support/recordsdebug.h"

VarArray::VarArray() : maxElems(0), numElems(0), elems(nullptr) {}

VarArray::VarArray(int max) : maxElems(0), numElems(0), elems(nullptr)
{
    if (max > 0) {
        elems = new void *[max];
        maxElems = max;
    }
}

VarArray::~VarArray()
{
    if (RecordsDebugLevel() >= 4)
        RecordsDebugPrintf("~VarArray %d/%d\n", numElems, maxElems);
    delete[] elems;
}

void **VarArray::New(bool growOnly)
{
    if (growOnly || numElems >= maxElems) {
        int newMax = Grown(maxElems);
        void **grown = new void *[newMax];
        if (numElems)
            std::memcpy(grown, elems, numElems * sizeof(void *));
        delete[] elems;
        elems = grown;
        maxElems = newMax;
        if (RecordsDebugLevel() >= 5)
            RecordsDebugPrintf("VarArray extend %d\n", maxElems);
        if (growOnly)
            return nullptr;
    }
    return &elems[numElems++];
}

bool VarArray::Reserve()
{
    int newMax = Grown(maxElems);
    void **grown = new (std::nothrow) void *[newMax];
    if (!grown)
        return false;
    if (numElems)
        std::memcpy(grown, elems, numElems * sizeof(void *));
    delete[] elems;
    elems = grown;
    maxElems = newMax;
    if (RecordsDebugLevel() >= 5)
        RecordsDebugPrintf("VarArray extend %d\n", maxElems);
    return true;
}

int VarArray::WillGrow(int n) const
{
    if (n > maxElems)
        return Grown(n);
    if (numElems + n > maxElems)
        return Grown(maxElems);
    return 0;
}

void VarArray::Remove(int i)
{
    if (i < 0 || i >= numElems)
        return;
    std::memmove(&elems[i], &elems[i + 1], (numElems - i - 1) * sizeof(void *));
    --numElems;
}

void *VarArray::Replace(int i, void *item)
{
    if (i < 0 || i >= numElems)
        return nullptr;
    void *old = elems[i];
    elems[i] = item;
    return old;
}
