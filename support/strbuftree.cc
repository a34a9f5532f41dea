// StrBufTree and StrBufTreeIdx: the tree's item handling, the positional and iterated walks,
// and the setting-order index.
#include "support/strbuftree.h"

#include "support/error.h"

#include <algorithm>

int StrArrVTree::Compare(const void *a, const void *b) const
{
    return std::strcmp(static_cast<const StrBufTreeItem *>(a)->name->Text(),
                       static_cast<const StrBufTreeItem *>(b)->name->Text());
}

void *StrArrVTree::Copy(const void *item) const
{
    const auto *from = static_cast<const StrBufTreeItem *>(item);
    auto *copy = new StrBufTreeItem;
    copy->key.Set(from->name);
    copy->values = from->values;
    return copy;
}

void StrArrVTree::Delete(void *item) const
{
    auto *it = static_cast<StrBufTreeItem *>(item);
    for (StrBuf *v : it->values)
        delete v;
    delete it;
}

void StrArrVTree::Dump(void *item, StrBuf &buf) const
{
    buf.Set(static_cast<StrBufTreeItem *>(item)->key);
}

StrBufTreeItem *StrArrVTree::GetItem(const StrPtr &key) const
{
    StrBufTreeItem probe;
    probe.name = &key;
    return static_cast<StrBufTreeItem *>(Get(&probe));
}

StrBufTreeItem *StrArrVTree::PutItem(const StrPtr &key, Error *e)
{
    if (StrBufTreeItem *found = GetItem(key))
        return found;
    StrBufTreeItem probe;
    probe.name = &key;
    return static_cast<StrBufTreeItem *>(Put(&probe, e, PutAddOrReplace));
}

void StrArrVTree::RemoveItem(const StrPtr &key)
{
    StrBufTreeItem probe;
    probe.name = &key;
    Remove(&probe);
}

StrBufTree::StrBufTree(const StrBufTree &other) : StrDict()
{
    CopyVars(const_cast<StrBufTree &>(other));
}

StrBufTree::StrBufTree(StrDict &other)
{
    CopyVars(other);
}

StrBufTree &StrBufTree::operator=(const StrBufTree &other)
{
    CopyVars(const_cast<StrBufTree &>(other));
    return *this;
}

StrBufTree &StrBufTree::operator=(StrDict &other)
{
    CopyVars(other);
    return *this;
}

StrDictIterator *StrBufTree::GetIterator()
{
    if (!iterator)
        iterator = new StrTreeIterator(&tree);
    iterator->Reset();
    return iterator;
}

StrPtr *StrBufTree::VGetVar(const StrPtr &var)
{
    StrBufTreeItem *item = tree.GetItem(var);
    return item && !item->values.empty() ? item->values.front() : nullptr;
}

StrBufTreeItem *StrBufTree::AddValue(const StrPtr &var, const StrPtr &val)
{
    Error e;
    StrBufTreeItem *item = tree.PutItem(var, &e);
    if (!item)
        return nullptr;
    lastNode = nullptr;
    // An empty value takes no storage.
    auto *value = new StrBuf;
    if (val.Length())
        value->Set(&val);
    item->values.push_back(value);
    return item;
}

void StrBufTree::VSetVar(const StrPtr &var, const StrPtr &val)
{
    AddValue(var, val);
}

void StrBufTree::VRemoveVar(const StrPtr &var)
{
    lastNode = nullptr;
    tree.RemoveItem(var);
}

int StrBufTree::VGetVarX(int i, StrRef &var, StrRef &val)
{
    if (i < 0 || i >= tree.Count())
        return 0;
    VarTreeNode *node;
    int pos;
    if (lastNode && i >= lastPos) {
        node = lastNode;
        pos = lastPos;
    } else {
        node = tree.FirstNode();
        pos = 0;
    }
    for (; node && pos < i; ++pos)
        node = node->Next();
    if (!node)
        return 0;
    lastNode = node;
    lastPos = pos;
    auto *item = static_cast<StrBufTreeItem *>(node->Item());
    var = item->key;
    if (item->values.empty())
        val = StrRef::null;
    else
        val = *item->values.front();
    return 1;
}

void StrBufTree::VClear()
{
    lastNode = nullptr;
    tree.Clear();
}

int StrTreeIterator::Get(StrRef &var, StrRef &val)
{
    if (!node)
        return 0;
    auto *item = static_cast<StrBufTreeItem *>(node->Item());
    if (pos >= static_cast<int>(item->values.size()))
        return 0;
    var = item->key;
    val = *item->values[static_cast<std::size_t>(pos)];
    return 1;
}

void StrTreeIterator::Next()
{
    if (!node)
        return;
    auto *item = static_cast<StrBufTreeItem *>(node->Item());
    if (++pos < static_cast<int>(item->values.size()))
        return;
    node = node->Next();
    pos = 0;
}

void StrTreeIterator::Reset()
{
    node = tree->FirstNode();
    pos = 0;
}

StrDictIterator *StrBufTreeIdx::GetIterator()
{
    return StrDict::GetIterator();
}

void StrBufTreeIdx::VSetVar(const StrPtr &var, const StrPtr &val)
{
    if (StrBufTreeItem *item = AddValue(var, val))
        settings.push_back(Setting{item, item->values.back()});
}

void StrBufTreeIdx::VRemoveVar(const StrPtr &var)
{
    StrBufTreeItem *item = tree.GetItem(var);
    if (!item)
        return;
    // The records of exactly the item the tree removes: its own comparison, not the case mode,
    // decides, so no record outlives its item and no other name loses its records.
    settings.erase(std::remove_if(settings.begin(), settings.end(),
                                  [item](const Setting &s) { return s.item == item; }),
                   settings.end());
    StrBufTree::VRemoveVar(var);
}

int StrBufTreeIdx::VGetVarX(int i, StrRef &var, StrRef &val)
{
    if (i < 0 || i >= static_cast<int>(settings.size()))
        return 0;
    const Setting &s = settings[static_cast<std::size_t>(i)];
    var = s.item->key;
    val = *s.value;
    return 1;
}

void StrBufTreeIdx::VClear()
{
    settings.clear();
    StrBufTree::VClear();
}
