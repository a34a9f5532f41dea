// RpcService: the dispatcher with the built-in table, the endpoint, and the protocol variables.
// Leans on NetEndPoint and NetPortParser for everything about addresses.
#include "rpc/rpcservice.h"

#include "msgs/msgrpc.h"
#include "net/netendpoint.h"
#include "net/netportparser.h"
#include "rpc/rpcbuiltins.h"
#include "rpc/rpcdispatcher.h"
#include "support/error.h"

#include <cstring>

// Starts with the built-in table and then gathers further tables, protocol variables and an
// endpoint made from an address text. SetEndpoint has to come before the calls that need the
// endpoint: without one, Listen reports an error, while the plain forwarding calls do nothing or
// return null or 0. The service owns its dispatcher, endpoint and protocol buffer and frees all
// three. GetHost and MakeAddrListenable are static and work on temporary objects, so no existing
// service is changed by them.
RpcService::RpcService() : dispatcher(new RpcDispatcher), protocol(new RpcSendBuffer)
{
    // Added first, so when the tables are walked one by one, a later table's row of the same name
    // wins over a built-in one.
    dispatcher->Add(rpcServices);
}

RpcService::~RpcService()
{
    delete dispatcher;
    delete endPoint;
    delete protocol;
}

void RpcService::Dispatcher(const RpcDispatch *table)
{
    dispatcher->Add(table);
}

void RpcService::AddAltDispatcher()
{
    dispatcher->AddAltDispatcher();
}

void RpcService::SetEndpoint(const char *address, Error *e)
{
    // A pointer got earlier from GetEndpoint is no longer valid after this. The address is kept
    // even when no endpoint could be made from it, so that Listen can name it in its error.
    delete endPoint;
    endPoint = NetEndPoint::Create(address, e);
    endPointAddress.Set(address);
}

void RpcService::SetProtocol(const char *var, const StrRef &value)
{
    protocol->SetVar(var, value);
}

void RpcService::SetProtocolV(const char *text)
{
    const char *eq = std::strchr(text, '=');
    if (!eq) {
        protocol->SetVar(text, StrRef::null);
        return;
    }
    // Later equals signs belong to the value: "a=b=c" gives the name "a" and the value "b=c".
    protocol->SetVar(StrRef(text, static_cast<int>(eq - text)), StrRef(eq + 1));
}

void RpcService::Listen(Error *e)
{
    rpcType = RPC_LISTEN;
    if (endPoint)
        endPoint->Listen(e);
    // An error already in e on entry is not told apart from a failure here, so e should come in
    // empty. After a failure the type is RPC_UNOPENED, not the RPC_CONNECT a new service starts
    // with.
    if (!endPoint || e->Test()) {
        e->Set(MsgRpc::Listen) << endPointAddress;
        rpcType = RPC_UNOPENED;
    }
}

void RpcService::ListenCheck(Error *e)
{
    if (endPoint)
        endPoint->ListenCheck(e);
}

void RpcService::Unlisten()
{
    if (endPoint)
        endPoint->Unlisten();
}

void RpcService::NotifyRestarting()
{
    if (endPoint)
        endPoint->NotifyRestarting();
}

void RpcService::GetExpiration(StrBuf &value)
{
    if (endPoint)
        endPoint->GetExpiration(value);
}

void RpcService::GetMyFingerprint(StrBuf &value)
{
    if (endPoint)
        endPoint->GetMyFingerprint(value);
}

StrPtr *RpcService::GetListenAddress(int form)
{
    return endPoint ? endPoint->GetListenAddress(form) : nullptr;
}

void RpcService::GetListenAddress(int form, StrBuf &value)
{
    if (endPoint)
        endPoint->GetListenAddress(form, value);
}

int RpcService::IsSingle()
{
    return endPoint ? endPoint->IsSingle() : 0;
}

int RpcService::IsSSL()
{
    return endPoint ? endPoint->IsSSL() : 0;
}

void RpcService::GetHost(const StrPtr *port, StrBuf &out, Error *e)
{
    out.Clear();
    NetEndPoint *temp = NetEndPoint::Create(port->Text(), e);
    if (!e->Test())
        out = temp->GetPrintableHost();
    delete temp;
}

bool RpcService::MakeAddrListenable(const StrBuf &address, StrBuf &out, Error *)
{
    NetPortParser parsed(StrRef(address.Text(), address.Length()));
    if (!parsed.Host().Length())
        return false;

    // The trial runs on a temporary service with its own error, because failing to listen is an
    // expected answer here and not the caller's error.
    Error check;
    RpcService temp;
    temp.SetEndpoint(address.Text(), &check);
    if (!check.Test())
        temp.ListenCheck(&check);
    if (!check.Test())
        return false;

    const char *host = std::strstr(address.Text(), parsed.Host().Text());
    out.Clear();
    // When the host's text does not occur word for word in the address, the address is handed back
    // whole and the answer is still true.
    if (!host) {
        out.Set(&address);
        return true;
    }
    // With "myhost" as the host of "tcp:myhost:1666", the part before it is "tcp:" and the part
    // after it ":1666", which gives "tcp::1666".
    out.Append(address.Text(), static_cast<unsigned>(host - address.Text()));
    out.Append(host + parsed.Host().Length());
    return true;
}

StrBuf RpcService::GetMyQualifiedZVPort(StrBuf &candidate, Error &e) const
{
    if (!endPoint) {
        e.Set(MsgRpc::BadZVPort) << "no endpoint";
        return StrBuf();
    }
    return endPoint->GetPortParser().GetQualifiedZVPort(candidate, e);
}
