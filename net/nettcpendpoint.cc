// NetTcpEndPoint: name resolution with the family preference of the port's prefix, socket
// set-up, connect, bind, listen and accept (polled in slices when a break object is given).
#include "net/nettcpendpoint.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "msgs/msgrpc.h"
#include "net/keepalive.h"
#include "net/netaddrinfo.h"
#include "net/nettcpselector.h"
#include "net/nettcptransport.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/zvdebug.h"

namespace {

bool Traced(int level = 1)
{
    return zvdebug.Level(DT_NET) >= level;
}

// Keeps the descriptor out of programs this process later execs; a child's copy would hold the
// connection or port open after close() here.
void CloseOnExec(int fd)
{
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The resolver's hints and retries shared by BindOrConnect and IsLocalHost.
bool Resolve(const NetPortParser &pp, NetTcpEndPoint::AddrType type, NetAddrInfo &ai, Error *e,
             const char *name, const char *dir)
{
    // A prefix that demands one family narrows the lookup itself; otherwise CreateSocket chooses
    // among the families returned.
    int family = pp.MustIPv4() ? AF_INET : pp.MustIPv6() ? AF_INET6 : AF_UNSPEC;
    int flags = AI_ALL;
    if (!pp.WantIPv6())
        flags |= AI_ADDRCONFIG;
    // AI_PASSIVE makes a lookup without a host yield the wildcard address, which can be bound.
    if (type != NetTcpEndPoint::AT_CONNECT) {
        flags |= AI_PASSIVE;
        if (pp.MayIPv4() && pp.MayIPv6())
            flags |= AI_V4MAPPED;
    }
    ai.SetHintsFamily(family);
    ai.SetHintsFlags(flags);
    StrBuf where;
    where << "[" << ai.Host() << "]:" << ai.Service();
    if (Traced())
        zvdebug.printf("%s%s(port=%s, family=%d, flags=0x%x)\n", dir, name, where.Text(), family,
                       flags);
    if (ai.GetInfo(e))
        return true;
    // Some resolvers refuse AI_ALL or AI_V4MAPPED. The second try keeps at most the passive and
    // address-configuration flags, and e is cleared first so that a success does not carry the
    // earlier failure.
    if (ai.GetError() == EAI_BADFLAGS) {
        flags = (type != NetTcpEndPoint::AT_CONNECT ? AI_PASSIVE : 0) |
                (pp.WantIPv6() ? 0 : AI_ADDRCONFIG);
        ai.SetHintsFlags(flags);
        if (Traced())
            zvdebug.printf("%s%s(port=%s, family=%d, flags=0x%x) [retry]\n", dir, name,
                           where.Text(), family, flags);
        e->Clear();
        if (ai.GetInfo(e))
            return true;
    }
    // AI_ADDRCONFIG can hide a valid name on a machine with only loopback configured. The last try
    // drops that flag from whichever set was used before, full or reduced.
    if (ai.GetError() == EAI_NONAME && (flags & AI_ADDRCONFIG)) {
        flags &= ~AI_ADDRCONFIG;
        ai.SetHintsFlags(flags);
        if (Traced())
            zvdebug.printf("%s%s(port=%s, family=%d, flags=0x%x) [retry-2]\n", dir, name,
                           where.Text(), family, flags);
        e->Clear();
        if (ai.GetInfo(e))
            return true;
    }
    return false;
}

} // namespace

NetTcpEndPoint::NetTcpEndPoint(Error *e)
{
    // A failed start is only recorded in e; the object is still constructed.
    if (int r = NetUtils::InitNetwork()) {
        StrBuf n;
        n << r;
        e->Net("Network initialization failure", n.Text());
    }
}

NetTcpEndPoint::~NetTcpEndPoint()
{
    // Closes a listening socket that is still open before the network layer is released. The call
    // reaches this class's Unlisten even when a derived object is being destroyed.
    Unlisten();
    NetUtils::CleanupNetwork();
}

StrPtr *NetTcpEndPoint::GetHost()
{
    hostBuf.Set(ppaddr.Host());
    return &hostBuf;
}

StrBuf NetTcpEndPoint::GetPrintableHost()
{
    const StrBuf &h = ppaddr.Host();
    StrBuf out;
    // Brackets keep the colons of an IPv6 address apart from the one before a port: "::1" becomes
    // "[::1]", while "[::1]" and host names pass through as they are.
    if (h[0] != '[' && NetUtils::IsIpV6Address(h.Text(), false))
        out << "[" << h << "]";
    else
        out = h;
    return out;
}

void NetTcpEndPoint::GetListenAddress(int form, StrBuf &buf)
{
    // After Unlisten the socket can no longer be asked, so the address saved by Listen answers for
    // form 2. Other forms then give "unknown".
    if (s < 0 && form == 2 && recordedAddress.Length()) {
        buf.Set(recordedAddress);
        return;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (s >= 0 && !getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len))
        NetUtils::GetAddress(addr.ss_family, reinterpret_cast<sockaddr *>(&addr), form, buf);
    else
        buf.Set("unknown");
}

StrPtr *NetTcpEndPoint::GetListenAddress(int form)
{
    GetListenAddress(form, listenAddress);
    return &listenAddress;
}

int NetTcpEndPoint::GetSocketFamily(int fd)
{
    int family = 0;
    GetSocketFamily(fd, family);
    return family;
}

int NetTcpEndPoint::GetSocketFamily(int fd, int &family)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // Zeroed first, so a failure does not leave the caller's old value here. The one-argument form
    // passes that 0 on and drops the error code.
    family = 0;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0)
        return errno;
    family = addr.ss_family;
    return 0;
}

bool NetTcpEndPoint::GetAddrInfo(AddrType type, NetAddrInfo &ai, Error *e)
{
    long long port = 0;
    // A port number has 16 bits, so 65535 is the highest that can exist; 65536 is refused here,
    // before the resolver is asked.
    if (StrPtr::Atoi64(ai.Service().Text(), &port) && port > 65535) {
        e->Set(MsgRpc::TcpPortInvalid) << ai.Service();
        return false;
    }
    return Resolve(ppaddr, type, ai, e, "NetTcpEndPoint::GetAddrInfo", "");
}

const addrinfo *NetTcpEndPoint::GetMatchingAddrInfo(const NetAddrInfo &ai, int family,
                                                    bool skipFirst) const
{
    const addrinfo *a = ai.Begin();
    // With no family asked, skipFirst means "the other family". A list of IPv6, IPv6, IPv4 sets
    // family to AF_INET, and the search from the second entry returns the third. With a family
    // given, skipFirst has no effect.
    if (skipFirst && family == AF_UNSPEC && a) {
        family = a->ai_family == AF_INET ? AF_INET6 : AF_INET;
        a = a->ai_next;
    }
    for (; a; a = a->ai_next)
        if (family == AF_UNSPEC || a->ai_family == family)
            return a;
    return nullptr;
}

// Makes one attempt with one address. The caller owns the descriptor returned; on -1 nothing is
// left open, and e stays untouched if no address of the wanted family was found.
int NetTcpEndPoint::CreateSocket(AddrType type, const NetAddrInfo &ai, int family, bool skipFirst,
                                 Error *e)
{
    const addrinfo *a = GetMatchingAddrInfo(ai, family, skipFirst);
    if (!a)
        return -1;
    StrBuf where;
    NetUtils::GetAddress(a->ai_family, a->ai_addr, 2, where);
    if (Traced())
        zvdebug.printf("%s NetTcpEndPoint try socket(%d, %d, %d, %s)\n", Dir(), a->ai_family,
                       a->ai_socktype, a->ai_protocol, where.Text());
    int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
        int err = errno;
        e->Net("socket", "create");
        if (Traced()) {
            StrBuf text;
            Error::StrError(text, err);
            zvdebug.printf("%s NetTcpEndPoint socket(%d, %d, %d) failed, error = %s\n", Dir(),
                           a->ai_family, a->ai_socktype, a->ai_protocol, text.Text());
        }
        return -1;
    }
    // Options go on before bind() or connect(): address reuse has to be set before the bind it
    // should affect, and buffer sizes influence the window scale agreed in the handshake.
    SetupSocket(fd, a->ai_family, type, e);
    bool v6 = a->ai_family == AF_INET6;
    int r;
    const char *op;
    if (type == AT_CONNECT) {
        do
            r = connect(fd, a->ai_addr, a->ai_addrlen);
        while (r < 0 && errno == EINTR);
        op = v6 ? "connect (IPv6)" : "connect";
    } else {
        r = bind(fd, a->ai_addr, a->ai_addrlen);
        op = v6 ? "bind (IPv6)" : "bind";
    }
    if (r < 0) {
        // Recorded before close(), which can overwrite errno.
        e->Net(op, where.Text());
        close(fd);
        return -1;
    }
    return fd;
}

int NetTcpEndPoint::BindOrConnect(AddrType type, Error *e)
{
    StrBuf host(ppaddr.Host());
    StrBuf port(ppaddr.Port());
    if (type == AT_CHECK && !host.Length()) {
        host.Set(ppaddr.HostPort());
        port.Clear();
    }
    if (type == AT_CONNECT && !ppaddr.IsValid(e))
        return -1;

    NetAddrInfo ai(host, port);
    if (!GetAddrInfo(type, ai, e))
        return -1;

    int fd;
    // Here the resolver's order decides: its first address, then the first one of the other
    // family. Otherwise the port's prefix names the family to start with. Either way at most two
    // addresses are tried, however long the list is.
    if (ppaddr.MustRfc3484()) {
        fd = CreateSocket(type, ai, AF_UNSPEC, false, e);
        if (fd < 0)
            fd = CreateSocket(type, ai, AF_UNSPEC, true, e);
    } else {
        int first = ppaddr.PreferIPv6() ? AF_INET6 : AF_INET;
        fd = CreateSocket(type, ai, first, false, e);
        // The second family is tried only if the prefix allows it, so a port that demands IPv4
        // fails rather than turn to IPv6.
        if (fd < 0 && first == AF_INET && ppaddr.MayIPv6())
            fd = CreateSocket(type, ai, AF_INET6, false, e);
        else if (fd < 0 && first == AF_INET6 && ppaddr.MayIPv4())
            fd = CreateSocket(type, ai, AF_INET, false, e);
    }
    if (fd < 0)
        return -1;
    // The first family's failure may still be in e; left there, a connection that worked on the
    // second would look failed to the caller.
    e->Clear();
    CloseOnExec(fd);
    return fd;
}

void NetTcpEndPoint::SetupSocket(int fd, int family, AddrType type, Error *e)
{
    if (Traced())
        zvdebug.printf("%s NetTcpEndPoint::SetupSocket(%d)\n", Dir(), fd);
    NetUtils::SetupSocketSizes(fd, false);
    CloseOnExec(fd);
    const int on = 1;
    // SO_REUSEADDR lets a restarted server bind its port while old connections linger in
    // TIME_WAIT.
    if (type == AT_LISTEN || type == AT_CHECK) {
        NetUtils::setsockopt("NetTcpEndPoint", fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on,
                             "SO_REUSEADDR");
        if (zvtunable.Value(ZVT_NET_REUSEPORT))
            NetUtils::setsockopt("NetTcpEndPoint", fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on,
                                 "SO_REUSEPORT");
    }
    // With 0, an IPv6 wildcard socket also receives IPv4 clients as mapped addresses; with 1, IPv4
    // is shut out. It is set either way because system defaults differ.
    if (type == AT_LISTEN && family == AF_INET6) {
        int only = ppaddr.MustIPv6() ? 1 : 0;
        if (Traced())
            zvdebug.printf("%s NetTcpEndPoint setsockopt(IPV6_V6ONLY, %d)\n", Dir(), only);
        NetUtils::setsockopt("NetTcpEndPoint", fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only,
                             "IPV6_V6ONLY");
    }
    MoreSocketSetup(fd, type, e);
}

void NetTcpEndPoint::MoreSocketSetup(int, AddrType type, Error *)
{
    if (Traced())
        zvdebug.printf("%s NetTcpEndPoint::MoreSocketSetup(%d)\n", Dir(), type);
}

void NetTcpEndPoint::SetNagle(int fd, int mode)
{
    if (Traced())
        zvdebug.printf("%s NetTcpEndPoint::SetNagle(fd=%d, mode=%d)\n", Dir(), fd, mode);
    NetUtils::SetNagle(fd, mode);
}

void NetTcpEndPoint::SetNagle(int fd)
{
    SetNagle(fd, zvtunable.Value(ZVT_NET_NAGLE) ? 1 : 0);
}

void NetTcpEndPoint::SetNagle()
{
    SetNagle(s);
}

NetTransport *NetTcpEndPoint::Connect(Error *e)
{
    int fd = BindOrConnect(AT_CONNECT, e);
    if (fd < 0) {
        e->Set(MsgRpc::TcpConnect) << ppaddr.HostPort();
        return nullptr;
    }
    if (Traced())
        zvdebug.printf("%s NetTcpEndpoint connect on %d\n", Dir(), fd);
    // Process-wide: a write to a peer that has gone then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    auto *t = new NetTcpTransport(fd, 0);
    t->SetPortParser(ppaddr);
    return t;
}

void NetTcpEndPoint::Listen(Error *e)
{
    // Set before BindOrConnect so that Dir() already marks its traces as the accepting side.
    isAccepted = 1;
    s = BindOrConnect(AT_LISTEN, e);
    if (s < 0) {
        e->Set(MsgRpc::TcpListen) << ppaddr.HostPort();
        return;
    }
    if (listen(s, zvtunable.Value(ZVT_NET_BACKLOG)) < 0) {
        StrBuf where;
        GetListenAddress(2, where);
        e->Net("listen", ppaddr.GetPortText().Text());
        e->Set(MsgRpc::TcpListen) << where;
        close(s);
        s = -1;
        return;
    }
    // Read back from the socket, so a request for port 0 records the port the system chose.
    GetListenAddress(2, recordedAddress);
    signal(SIGPIPE, SIG_IGN);
    if (Traced())
        zvdebug.printf("%s NetTcpEndPoint %s listening\n", Dir(), recordedAddress.Text());
}

void NetTcpEndPoint::ListenCheck(Error *e)
{
    // Binding is the whole test: the socket is closed at once without listening, and the outcome
    // is left in e.
    int fd = BindOrConnect(AT_CHECK, e);
    if (fd >= 0)
        close(fd);
}

void NetTcpEndPoint::Unlisten()
{
    if (s >= 0)
        close(s);
    s = -1;
}

NetTransport *NetTcpEndPoint::Accept(KeepAlive *breakCallback, Error *e)
{
    if (Traced())
        zvdebug.printf("%s NetTcpEndpoint accept on %d\n", Dir(), s);
    // Without a break object the thread blocks in accept(). With one, the object is asked first
    // and again after each 500 ms without a client, so a break is noticed within about half a
    // second.
    if (breakCallback) {
        NetTcpSelector selector(s);
        for (;;) {
            if (!breakCallback->IsAlive()) {
                e->Set(MsgRpc::Break);
                return nullptr;
            }
            int readable = 1, writable = 0;
            int r = selector.Select(readable, writable, 500);
            if (r < 0) {
                e->Sys("select", "accept");
                return nullptr;
            }
            if (r > 0)
                break;
        }
    }
    int fd;
    do
        fd = accept(s, nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        e->Net("accept", "socket");
        e->Set(MsgRpc::TcpAccept);
        return nullptr;
    }
    // Close-on-exec is not inherited from the listening socket, so the new descriptor needs its
    // own set-up.
    SetupSocket(fd, GetSocketFamily(fd), AT_LISTEN, e);
    auto *t = new NetTcpTransport(fd, 1);
    t->SetPortParser(ppaddr);
    return t;
}

bool NetTcpEndPoint::IsLocalHost(const StrPtr &port, AddrType type)
{
    if (!port.Length())
        return true;
    NetPortParser pp(StrRef(port.Text(), port.Length()));
    if (pp.MustRSH() || pp.MustJSH() || !pp.Host().Length())
        return true;
    const StrBuf &host = pp.Host();
    // Text such as "::1" or "[::1]" is already an address, so it is tested without the resolver.
    if (host[0] == ':' || (host[0] == '[' && host[1] == ':'))
        return NetUtils::IsLocalAddress(host.Text(), true);
    NetAddrInfo ai(pp.Host(), pp.Port());
    // This error is dropped on return: a name that cannot be resolved simply counts as not local.
    Error e;
    if (!Resolve(pp, type, ai, &e, "NetTcpEndPoint::IsLocalHost", ""))
        return false;
    for (const addrinfo *a = ai.Begin(); a; a = a->ai_next) {
        StrBuf text;
        NetUtils::GetAddress(a->ai_family, a->ai_addr, 0, text);
        // "[::1]" has 5 characters; skipping the first and taking 5 - 2 = 3 leaves "::1" for the
        // comparison.
        if (text[0] == '[') {
            StrBuf inner(StrRef(text.Text() + 1, text.Length() - 2));
            text = inner;
        }
        bool local = NetUtils::IsLocalAddress(text.Text(), true);
        if (zvdebug.Level(DT_NET) >= 1)
            zvdebug.printf("NetTcpEndPoint::IsLocalAddress(%s) = %s\n", text.Text(),
                           local ? "true" : "false");
        if (local)
            return true;
    }
    return false;
}

int NetTcpEndPoint::OpenUnixSocket(const StrPtr &path, Error &e)
{
    if (!path.Length()) {
        e.Set(MsgRpc::UnixDomainOpen) << "open"
                                      << "invalid filename";
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        StrBuf text;
        Error::StrError(text);
        e.Set(MsgRpc::UnixDomainOpen) << "socket" << text;
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.Text());
    // The server may not have created its socket yet, so a refusal or a missing path is retried:
    // 10 attempts with 9 pauses of a second, about 9 seconds in all. Other errors end the loop at
    // once.
    for (int retry = 0;; ++retry) {
        if (!connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr))
            return fd;
        int err = errno;
        if ((err == ECONNREFUSED || err == ENOENT) && retry < 9) {
            sleep(1);
            continue;
        }
        StrBuf text;
        Error::StrError(text, err);
        e.Set(MsgRpc::UnixDomainOpen) << "connect" << text;
        close(fd);
        return -1;
    }
}
