// StrPtrDict: slots of borrowed name and value references, scanned when few, hashed when many.
#include "support/strptrdict.h"

int StrPtrDict::Find(const StrPtr &var) const
{
    if (index.Active())
        return index.Find(var.Text(), [this](int i) { return slots[i]->var.Text(); });
    // A handler asks for a dozen names a message, and the names differ early: compared in line,
    // as bytes to the NUL, rather than by a call for each slot.
    const char *want = var.Text();
    for (int i = 0; i < tabLength; ++i) {
        const char *a = slots[i]->var.Text();
        const char *b = want;
        while (*a && *a == *b)
            ++a, ++b;
        if (*a == *b)
            return i;
    }
    return -1;
}

StrPtr *StrPtrDict::VGetVar(const StrPtr &var)
{
    int i = Find(var);
    return i < 0 ? nullptr : &slots[i]->val;
}

void StrPtrDict::VSetVar(const StrPtr &var, const StrPtr &val)
{
    if (tabLength == static_cast<int>(slots.size()))
        slots.push_back(pool.New());
    Slot *s = slots[tabLength++];
    s->var = var;
    s->val = val;
    auto nameAt = [this](int i) { return slots[i]->var.Text(); };
    if (index.Active())
        index.Add(tabLength - 1, nameAt);
    else if (tabLength >= StrDictIndex::Threshold)
        index.Build(tabLength, nameAt);
}

void StrPtrDict::VRemoveVar(const StrPtr &var)
{
    int i = Find(var);
    if (i < 0)
        return;
    int last = tabLength - 1;
    if (index.Active())
        index.Remove(i, last, [this](int j) { return slots[j]->var.Text(); });
    std::swap(slots[i], slots[last]);
    --tabLength;
}

void StrPtrDict::VClear()
{
    tabLength = 0;
    index.Deactivate();
}
