// StrIntTree and StrIntsTree.
#include "client/strinttree.h"

#include <cstring>

namespace {

const StrIntNode *IntNode(const void *item)
{
    return static_cast<const StrIntNode *>(item);
}

const StrIntsNode *IntsNode(const void *item)
{
    return static_cast<const StrIntsNode *>(item);
}

} // namespace

int StrIntTree::Compare(const void *a, const void *b) const
{
    // Compares the texts, not the pointers, so a probe with a key of its own finds the stored
    // node.
    return IntNode(a)->key->SCompare(*IntNode(b)->key);
}

void *StrIntTree::Copy(const void *item) const
{
    // The copy gets its own StrBuf, since the probe built in Put points at a local that is gone
    // once Put returns.
    auto *copy = new StrIntNode;
    copy->key = new StrBuf(*IntNode(item)->key);
    copy->value = IntNode(item)->value;
    return copy;
}

void StrIntTree::Delete(void *item) const
{
    auto *node = static_cast<StrIntNode *>(item);
    // StrIntNode has no destructor that frees the key, so it must be deleted before the node.
    delete node->key;
    delete node;
}

void StrIntTree::Dump(void *item, StrBuf &buf) const
{
    buf << *IntNode(item)->key << " " << IntNode(item)->value;
}

StrIntNode *StrIntTree::Put(const char *key, int value, Error *e)
{
    StrBuf text(key);
    StrIntNode probe{&text, value};
    return static_cast<StrIntNode *>(VVarTree::Put(&probe, e, PutAddOrReplace));
}

StrIntNode *StrIntTree::Get(const char *key) const
{
    StrBuf text(key);
    StrIntNode probe{&text, 0};
    return static_cast<StrIntNode *>(VVarTree::Get(&probe));
}

void StrIntsNode::Append(long long offset)
{
    // Capacity grows to 4, then (4 + 1) * 3 / 2 = 7, then (7 + 1) * 3 / 2 = 12.
    if (offsets.size() == offsets.capacity())
        offsets.reserve(offsets.empty() ? 4 : (offsets.size() + 1) * 3 / 2);
    offsets.push_back(offset);
}

// Bytes decide over the shared length, and on a tie the shorter key comes first: "ab" sorts before
// "abc".
int StrIntsTree::Compare(const void *a, const void *b) const
{
    const StrBuf &x = IntsNode(a)->key;
    const StrBuf &y = IntsNode(b)->key;
    int n = x.Length() < y.Length() ? x.Length() : y.Length();
    if (int c = std::memcmp(x.Text(), y.Text(), static_cast<size_t>(n)))
        return c;
    return x.Length() - y.Length();
}

void *StrIntsTree::Copy(const void *item) const
{
    auto *copy = new StrIntsNode;
    // size is set here because CopyOver does not touch it.
    copy->size = IntsNode(item)->size;
    return CopyOver(copy, item);
}

void *StrIntsTree::CopyOver(void *stored, const void *item) const
{
    auto *to = static_cast<StrIntsNode *>(stored);
    const StrIntsNode *from = IntsNode(item);
    to->key.Set(from->key);
    // Offsets are added to those already stored, not put in their place: 10, 20 followed by an
    // item with 30 gives 10, 20, 30.
    for (long long offset : from->offsets)
        to->Append(offset);
    return to;
}

void StrIntsTree::Delete(void *item) const
{
    delete static_cast<StrIntsNode *>(item);
}

void StrIntsTree::Dump(void *item, StrBuf &buf) const
{
    // Prints how many offsets there are, not their values.
    buf << IntsNode(item)->key << " " << static_cast<int>(IntsNode(item)->offsets.size());
}

StrIntsNode *StrIntsTree::Get(const char *key) const
{
    StrIntsNode probe;
    probe.key.Set(key);
    return static_cast<StrIntsNode *>(VVarTree::Get(&probe));
}

StrIntsNode *StrIntsTree::Put(const char *key, Error *e)
{
    // The probe carries no offsets and a size of 0; callers add offsets through the node returned.
    StrIntsNode probe;
    probe.key.Set(key);
    return static_cast<StrIntsNode *>(VVarTree::Put(&probe, e, PutAddOrReplace));
}
