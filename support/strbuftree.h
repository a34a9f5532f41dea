// StrBufTree: a dictionary over a balanced tree in byte order of the names, several values per
// name; StrBufTreeIdx also remembers the order of setting. Leans on StrDict and VVarTree.
#pragma once

#include "support/strdict.h"
#include "support/vvartree.h"

#include <vector>

class VarTreeNode;

// One name of a StrBufTree with every value set under it.
struct StrBufTreeItem
{
    // The key compared: the own key when stored, the caller's text when probing.
    const StrPtr *name = &key;
    StrBuf key;
    std::vector<StrBuf *> values; // owned

    StrBufTreeItem() = default;
    StrBufTreeItem(const StrBufTreeItem &) = delete;
    StrBufTreeItem &operator=(const StrBufTreeItem &) = delete;
};

// The tree of a StrBufTree: items ordered by the bytes of their keys.
class StrArrVTree : public VVarTree
{
public:
    ~StrArrVTree() override { Clear(); }

    int Compare(const void *a, const void *b) const override;
    void *Copy(const void *item) const override;
    void Delete(void *item) const override;
    void Dump(void *item, StrBuf &buf) const override;
    using VVarTree::Dump;

    StrBufTreeItem *GetItem(const StrPtr &key) const;
    // Finds or adds; null (with the reason in e) when the item cannot be added.
    StrBufTreeItem *PutItem(const StrPtr &key, Error *e);
    void RemoveItem(const StrPtr &key);
};

class StrBufTree : public StrDict
{
public:
    StrBufTree() = default;
    StrBufTree(const StrBufTree &other);
    StrBufTree(StrDict &other);
    StrBufTree &operator=(const StrBufTree &other);
    StrBufTree &operator=(StrDict &other);

    StrDictIterator *GetIterator() override;
    StrPtr *VGetVar(const StrPtr &var) override;
    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using StrDict::VSetVar;
    void VRemoveVar(const StrPtr &var) override;
    int VGetVarX(int i, StrRef &var, StrRef &val) override;
    void VClear() override;
    int VGetCount() override { return tree.Count(); }

protected:
    // Adds the value under the name; the item it went to, or null when it could not be added.
    StrBufTreeItem *AddValue(const StrPtr &var, const StrPtr &val);

    StrArrVTree tree;

private:
    // VGetVarX walks forward from its last position rather than from the first name.
    VarTreeNode *lastNode = nullptr;
    int lastPos = -1;
};

// Walks every value of a StrBufTree, grouped by name in key order.
class StrTreeIterator : public StrDictIterator
{
public:
    explicit StrTreeIterator(StrArrVTree *t) : tree(t) {}
    int Get(StrRef &var, StrRef &val) override;
    void Next() override;
    void Reset() override;

private:
    StrArrVTree *tree;
    VarTreeNode *node = nullptr;
    int pos = 0;
};

class StrBufTreeIdx : public StrBufTree
{
public:
    StrBufTreeIdx() = default;
    StrBufTreeIdx(const StrBufTreeIdx &) = delete;
    StrBufTreeIdx &operator=(const StrBufTreeIdx &) = delete;

    StrDictIterator *GetIterator() override;
    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using StrDict::VSetVar;
    void VRemoveVar(const StrPtr &var) override;
    int VGetVarX(int i, StrRef &var, StrRef &val) override;
    void VClear() override;
    int VGetCount() override { return static_cast<int>(settings.size()); }

private:
    struct Setting
    {
        StrBufTreeItem *item;
        StrBuf *value;
    };
    std::vector<Setting> settings; // in call order
};
