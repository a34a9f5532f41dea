// StrBufDict: a dictionary owning copies of its names and values, in the order they were set.
// Setting always appends (remove a name first to replace it); pairs keep their storage across
// VClear. Leans on StrDict.
#pragma once

#include "support/strdict.h"
#include "support/strdictindex.h"
#include "support/strdictpool.h"

#include <atomic>
#include <memory>
#include <vector>

struct StrBufPair
{
    StrBuf var;
    StrBuf value;
};

// The pair pointers by position: the first 1024 in one array, the rest in chunks of 1024, so
// that a large fill never reallocates (and frees) a large array as it grows.
class StrBufPairSlots
{
public:
    StrBufPair *&operator[](int i)
    {
        return i < Chunk ? first[i] : chunks[i / Chunk - 1][i % Chunk];
    }
    StrBufPair *operator[](int i) const
    {
        return i < Chunk ? first[i] : chunks[i / Chunk - 1][i % Chunk];
    }
    int size() const { return count; }
    void push_back(StrBufPair *p)
    {
        if (count < Chunk) {
            first.push_back(p);
        } else {
            if (count % Chunk == 0)
                chunks.push_back(std::make_unique<StrBufPair *[]>(Chunk));
            chunks.back()[count % Chunk] = p;
        }
        ++count;
    }

private:
    static constexpr int Chunk = 1024;
    std::vector<StrBufPair *> first;
    std::vector<std::unique_ptr<StrBufPair *[]>> chunks;
    int count = 0;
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

    StrBufPairSlots pairs; // every pair ever made; the first tabLength are in use
    int tabLength = 0;
    StrDictPool<StrBufPair> pool;
    mutable StrDictIndex index;
    mutable std::atomic<bool> indexed{false};
};
