// RpcDispatcher: tables searched from the newest to the oldest, the trie standing in for the
// tables it covers. Leans on AltDispatcher.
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
}

const RpcDispatch *RpcDispatcher::Find(const char *name) const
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
    return altIndex;
}

void RpcDispatcher::ClearAltDispatcher()
{
    delete alt;
    alt = nullptr;
    altIndex = -1;
}
