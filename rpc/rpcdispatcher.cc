// RpcDispatcher: tables searched from the newest to the oldest, the trie standing in for the
// tables it covers, and the last row found remembered. Leans on AltDispatcher.
#include "rpc/rpcdispatcher.h"

#include "rpc/altdispatcher.h"

#include <cstring>

RpcDispatcher::~RpcDispatcher()
{
    delete alt;
}

void RpcDispatcher::Add(const RpcDispatch *table)
{
    *tables.New() = const_cast<RpcDispatch *>(table);
    last = nullptr;
}

const RpcDispatch *RpcDispatcher::Find(const char *name) const
{
    // A server sends one function many times in a row: the row found last is tried first.
    const RpcDispatch *hint = last.load(std::memory_order_relaxed);
    if (hint && !std::strcmp(hint->opName, name))
        return hint;
    const RpcDispatch *found = Search(name);
    if (found)
        last.store(found, std::memory_order_relaxed);
    return found;
}

const RpcDispatch *RpcDispatcher::Search(const char *name) const
{
    for (int i = tables.Count() - 1; i >= 0; --i) {
        if (alt && i == altIndex)
            return alt->Find(name);
        auto *table = static_cast<const RpcDispatch *>(tables.Get(i));
        for (const RpcDispatch *row = table; row->opName; ++row)
            if (!std::strcmp(row->opName, name))
                return row;
    }
    return nullptr;
}

int RpcDispatcher::AddAltDispatcher()
{
    ClearAltDispatcher();
    alt = new AltDispatcher;
    for (int i = 0; i < tables.Count(); ++i)
        alt->Add(static_cast<const RpcDispatch *>(tables.Get(i)));
    alt->Final();
    altIndex = tables.Count() - 1;
    last = nullptr;
    return altIndex;
}

void RpcDispatcher::ClearAltDispatcher()
{
    delete alt;
    alt = nullptr;
    altIndex = -1;
    last = nullptr;
}
