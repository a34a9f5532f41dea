// Rpc::Dispatch on a peer's bytes: the first byte picks how much each read of the socket hands
// over; the rest is the stream, dispatched as a client would until it ends or fails, so the
// built-in compression and flush handlers and a nested dispatch all see what a server may send.
// Leans on Rpc, RpcService and RpcTransport over an in-memory transport.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzinput.h"
#include "msgs/msgrpc.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "rpc/rpctransport.h"
#include "stringtransport.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

class StringRpc : public Rpc
{
public:
    using Rpc::Rpc;
    void Attach(NetTransport *t) { transport = new RpcTransport(t); }
};

// Reads every variable and argument of the message being handled.
void ReadAll(Rpc *rpc, Error *)
{
    StrRef var, value;
    for (int i = 0; rpc->GetVar(i, var, value); ++i) {
    }
    for (int i = 0; i < rpc->GetArgc(); ++i)
        (void)rpc->GetArgi(i);
}

void Nest(Rpc *rpc, Error *e)
{
    ReadAll(rpc, e);
    rpc->Dispatch();
}

void Fail(Rpc *, Error *e)
{
    e->Set(MsgRpc::Operat) << "client-Fail";
}

void Swallow(Rpc *, Error *) {}

const RpcDispatch table[] = {
    {"client-Nest", Nest},     {"client-Fail", Fail}, {"funcHandler", ReadAll},
    {"errorHandler", Swallow}, {nullptr, nullptr},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t mode = in.Byte();
    size_t slice = 1 + (mode & 0x7F) * 37;
    RpcService service;
    service.Dispatcher(table);
    StringRpc rpc(&service);
    rpc.Attach(new StringTransport(in.Rest(), slice));
    // A release ends one dispatch; the client then dispatches again, as it does per command.
    for (int round = 0; round < 4 && rpc.Active(); ++round)
        rpc.Dispatch();
    return 0;
}
