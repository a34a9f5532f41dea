// StrBufDict: owned name and value pairs in setting order, scanned when few, hashed when many
// (the index is built at the first lookup of a large dictionary, then kept up to date).
#include "support/strbufdict.h"

#include <mutex>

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

namespace {

// Taken only to build an index, once per dictionary fill.
std::mutex indexBuild;

} // namespace

void StrBufDict::BuildIndex() const
{
    std::lock_guard<std::mutex> hold(indexBuild);
    if (indexed.load(std::memory_order_relaxed))
        return;
    index.Build(tabLength, [this](int i) { return pairs[i]->var.Text(); });
    indexed.store(true, std::memory_order_release);
}

int StrBufDict::Find(const StrPtr &var) const
{
    if (!indexed.load(std::memory_order_acquire) && tabLength >= StrDictIndex::Threshold)
        BuildIndex();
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
    // Once built, the index follows every setting; before, it waits for the first lookup.
    if (index.Active())
        index.Add(tabLength - 1, [this](int i) { return pairs[i]->var.Text(); });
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
    indexed.store(false, std::memory_order_relaxed);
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
