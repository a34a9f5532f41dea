// VVarArray: a VarArray whose items a subclass orders (Compare) and disposes of (Destroy), with an
// in-place sort, de-duplication and set operations between two sorted arrays.
#pragma once

#include "support/vararray.h"

class VVarArray : public VarArray
{
public:
    // Set operations of Diff: what the two sorted arrays hold afterwards.
    enum Op
    {
        OpDiff = 0,      // this: items only it had; other: items only it had
        OpIntersect = 1, // this: items both had; other: items only it had
        OpUnion = 2      // this: the union (the other's item for equal pairs); other: empty
    };

    VVarArray() = default;
    explicit VVarArray(int max) : VarArray(max) {}
    virtual ~VVarArray() = default;

    virtual int Compare(const void *a, const void *b) = 0;
    virtual void Destroy(void *item) = 0;

    void Sort(int first, int n);
    int Med3(int i, int j, int k);
    void Uniq();
    int Diff(Op op, VarArray &other);

private:
    void Swap(int i, int j)
    {
        void *t = elems[i];
        elems[i] = elems[j];
        elems[j] = t;
    }
    void SwapRun(int i, int j, int n)
    {
        while (n-- > 0)
            Swap(i++, j++);
    }
    int Cmp(int i, int j) { return Compare(elems[i], elems[j]); }
    void InsertionSort(int first, int n);
    bool TryInsertionSort(int first, int n);
};
