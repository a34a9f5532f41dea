// RpcRecvBuffer: the last received RPC message body and its variables taken apart in place: named
// variables in a StrPtrDict, positional arguments in a StrPtrArray, both pointing into the body.
#pragma once

#include "support/strbuf.h"
#include "support/strptrarray.h"
#include "support/strptrdict.h"

class Error;

class RpcRecvBuffer
{
public:
    RpcRecvBuffer() = default;
    RpcRecvBuffer(const RpcRecvBuffer &) = delete;
    RpcRecvBuffer &operator=(const RpcRecvBuffer &) = delete;

    // The body, for the transport to fill.
    StrBuf *GetBuffer() { return &buffer; }

    // Splits the body; a malformed body leaves MsgRpc::NotZV and keeps what parsed before it.
    void Parse(Error *e);

    StrPtr *GetVar(const StrPtr &var) { return vars.VGetVar(var); }
    StrPtr *GetVar(const char *var) { return vars.VGetVar(StrRef(var)); }
    int GetVar(int i, StrRef &var, StrRef &value) { return vars.VGetVarX(i, var, value); }
    int GetVarCount() { return vars.VGetCount(); }
    void RemoveVar(const StrPtr &var) { vars.VRemoveVar(var); }

    int GetArgc() const { return args.Count(); }
    const StrRef *GetArgv(int i) const { return args.Get(i); }

    StrPtrDict *GetDict() { return &vars; }

    // The first variable of that name in a body not taken apart, checked as Parse checks it;
    // false when there is none or the body is malformed before it.
    static bool FindVar(const StrPtr &body, const StrPtr &name, StrRef &value);

    // Forgets the variables and the body.
    void Clear()
    {
        args.Clear();
        vars.VClear();
        buffer.Clear();
    }

private:
    StrBuf buffer;
    StrPtrDict vars;
    StrPtrArray args;
};
