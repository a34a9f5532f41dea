// AltDispatcher: inserting dispatch rows into a trie and looking names up once it is trimmed.
#include "rpc/altdispatcher.h"

void AltDispatcher::Add(const RpcDispatch *table)
{
    for (const RpcDispatch *row = table; row->opName; ++row)
        trie.insert(row->opName, const_cast<RpcDispatch *>(row));
}

void AltDispatcher::Final()
{
    trie.Trim();
    final = true;
}

const RpcDispatch *AltDispatcher::Find(const char *name) const
{
    return static_cast<const RpcDispatch *>(final ? trie.trimsearch(name) : trie.search(name));
}
