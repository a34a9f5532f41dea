// StrPtrDict: a dictionary of references to names and values owned elsewhere (a received RPC
// message's body). Always appends; slots are reused after VClear. Leans on StrDict.
#pragma once

#include "support/strdict.h"
#include "support/strdictindex.h"
#include "support/strdictpool.h"

#include <vector>

class StrPtrDict : public StrDict
{
public:
    StrPtrDict() = default;
    StrPtrDict(const StrPtrDict &) = delete;
    StrPtrDict &operator=(const StrPtrDict &) = delete;

    StrPtr *VGetVar(const StrPtr &var) override;
    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using StrDict::VSetVar;
    // VSetVar in line for a parser adding a message's variables: a slot made before and no
    // index to keep is the common case.
    void Append(const StrRef &var, const StrRef &val)
    {
        if (tabLength + 1 >= StrDictIndex::Threshold || index.Active() ||
            tabLength >= static_cast<int>(slots.size()))
            return VSetVar(var, val);
        Slot *s = slots[tabLength++];
        s->var = var;
        s->val = val;
    }
    void VRemoveVar(const StrPtr &var) override;
    // In line: a tagged record's fields are walked by position, one call each.
    int VGetVarX(int i, StrRef &var, StrRef &val) override
    {
        if (i < 0 || i >= tabLength)
            return 0;
        var = slots[i]->var;
        val = slots[i]->val;
        return 1;
    }
    void VClear() override;
    int VGetCount() override { return tabLength; }

private:
    struct Slot
    {
        StrRef var;
        StrRef val;
    };
    int Find(const StrPtr &var) const;

    std::vector<Slot *> slots; // every slot ever made; the first tabLength are in use
    int tabLength = 0;
    StrDictPool<Slot> pool;
    StrDictIndex index;
};
