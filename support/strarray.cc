// StrArray: owned StrBuf elements in a StrVarArray, with sorting and binary search in the order
// of the last sort.
#include "support/strarray.h"

#include <cstring>

#include "support/strbuf.h"

int StrVarArray::CompareText(const char *a, const char *b) const
{
    return sortFlag ? std::strcmp(a, b) : StrPtr::CCompare(a, b);
}

int StrVarArray::Compare(const void *a, const void *b)
{
    return CompareText(static_cast<const StrBuf *>(a)->Text(),
                       static_cast<const StrBuf *>(b)->Text());
}

StrArray::StrArray() : array(new StrVarArray) {}

StrArray::StrArray(int max) : array(new StrVarArray(max)) {}

StrArray::~StrArray()
{
    Clear();
    delete array;
}

StrBuf *StrArray::Put()
{
    StrBuf *s = new StrBuf;
    *array->New() = s;
    return s;
}

const StrBuf *StrArray::Get(int i) const
{
    return static_cast<const StrBuf *>(array->Get(i));
}

StrBuf *StrArray::Edit(int i)
{
    return static_cast<StrBuf *>(array->Get(i));
}

void StrArray::Remove(int i)
{
    if (i < 0 || i >= array->Count())
        return;
    delete static_cast<StrBuf *>(array->Get(i));
    array->Remove(i);
}

void StrArray::Clear()
{
    for (int i = array->Count(); i-- > 0;)
        Remove(i);
}

void StrArray::Copy(const StrArray *other)
{
    for (int i = 0; i < other->Count(); ++i)
        Put()->Set(*other->Get(i));
}

void StrArray::Sort(int caseFlag)
{
    array->sortFlag = caseFlag;
    array->Sort(0, array->Count());
}

int StrArray::Search(const StrPtr &text) const
{
    int lo = 0, hi = array->Count();
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (array->CompareText(Get(mid)->Text(), text.Text()) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int StrArray::GetIndex(const StrPtr &text) const
{
    int i = Search(text);
    return i < Count() && array->CompareText(Get(i)->Text(), text.Text()) == 0 ? i : -1;
}

StrBuf *StrArray::Find(const StrPtr &text) const
{
    int i = GetIndex(text);
    return i < 0 ? nullptr : static_cast<StrBuf *>(array->Get(i));
}
