// StrBufDict: owned name and value pairs in setting order, scanned when few, hashed when many.
#include "support/strbufdict.h"

StrBufDict::StrBufDict(const StrBufDict &other) : StrDict()
{
    CopyVars(const_cast<StrBufDict &>(other));
}

StrBufDict::StrBufDict(StrDict &other)
{
    CopyVars(other);
}

StrBufDict &StrBufDict::operator=(const StrBufDict &other)
{
    CopyVars(const_cast<StrBufDict &>(other));
    return *this;
}

StrBufDict &StrBufDict::operator=(StrDict &other)
{
    CopyVars(other);
    return *this;
}

int StrBufDict::Find(const StrPtr &var) const
{
    if (index.Active())
        return index.Find(var.Text(), [this](int i) { return pairs[i]->var.Text(); });
    for (int i = 0; i < tabLength; ++i)
        if (std::strcmp(pairs[i]->var.Text(), var.Text()) == 0)
            return i;
    return -1;
}

StrPtr *StrBufDict::VGetVar(const StrPtr &var)
{
    int i = Find(var);
    return i < 0 ? nullptr : &pairs[i]->value;
}

StrBufPair *StrBufDict::NextPair()
{
    if (tabLength == static_cast<int>(pairs.size()))
        pairs.push_back(pool.New());
    return pairs[tabLength++];
}

void StrBufDict::VSetVar(const StrPtr &var, const StrPtr &val)
{
    StrBufPair *p = NextPair();
    // Set leaves a source that is the pair's own storage as it is.
    p->var.Set(&var);
    p->value.Set(&val);
    auto nameAt = [this](int i) { return pairs[i]->var.Text(); };
    if (index.Active())
        index.Add(tabLength - 1, nameAt);
    else if (tabLength >= StrDictIndex::Threshold)
        index.Build(tabLength, nameAt);
}

void StrBufDict::VRemoveVar(const StrPtr &var)
{
    int i = Find(var);
    if (i < 0)
        return;
    int last = tabLength - 1;
    if (index.Active())
        index.Remove(i, last, [this](int j) { return pairs[j]->var.Text(); });
    std::swap(pairs[i], pairs[last]);
    --tabLength;
}

int StrBufDict::VGetVarX(int i, StrRef &var, StrRef &val)
{
    if (i < 0 || i >= tabLength)
        return 0;
    var = pairs[i]->var;
    val = pairs[i]->value;
    return 1;
}

void StrBufDict::VClear()
{
    tabLength = 0;
    index.Deactivate();
}

StrPtr *StrBufDict::GetVarN(const StrPtr &var)
{
    for (int i = 0; i < tabLength; ++i)
        if (std::strncmp(pairs[i]->var.Text(), var.Text(), static_cast<unsigned>(var.Length())) ==
            0)
            return &pairs[i]->value;
    return nullptr;
}

StrBufPair *StrBufDict::KeepOne(const StrPtr &var)
{
    int i = Find(var);
    if (i >= 0)
        return pairs[i];
    VSetVar(var, StrRef::null);
    return pairs[tabLength - 1];
}
