// RpcSendBuffer: the body of the next outgoing RPC message, built one variable at a time in place
// (name, NUL, 4-byte little-endian length, value, NUL), with room kept in front for the message
// header so that a whole message goes to the transport in one piece. Leans on StrBuf.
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
    const StrPtr *GetBuffer();
    int GetBufferLength() const { return buffer.Length() ? buffer.Length() - HeaderRoom : 0; }
    unsigned Capacity() const { return buffer.BufSize(); }

    // The header written into the room before the body, and the whole message.
    StrRef Framed(void (*makeHeader)(unsigned length, unsigned char *header));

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
    void SetBytes(const StrPtr &bytes);

private:
    static constexpr int HeaderRoom = 5;
    void KeepRoom()
    {
        if (!buffer.Length())
            buffer.AppendRoom(HeaderRoom);
    }

    StrBuf buffer; // the header room, then the body
    StrRef body;
    int nameStart = 0;
    int valueStart = 0; // 0 while no variable is open
};
