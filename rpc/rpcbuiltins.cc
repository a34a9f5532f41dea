// The built-in RPC handlers. Leans on Rpc for the connection state they change.
#include "rpc/rpcbuiltins.h"

#include "rpc/rpc.h"

#include <cstdio>

namespace {

// Order matters: the peer's later messages arrive compressed, while "compress2" must itself leave
// plain, because the peer starts decompressing only on handling it.
void RpcCompress1(Rpc *rpc, Error *e)
{
    rpc->GotRecvCompressed(e);
    rpc->InvokeOne("compress2");
    rpc->GotSendCompressed(e);
}

void RpcCompress2(Rpc *rpc, Error *e)
{
    rpc->GotRecvCompressed(e);
}

void RpcEcho(Rpc *rpc, Error *)
{
    StrPtr *arg = rpc->GetVar("arg");
    std::fwrite(arg ? arg->Text() : "", 1, arg ? static_cast<size_t>(arg->Length()) : 0, stdout);
    std::fputc('\n', stdout);
}

// Echoing every variable returns "fseq" and "rseq" unchanged, which the sender subtracts in
// GotFlushed.
void RpcFlush1(Rpc *rpc, Error *)
{
    rpc->CopyVars();
    rpc->Invoke("flush2");
}

void RpcFlush2(Rpc *rpc, Error *)
{
    rpc->GotFlushed();
}

// "server2" wins over "server"; with neither, the stored level stays.
void RpcProtocol(Rpc *rpc, Error *)
{
    StrPtr *level = rpc->GetVar("server2");
    if (!level)
        level = rpc->GetVar("server");
    if (level)
        rpc->SetServerProtocol(level->Atoi());
}

void RpcRelease(Rpc *rpc, Error *)
{
    rpc->EndDispatch();
}

} // namespace

// The null row ends the table for loops such as AltDispatcher::Add.
const RpcDispatch rpcServices[] = {
    {"compress1", RpcCompress1}, {"compress2", RpcCompress2}, {"echo", RpcEcho},
    {"flush1", RpcFlush1},       {"flush2", RpcFlush2},       {"protocol", RpcProtocol},
    {"release", RpcRelease},     {"release2", RpcRelease},    {nullptr, nullptr},
};
