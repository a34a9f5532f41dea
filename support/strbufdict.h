// StrBufDict: a dictionary owning copies of its names and values, in the order they were set.
// Setting always appends (remove a name first to replace it); pairs keep their storage across
// VClear. Leans on StrDict.
#pragma once

#include "support/strdict.h"
#include "support/strdictindex.h"
#include "support/strdictpool.h"

#include <atomic>
#include <vector>

struct StrBufPair
{
    StrBuf var;
    StrBuf value;
};

class StrBufDict : public StrDict
{
public:
    StrBufDict() = default;
    StrBufDict(const StrBufDict &other);
    StrBufDict(StrDict &other);
    StrBufDict &operator=(const StrBufDict &other);
    StrBufDict &operator=(StrDict &other);

    StrPtr *VGetVar(const StrPtr &var) override;
    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using StrDict::VSetVar;
    void VRemoveVar(const StrPtr &var) override;
    int VGetVarX(int i, StrRef &var, StrRef &val) override;
    void VClear() override;
    int VGetCount() override { return tabLength; }

    // The first value whose name begins with the given text.
    StrPtr *GetVarN(const StrPtr &var);
    // The first pair of that name, appended (with an empty value) when there is none.
    StrBufPair *KeepOne(const StrPtr &var);

private:
    int Find(const StrPtr &var) const;
    // Readers may race to the first lookup; one builds, the others wait for it.
    void BuildIndex() const;
    StrBufPair *NextPair();

    std::vector<StrBufPair *> pairs; // every pair ever made; the first tabLength are in use
    int tabLength = 0;
    StrDictPool<StrBufPair> pool;
    mutable StrDictIndex index;
    mutable std::atomic<bool> indexed{false};
};
