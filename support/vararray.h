// VarArray: a growable table of untyped item pointers; it owns the table, never the items.
// The growth rule (half again plus 75 entries) is shared with the arrays built on it.
#pragma once

class VVarArray;

class VarArray
{
public:
    VarArray();
    explicit VarArray(int max);
    ~VarArray();

    VarArray(const VarArray &) = delete;
    VarArray &operator=(const VarArray &) = delete;

    // Appends a slot and returns its address for the caller to fill; growOnly only grows the table
    // and returns null. A failed allocation propagates.
    void **New(bool growOnly = false);

    // Grows the table by the growth rule; false (array unchanged) when the allocation fails.
    bool Reserve();

    // The capacity that room for n more items would lead to, or 0 when it fits already.
    int WillGrow(int n) const;

    void Remove(int i);
    void *Replace(int i, void *item);

    int Count() const { return numElems; }
    int Capacity() const { return maxElems; }
    void *Get(int i) const { return i >= 0 && i < numElems ? elems[i] : nullptr; }

private:
    friend class VVarArray;

    static int Grown(int n) { return (n * 3 + 150) / 2; }

    int maxElems;
    int numElems;
    void **elems;
};
