// Tnode: a byte trie for looking up a fixed set of names. Keys are inserted into full 256-entry
// nodes, then Trim shrinks every table to the span in use and only trimsearch may be used.
#pragma once

class Tnode
{
public:
    Tnode();
    ~Tnode();

    Tnode(const Tnode &) = delete;
    Tnode &operator=(const Tnode &) = delete;

    // Untrimmed trie only.
    void insert(const char *key, void *value);
    void *search(const char *key) const;

    void Trim();
    void TrimNode(Tnode *node);

    // Trimmed trie only.
    void *trimsearch(const char *key) const;

    // Bytes held by all trie nodes (each node and 8 bytes per table entry) and nodes in existence.
    static int memuse;
    static int nodes;

private:
    static constexpr int EntryBytes = 8;

    Tnode **table;
    int entries;
    int offset; // byte value of table[0]
    void *value;
};
