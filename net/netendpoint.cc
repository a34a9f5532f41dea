// NetEndPoint::Create and the endpoint defaults: TLS, child-process or TCP endpoint by the
// port's prefix.
#include "net/netendpoint.h"

#include "net/netsslendpoint.h"
#include "net/netstdioendpoint.h"
#include "net/nettcpendpoint.h"
#include "support/error.h"

// Builds the endpoint that a port text asks for, and gives the base defaults that copy an address
// or host out of a concrete endpoint, where a null pointer becomes an empty text.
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
    if (parsed.MustSSL())
        ep = new NetSslEndPoint(e);
    else if (parsed.MustRSH() || parsed.MustJSH())
        ep = new NetStdioEndPoint(parsed.MustJSH(), e);
    else
        ep = new NetTcpEndPoint(e);
    // The port is stored only after construction, so the endpoint constructors cannot read it from
    // ppaddr.
    ep->SetPortParser(parsed);
    return ep;
}
