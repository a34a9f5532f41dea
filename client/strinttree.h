// StrIntTree and StrIntsTree: balanced trees keyed by text, holding one int or a list of 64-bit
// offsets per key. The first follows the process-wide case mode, the second never folds case.
// Leans on VVarTree.
#pragma once

#include <vector>

#include "support/strbuf.h"
#include "support/vvartree.h"

class Error;

struct StrIntNode
{
    StrBuf *key = nullptr; // owned
    int value = 0;
};

class StrIntTree : public VVarTree
{
public:
    ~StrIntTree() override { Clear(); }

    int Compare(const void *a, const void *b) const override;
    void *Copy(const void *item) const override;
    void Delete(void *item) const override;
    void Dump(void *item, StrBuf &buf) const override;
    using VVarTree::Dump;

    // Adds or replaces the key's value; null (with the reason in e) when the tree refuses.
    StrIntNode *Put(const char *key, int value, Error *e);
    StrIntNode *Get(const char *key) const;
};

struct StrIntsNode
{
    std::vector<long long> offsets;
    StrBuf key;
    unsigned size = 0; // of what belongs at each offset

    // Room for four offsets first, then three halves of what is needed.
    void Append(long long offset);
};

class StrIntsTree : public VVarTree
{
public:
    ~StrIntsTree() override { Clear(); }

    int Compare(const void *a, const void *b) const override;
    void *Copy(const void *item) const override;
    void *CopyOver(void *stored, const void *item) const override;
    void Delete(void *item) const override;
    void Dump(void *item, StrBuf &buf) const override;
    using VVarTree::Dump;

    StrIntsNode *Get(const char *key) const;
    StrIntsNode *Put(const char *key, Error *e);
};
