// NetTcpTransport: one TCP connection on a non-blocking socket. SendOrReceive waits in short
// slices so a KeepAlive can stop the wait and net.maxwait can time it out. Leans on
// NetTcpSelector, NetUtils and the net tunables.
#pragma once

#include <chrono>

#include "net/netportparser.h"
#include "net/nettransport.h"

class NetTcpSelector;

class NetTcpTransport : public NetTransport
{
public:
    NetTcpTransport(int fd, int accepted);
    ~NetTcpTransport() override;

    NetTcpTransport(const NetTcpTransport &) = delete;
    NetTcpTransport &operator=(const NetTcpTransport &) = delete;

    int IsAlive() override;
    void SetupSocket() override;
    void MoreSetupSocket() override;
    void ClientMismatch(Error *e) override;
    void SetMaxWait(int ms) override { maxWait = ms < 0 ? 0 : ms; }
    int HasAddress() override { return 1; }
    StrPtr *GetAddress(int form) override;
    StrPtr *GetPeerAddress(int form) override;
    int GetPortNum() override;
    int IsSockIPv6() override;
    int IsAccepted() override { return isAccepted; }
    void Send(const char *buffer, int length, Error *e) override;
    int Receive(char *buffer, int length, Error *e) override;
    void Close() override;
    void SetBreak(KeepAlive *b) override { breakCallback = b; }
    int GetSendBuffering() override;
    int GetRecvBuffering() override;
    void Shutdown(Error *, Error *) override { Shutdown(); }
    int SendOrReceive(NetIoPtrs &io, Error *se, Error *re) override;
    int DuplexReady() override;
    void GetInfo(StrBuf *) override {}
    int GetFd() override { return t; }
    int Peek(int fd, char *buffer, int length) override;

    virtual void SetSockBlocking(int fd, bool blocking);
    virtual void SetupKeepAlives(int fd);
    virtual void SetNagle(int enable);
    virtual void SetQuickAck(int fd, bool enable);
    virtual void SetQuickAck(int fd);
    virtual void SetQuickAck();

    void Shutdown();
    void CloseSocket();
    // Milliseconds, 0 for no limit; fixed from net.maxwait on first use (in 64 bits: the
    // setting is in seconds and may exceed an int's worth of milliseconds).
    long long GetMaxWait();
    static bool IsRetryError(int errorNumber);

    const NetPortParser &GetPortParser() const { return portParser; }
    void SetPortParser(const NetPortParser &p) { portParser = p; }

protected:
    const char *Dir() const { return isAccepted ? "-> " : "<- "; }

    int t;
    KeepAlive *breakCallback = nullptr;
    int lastRead = 0;
    NetTcpSelector *selector;
    int isAccepted;
    int shutdownCalled = 0;
    StrBuf myAddr;
    StrBuf peerAddr;
    NetPortParser portParser;
    long long maxWait = -1;
    int quickAck = 0;
    int reload = 0;
};
