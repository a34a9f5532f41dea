// StrPtrArray: growth of the reference table (reported as MsgDb::MaxMemory when it fails) and
// appending references.
#include "support/strptrarray.h"

#include <new>

#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"

// Keeps a table of text references that grows on demand. Put asks Extend for room, and Extend lets
// go of the old array only once the larger one is filled, so a failed allocation leaves the
// entries in place.
StrPtrArray::StrPtrArray() : elems(nullptr), maxElems(0), numElems(0) {}

StrPtrArray::StrPtrArray(int max) : StrPtrArray()
{
    Extend(max);
}

StrPtrArray::~StrPtrArray()
{
    delete[] elems;
}

bool StrPtrArray::Extend(int max, Error *e)
{
    if (max <= maxElems)
        return true;
    StrRef *grown = new (std::nothrow) StrRef[max];
    if (!grown) {
        if (e)
            e->Set(MsgDb::MaxMemory);
        return false;
    }
    for (int i = 0; i < maxElems; ++i)
        grown[i] = elems[i];
    delete[] elems;
    elems = grown;
    maxElems = max;
    if (zvdebug.Level(DT_RECORDS) >= 5)
        zvdebug.printf("StrPtrArray extend %d\n", maxElems);
    return true;
}

bool StrPtrArray::Put(const StrPtr &text, Error *e)
{
    // Grows by half plus 75: an empty table gets 75 entries, and a full 75 becomes (225 + 150) / 2
    // = 187.
    if (numElems >= maxElems && !Extend((numElems * 3 + 150) / 2, e))
        return false;
    elems[numElems++] = StrRef(text.Text(), text.Length());
    return true;
}
