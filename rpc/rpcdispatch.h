// RpcDispatch: one row of a dispatch table, a function name and its handler. A table is an array
// of rows in read-only data ending with a row whose name is null.
#pragma once

class Error;
class Rpc;

struct RpcDispatch
{
    const char *opName;
    void (*function)(Rpc *rpc, Error *e);
};
