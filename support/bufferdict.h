// BufferDict: at most 20 variables kept in one text buffer, the argument dictionary of an Error.
// A 21st setting replaces the 20th. Leans on StrDict.
#pragma once

#include "support/strdict.h"

class BufferDict : public StrDict
{
public:
    static constexpr int MaxEntries = 20;

    BufferDict() = default;
    BufferDict(const BufferDict &other);
    BufferDict &operator=(const BufferDict &other);

    // The result points into the buffer until the next VGetVar or VSetVar.
    StrPtr *VGetVar(const StrPtr &var) override;
    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using StrDict::VSetVar;
    // Only the last entry can go, and only by its own name.
    void VRemoveVar(const StrPtr &var) override;
    int VGetVarX(int i, StrRef &var, StrRef &val) override;
    void VClear() override;
    int VGetCount() override { return count; }

private:
    struct Entry
    {
        int varOff, varLen, valOff, valLen;
    };

    bool Inside(const StrPtr &s) const;

    StrRef result;
    int count = 0;
    Entry entries[MaxEntries] = {};
    StrBuf buf;
};
