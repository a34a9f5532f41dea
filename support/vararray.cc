// VarArray: growth, removal and replacement of entries in the pointer table.
// Growth lines go to debug output at the "records" level.
#include "support/vararray.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "support/zvdebug.h"

// Tables come from the scalar allocator, with and without a report of failure.
namespace {

void **NewTable(int n)
{
    return static_cast<void **>(::operator new(n * sizeof(void *)));
}

void **TryNewTable(int n)
{
    return static_cast<void **>(::operator new(n * sizeof(void *), std::nothrow));
}

} // namespace

VarArray::VarArray() : maxElems(0), numElems(0), elems(nullptr) {}

VarArray::VarArray(int max) : maxElems(0), numElems(0), elems(nullptr)
{
    if (max > 0) {
        elems = NewTable(max);
        maxElems = max;
    }
}

VarArray::~VarArray()
{
    if (zvdebug.Level(DT_RECORDS) >= 4)
        zvdebug.printf("~VarArray %d/%d\n", numElems, maxElems);
    ::operator delete(elems);
}

void **VarArray::New(bool growOnly)
{
    if (growOnly || numElems >= maxElems) {
        int newMax = Grown(maxElems);
        void **grown = NewTable(newMax);
        if (numElems)
            std::memcpy(grown, elems, numElems * sizeof(void *));
        ::operator delete(elems);
        elems = grown;
        maxElems = newMax;
        if (zvdebug.Level(DT_RECORDS) >= 5)
            zvdebug.printf("VarArray extend %d\n", maxElems);
        if (growOnly)
            return nullptr;
    }
    return &elems[numElems++];
}

bool VarArray::Reserve()
{
    int newMax = Grown(maxElems);
    void **grown = TryNewTable(newMax);
    if (!grown)
        return false;
    if (numElems)
        std::memcpy(grown, elems, numElems * sizeof(void *));
    ::operator delete(elems);
    elems = grown;
    maxElems = newMax;
    if (zvdebug.Level(DT_RECORDS) >= 5)
        zvdebug.printf("VarArray extend %d\n", maxElems);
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
