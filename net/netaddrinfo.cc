// NetAddrInfo: getaddrinfo with empty host or service passed as absent.
#include "net/netaddrinfo.h"

#include "msgs/msgrpc.h"
#include "support/error.h"

// Resolves a host and service into an address list that the object owns. GetInfo frees the
// previous list before each lookup, so pointers from Begin() last only until the next call or the
// destructor.
NetAddrInfo::NetAddrInfo(const StrPtr &h, const StrPtr &s) : host(h), service(s)
{
    hints.ai_socktype = SOCK_STREAM;
}

NetAddrInfo::~NetAddrInfo()
{
    Free();
}

void NetAddrInfo::Free()
{
    if (result)
        freeaddrinfo(result);
    result = nullptr;
}

bool NetAddrInfo::GetInfo(Error *e)
{
    Free();
    lastError = getaddrinfo(host.Length() ? host.Text() : nullptr,
                            service.Length() ? service.Text() : nullptr, &hints, &result);
    if (lastError) {
        // A failed getaddrinfo need not leave a usable pointer; null keeps Free from releasing it.
        result = nullptr;
        e->Set(MsgRpc::NameResolve) << gai_strerror(lastError);
        return false;
    }
    return true;
}
