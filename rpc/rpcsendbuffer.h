// RpcSendBuffer: the body of the next outgoing RPC message, built one variable at a time in place
// (name, NUL, 4-byte little-endian length, value, NUL). Leans on StrBuf.
#pragma once

#include "support/strbuf.h"

class RpcRecvBuffer;

class RpcSendBuffer
{
public:
    // Opens a variable and returns the body, to which the caller appends the value bytes.
    StrBuf *MakeVar(const StrPtr &var);
    // Writes the open variable's length and its closing NUL.
    void EndVar();

    void SetVar(const StrPtr &var, const StrPtr &value);
    void SetVar(const char *var, const StrPtr &value) { SetVar(StrRef(var), value); }

    // Every named variable of a received message but "data" and "func".
    void CopyVars(RpcRecvBuffer *recv);

    // The body as it will be sent: an open variable is ended first.
    StrBuf *GetBuffer()
    {
        if (valueStart)
            EndVar();
        return &buffer;
    }
    int GetBufferLength() const { return buffer.Length(); }

    // Empties the body for the next message, keeping its storage; Reset also frees it.
    void Clear()
    {
        buffer.Clear();
        valueStart = 0;
    }
    void Reset()
    {
        StrBuf().Swap(buffer);
        valueStart = 0;
    }

    // Replaces the body by encoded variables taken whole from elsewhere.
    void SetBytes(const StrPtr &bytes)
    {
        buffer.Set(bytes);
        valueStart = 0;
    }

private:
    StrBuf buffer;
    int nameStart = 0;
    int valueStart = 0; // 0 while no variable is open
};
