// RpcDispatcher: the dispatch tables of one service, newest first, and the look-up of a function
// name's row, optionally through a trie over the older tables. Leans on VarArray and AltDispatcher.
#pragma once

#include "rpc/rpcdispatch.h"
#include "support/vararray.h"

#include <atomic>

class AltDispatcher;

class RpcDispatcher
{
public:
    RpcDispatcher() = default;
    ~RpcDispatcher();

    RpcDispatcher(const RpcDispatcher &) = delete;
    RpcDispatcher &operator=(const RpcDispatcher &) = delete;

    void Add(const RpcDispatch *table);
    const RpcDispatch *Find(const char *name) const;

    // Builds the trie over every table so far; returns the index of the newest of them.
    int AddAltDispatcher();
    void ClearAltDispatcher();

private:
    const RpcDispatch *Search(const char *name) const;

    VarArray tables;
    AltDispatcher *alt = nullptr;
    int altIndex = -1;
    // Connections of one service may dispatch on several threads at once.
    mutable std::atomic<const RpcDispatch *> last{nullptr};
};
