// NetSslEndPoint: connect and accept hand out TLS transports; listen reads and checks the
// credentials first; restart notices make the next accepted connection read them again.
#include "net/netsslendpoint.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "msgs/msgrpc.h"
#include "net/netsslcredentials.h"
#include "net/netssltrace.h"
#include "net/netssltransport.h"
#include "net/netutils.h"
#include "support/error.h"

using netssl::Traced;

// The endpoint owns the credentials. Transports from Accept hold the same pointer without owning
// it, so they must not use it after this point.
NetSslEndPoint::~NetSslEndPoint()
{
    delete credentials;
}

// Clears first, so an empty result also stands for an endpoint without credentials, such as one
// that only connects.
void NetSslEndPoint::GetExpiration(StrBuf &buf)
{
    buf.Clear();
    if (credentials)
        credentials->GetExpiration(buf);
}

void NetSslEndPoint::GetMyFingerprint(StrBuf &buf)
{
    buf.Clear();
    if (credentials)
        buf.Set(*credentials->GetFingerprint());
}

// The flags go on the credentials before the transport class is told, so a reload that follows
// finds them set.
void NetSslEndPoint::NotifyRestarting()
{
    if (credentials) {
        credentials->SetOwnCert(true);
        credentials->SetOwnKey(true);
    }
    NetSslTransport::NotifyRestarting();
}

void NetSslEndPoint::Listen(Error *e)
{
    if (!credentials) {
        credentials = new NetSslCredentials;
        if (sslDir.Length())
            credentials->SetSslDir(&sslDir);
        credentials->ReadCredentials(e);
        // A failed read leaves no half-filled object behind, and the next Listen starts again with
        // a new one.
        if (e->Test()) {
            delete credentials;
            credentials = nullptr;
            return;
        }
    }
    if (credentials->CheckCertChainOrder(credentials->GetCertificate(), false, e))
        zvdebug.printf("NetSslEndPoint::Listen() - invalid certificate chain\n");
    // A wrong chain order is reported, and listening goes on.
    Error listen;
    // A separate Error lets the TCP result be tested apart from a chain report already in e; both
    // reach the caller.
    NetTcpEndPoint::Listen(&listen);
    if (listen.Test())
        e->Merge(listen);
}

void NetSslEndPoint::ListenCheck(Error *e)
{
    e->Set(MsgRpc::SslInvalid) << ppaddr.GetPortText();
}

NetTransport *NetSslEndPoint::Connect(Error *e)
{
    int fd = BindOrConnect(AT_CONNECT, e);
    if (fd < 0) {
        if (Traced(1))
            zvdebug.printf("%s NetSslEndpoint::Connect In fail error code.\n", Dir());
        e->Set(MsgRpc::TcpConnect) << ppaddr.HostPort();
        return nullptr;
    }
    if (Traced(4))
        zvdebug.printf("%s NetSslEndpoint setup connect socket on %d\n", Dir(), fd);
    // Process-wide: a write to a connection the peer has closed then returns EPIPE instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    auto *t = new NetSslTransport(fd, false);
    t->SetPortParser(ppaddr);
    // Builds only the shared client context; the handshake comes later, in DoHandshake. The
    // transport is returned even when e is set, so callers must test e as well as the pointer.
    t->SslClientInit(e);
    return t;
}

NetTransport *NetSslEndPoint::Accept(KeepAlive *, Error *e)
{
    if (Traced(4))
        zvdebug.printf("%s NetSslEndpoint accept on %d\n", Dir(), s);
    int fd;
    do
        fd = accept(s, nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, since the calls below may change errno.
        int err = errno;
        e->Net("accept", "socket");
        if (err != EBADF) {
            StrBuf text;
            Error::StrError(text, err);
            if (Traced(1))
                zvdebug.printf("NetSslEndpoint::Accept(): In fail error code: error=%d "
                               "(\"%s\")\n",
                               err, text.Text());
            StrBuf what;
            what << ppaddr.GetPortText() << " : " << text;
            e->Set(MsgRpc::SslAccept) << what;
        }
        return nullptr;
    }
    SetupSocket(fd, GetSocketFamily(fd), AT_LISTEN, e);
    auto *t = new NetSslTransport(fd, true, credentials);
    t->SetPortParser(ppaddr);
    t->SslServerInit(GetListenAddress(2), e);
    return t;
}

void NetSslEndPoint::MoreSocketSetup(int fd, AddrType type, Error *e)
{
    if (zvdebug.Level(DT_NET) >= 1)
        zvdebug.printf("%s NetSslEndPoint::MoreSocketSetup(%d)\n", Dir(), fd);
    // The base set-up runs first, so the Nagle setting below is the one applied last.
    NetTcpEndPoint::MoreSocketSetup(fd, type, e);
    SetNagle(fd);
}

void NetSslEndPoint::SetNagle(int fd, int mode)
{
    // Mode 2 counts as 0, as in NetSslTransport::SetNagle; other values pass unchanged.
    if (mode == 2)
        mode = 0;
    if (zvdebug.Level(DT_NET) >= 1)
        zvdebug.printf("%s NetSslEndPoint::SetNagle(fd=%d, mode=%d)\n", Dir(), fd, mode);
    NetUtils::SetNagle(fd, mode);
}

void NetSslEndPoint::SetNagle(int fd)
{
    SetNagle(fd, zvtunable.Value(ZVT_NET_NAGLE));
}
