// RpcSendBuffer: appending variables to an outgoing body in wire layout. Leans on StrBuf and the
// variable trace.
#include "rpc/rpcsendbuffer.h"

#include "rpc/rpcbuffertrace.h"
#include "rpc/rpcrecvbuffer.h"
#include "support/zvdebug.h"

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

namespace {

// The variable's wire bytes when name and value still lie in place in a received body: the
// name, its NUL, the length, the value and its NUL, one after another. Null otherwise.
const char *Encoded(const StrRef &var, const StrRef &value)
{
    const char *name = var.Text();
    const char *field = name + var.Length() + 1;
    if (value.Text() != field + 4 || name[var.Length()] || value.Text()[value.Length()])
        return nullptr;
    const auto *l = reinterpret_cast<const unsigned char *>(field);
    unsigned length = l[0] | l[1] << 8 | l[2] << 16 | static_cast<unsigned>(l[3]) << 24;
    return length == static_cast<unsigned>(value.Length()) ? name : nullptr;
}

} // namespace

void RpcSendBuffer::CopyVars(RpcRecvBuffer *recv)
{
    // A reply echoes most of what it answers: variables still in the received body go over as
    // the bytes they came in, a run of neighbours in one piece. Traced ones go one by one.
    bool tracing = zvdebug.Level(DT_RPC) >= 3;
    const char *run = nullptr, *runEnd = nullptr;
    auto flush = [&] {
        if (run) {
            if (valueStart)
                EndVar();
            KeepRoom();
            buffer.Append(run, static_cast<unsigned>(runEnd - run));
        }
        run = runEnd = nullptr;
    };
    StrRef var, value;
    for (int i = 0; recv->GetVar(i, var, value); ++i) {
        if (var == "data" || var == "func")
            continue;
        const char *at = tracing ? nullptr : Encoded(var, value);
        if (!at) {
            flush();
            SetVar(var, value);
            continue;
        }
        if (at != runEnd)
            flush();
        if (!run)
            run = at;
        runEnd = value.Text() + value.Length() + 1;
    }
    flush();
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
