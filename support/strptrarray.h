// StrPtrArray: a growable table of StrRef entries referring to text owned elsewhere (the
// positional arguments of a received message). A failed allocation is reported on an Error.
#pragma once

#include "support/strbuf.h"

class Error;

class StrPtrArray
{
public:
    StrPtrArray();
    explicit StrPtrArray(int max);
    ~StrPtrArray();

    StrPtrArray(const StrPtrArray &) = delete;
    StrPtrArray &operator=(const StrPtrArray &) = delete;

    bool Extend(int max, Error *e = nullptr);
    bool Put(const StrPtr &text, Error *e);

    const StrRef *Get(int i) const { return i >= 0 && i < numElems ? &elems[i] : nullptr; }
    int Count() const { return numElems; }
    int Capacity() const { return maxElems; }
    void Clear() { numElems = 0; }

private:
    StrRef *elems;
    int maxElems;
    int numElems;
};
