// AltDispatcher: a trie from function name to dispatch row over several tables, built once and
// trimmed, for services with many functions. Leans on Tnode.
#pragma once

#include "rpc/rpcdispatch.h"
#include "support/tnode.h"

class AltDispatcher
{
public:
    // Inserts every row by name; a later row of the same name replaces an earlier one.
    void Add(const RpcDispatch *table);
    void Final();
    const RpcDispatch *Find(const char *name) const;
    bool IsFinal() const { return final; }

private:
    Tnode trie;
    bool final = false;
};
