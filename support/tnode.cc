// Tnode: insertion and look-up in the full trie, trimming to spans, and the trimmed look-up.
// Key bytes index the tables as unsigned values, so any byte but NUL may appear in a key.
#include "support/tnode.h"

#include <cstddef>
#include <vector>

int Tnode::memuse = 0;
int Tnode::nodes = 0;

Tnode::Tnode() : table(new Tnode *[256]()), entries(256), offset(0), value(nullptr)
{
    memuse += static_cast<int>(sizeof(Tnode)) + EntryBytes * entries;
    ++nodes;
}

Tnode::~Tnode()
{
    for (int i = 0; i < entries; ++i)
        delete table[i];
    delete[] table;
    memuse -= static_cast<int>(sizeof(Tnode)) + EntryBytes * entries;
    --nodes;
}

void Tnode::insert(const char *key, void *val)
{
    Tnode *n = this;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
        Tnode *&child = n->table[*p];
        if (!child)
            child = new Tnode;
        n = child;
    }
    n->value = val;
}

void *Tnode::search(const char *key) const
{
    const Tnode *n = this;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
        n = n->table[*p];
        if (!n)
            return nullptr;
    }
    return n->value;
}

void Tnode::TrimNode(Tnode *node)
{
    int first = 0;
    while (first < node->entries && !node->table[first])
        ++first;
    int last = node->entries - 1;
    while (last >= first && !node->table[last])
        --last;

    int span = first <= last ? last - first + 1 : 0;
    Tnode **trimmed = nullptr;
    if (span) {
        trimmed = new Tnode *[span];
        for (int i = 0; i < span; ++i)
            trimmed[i] = node->table[first + i];
        memuse += EntryBytes * span;
    }
    delete[] node->table;
    memuse -= EntryBytes * node->entries;

    node->table = trimmed;
    node->offset = span ? node->offset + first : 0;
    node->entries = span;
}

void Tnode::Trim()
{
    std::vector<Tnode *> queue{this};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        Tnode *n = queue[i];
        TrimNode(n);
        for (int j = 0; j < n->entries; ++j)
            if (n->table[j])
                queue.push_back(n->table[j]);
    }
}

void *Tnode::trimsearch(const char *key) const
{
    const Tnode *n = this;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
        int i = *p - n->offset;
        if (i < 0 || i >= n->entries)
            return nullptr;
        n = n->table[i];
        if (!n)
            return nullptr;
    }
    return n->value;
}
