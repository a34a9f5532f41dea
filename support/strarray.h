// StrArray: an array of owned StrBuf texts that can be sorted (by bytes or ASCII case folded) and
// searched in sorted order. Built on StrVarArray, a VVarArray of StrBuf items.
#pragma once

#include "support/vvararray.h"

class StrBuf;
class StrPtr;

class StrVarArray : public VVarArray
{
public:
    StrVarArray() = default;
    explicit StrVarArray(int max) : VVarArray(max) {}

    // Set: byte order (strcmp); 0: ASCII case-folded order.
    int sortFlag = 0;

    int Compare(const void *a, const void *b) override;
    // The owning StrArray deletes its strings itself.
    void Destroy(void *) override {}

    int CompareText(const char *a, const char *b) const;
};

class StrArray
{
public:
    StrArray();
    explicit StrArray(int max);
    ~StrArray();

    StrArray(const StrArray &) = delete;
    StrArray &operator=(const StrArray &) = delete;

    StrBuf *Put();
    const StrBuf *Get(int i) const;
    StrBuf *Edit(int i);
    int Count() const { return array->Count(); }
    void Remove(int i);
    void Clear();
    void Copy(const StrArray *other);

    void Sort(int caseFlag);
    int Search(const StrPtr &text) const;
    int GetIndex(const StrPtr &text) const;
    StrBuf *Find(const StrPtr &text) const;

private:
    StrVarArray *array;
};
