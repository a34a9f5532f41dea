// RpcSendBuffer: appending variables to an outgoing body in wire layout. Leans on StrBuf and the
// variable trace.
#include "rpc/rpcsendbuffer.h"

#include "rpc/rpcbuffertrace.h"
#include "rpc/rpcrecvbuffer.h"

StrBuf *RpcSendBuffer::MakeVar(const StrPtr &var)
{
    if (valueStart)
        EndVar();
    KeepRoom();
    nameStart = buffer.Length();
    buffer.Append(&var);
    char *head = buffer.AppendRoom(5);
    head[0] = 0;
    valueStart = buffer.Length();
    return &buffer;
}

void RpcSendBuffer::EndVar()
{
    int length = buffer.Length() - valueStart;
    unsigned char *field = buffer.UText() + valueStart - 4;
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<unsigned char>(static_cast<unsigned>(length) >> (8 * i));
    buffer.Extend('\0');
    buffer.NulTerminate();
    RpcTraceVar("RpcSendBuffer", StrRef(buffer.Text() + nameStart, valueStart - 5 - nameStart),
                StrRef(buffer.Text() + valueStart, length));
    valueStart = 0;
}

void RpcSendBuffer::SetVar(const StrPtr &var, const StrPtr &value)
{
    MakeVar(var)->Append(&value);
    EndVar();
}

void RpcSendBuffer::CopyVars(RpcRecvBuffer *recv)
{
    StrRef var, value;
    for (int i = 0; recv->GetVar(i, var, value); ++i) {
        if (var == "data" || var == "func")
            continue;
        SetVar(var, value);
    }
}

const StrPtr *RpcSendBuffer::GetBuffer()
{
    if (valueStart)
        EndVar();
    int length = GetBufferLength();
    body.Set(length ? buffer.Text() + HeaderRoom : "", length);
    return &body;
}

StrRef RpcSendBuffer::Framed(void (*makeHeader)(unsigned length, unsigned char *header))
{
    if (valueStart)
        EndVar();
    KeepRoom();
    makeHeader(static_cast<unsigned>(GetBufferLength()), buffer.UText());
    return StrRef(buffer.Text(), buffer.Length());
}

void RpcSendBuffer::SetBytes(const StrPtr &bytes)
{
    buffer.Clear();
    valueStart = 0;
    if (bytes.Length()) {
        KeepRoom();
        buffer.Append(&bytes);
    }
}
