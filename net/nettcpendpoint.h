// NetTcpEndPoint: the endpoint for plain TCP: resolves the parsed port, picks the address family
// by the prefix and net.rfc3484, and connects or listens and accepts, handing out
// NetTcpTransports. Leans on NetAddrInfo, NetUtils and NetTcpSelector.
#pragma once

#include "net/netendpoint.h"

class NetAddrInfo;
struct addrinfo;

// Owns just the listening socket; a connected or accepted descriptor belongs to the
// NetTcpTransport made for it and outlives Unlisten.
class NetTcpEndPoint : public NetEndPoint
{
public:
    // Steers the resolver flags, the socket options and the choice between bind() and connect().
    enum AddrType
    {
        AT_LISTEN = 0,
        // Binds like AT_LISTEN but leaves IPV6_V6ONLY alone; ListenCheck closes the socket
        // straight away.
        AT_CHECK = 1,
        AT_CONNECT = 2
    };

    explicit NetTcpEndPoint(Error *e);
    ~NetTcpEndPoint() override;

    StrPtr *GetListenAddress(int form) override;
    void GetListenAddress(int form, StrBuf &buf) override;
    StrPtr *GetHost() override;
    StrBuf GetPrintableHost() override;
    int IsAccepted() override { return isAccepted; }
    void Listen(Error *e) override;
    void ListenCheck(Error *e) override;
    void Unlisten() override;
    NetTransport *Connect(Error *e) override;
    NetTransport *Accept(KeepAlive *breakCallback, Error *e) override;
    int IsSingle() override { return 0; }
    int GetFd() override { return s; }

    virtual void SetNagle(int fd, int mode);
    virtual void SetNagle(int fd);
    // Acts on the listening socket s, with the mode taken from the tunable.
    virtual void SetNagle();
    virtual void MoreSocketSetup(int fd, AddrType type, Error *e);

    static int GetSocketFamily(int fd);
    static int GetSocketFamily(int fd, int &family);
    // The result points into ai's list, so ai must outlive it.
    const addrinfo *GetMatchingAddrInfo(const NetAddrInfo &ai, int family, bool skipFirst) const;
    void SetupSocket(int fd, int family, AddrType type, Error *e);

    static bool IsLocalHost(const StrPtr &port, AddrType type);
    // On success the caller owns the descriptor returned; -1 means e is set.
    static int OpenUnixSocket(const StrPtr &path, Error &e);

protected:
    const char *Dir() const { return isAccepted ? "-> " : "<- "; }
    int BindOrConnect(AddrType type, Error *e);
    bool GetAddrInfo(AddrType type, NetAddrInfo &ai, Error *e);
    int CreateSocket(AddrType type, const NetAddrInfo &ai, int family, bool skipFirst, Error *e);

    // -1 whenever nothing is listening; Connect does not store its descriptor here.
    int s = -1;
    StrBuf listenAddress;
    // Written by Listen and kept by Unlisten, so the address can still be reported.
    StrBuf recordedAddress;
    StrBuf hostBuf;
};
