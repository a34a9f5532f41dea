// NetEndPoint::Create and the endpoint defaults. Until the child-process transport exists
// here, its prefixes make an endpoint whose every operation fails with NoTransport.
#include "net/netendpoint.h"

#include "msgs/msgrpc.h"
#include "net/netsslendpoint.h"
#include "net/nettcpendpoint.h"
#include "support/error.h"

namespace {

class NetMissingEndPoint : public NetEndPoint
{
public:
    explicit NetMissingEndPoint(Error *e) { Fail(e); }
    StrPtr *GetListenAddress(int) override { return &empty; }
    StrPtr *GetHost() override { return const_cast<StrBuf *>(&ppaddr.Host()); }
    void Listen(Error *e) override { Fail(e); }
    void ListenCheck(Error *e) override { Fail(e); }
    void Unlisten() override {}
    NetTransport *Connect(Error *e) override
    {
        Fail(e);
        return nullptr;
    }
    NetTransport *Accept(KeepAlive *, Error *e) override
    {
        Fail(e);
        return nullptr;
    }
    int IsSingle() override { return 0; }

    void Fail(Error *e)
    {
        if (e)
            e->Set(MsgRpc::NoTransport) << ppaddr.GetPrefix().mName;
    }

private:
    StrBuf empty;
};

} // namespace

void NetEndPoint::GetListenAddress(int form, StrBuf &buf)
{
    StrPtr *a = GetListenAddress(form);
    if (a)
        buf.Set(*a);
    else
        buf.Clear();
}

StrBuf NetEndPoint::GetPrintableHost()
{
    StrPtr *h = GetHost();
    return h ? StrBuf(*h) : StrBuf();
}

NetEndPoint *NetEndPoint::Create(const char *addr, Error *e)
{
    NetPortParser parsed(addr);
    NetEndPoint *ep;
    if (parsed.MustSSL()) {
        ep = new NetSslEndPoint(e);
        ep->SetPortParser(parsed);
        return ep;
    }
    if (parsed.MustRSH() || parsed.MustJSH()) {
        auto *missing = new NetMissingEndPoint(nullptr);
        missing->SetPortParser(parsed);
        missing->Fail(e);
        return missing;
    }
    ep = new NetTcpEndPoint(e);
    ep->SetPortParser(parsed);
    return ep;
}
