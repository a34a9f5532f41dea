// NetStdioTransport: the RPC byte stream over a pair of descriptors, a child's standard streams
// or this process's own. Leans on NetTransport, NetTcpSelector and PipeWrite.
#pragma once

#include "net/nettransport.h"
#include "support/strbuf.h"

class NetTcpSelector;

class NetStdioTransport : public NetTransport
{
public:
    NetStdioTransport(int readFd, int writeFd, bool accepted);
    NetStdioTransport(const NetStdioTransport &) = delete;
    NetStdioTransport &operator=(const NetStdioTransport &) = delete;
    ~NetStdioTransport() override;

    int IsAlive() override;
    int HasAddress() override { return 0; }
    StrPtr *GetAddress(int form) override;
    StrPtr *GetPeerAddress(int form) override;
    int IsAccepted() override { return isAccepted; }

    void Send(const char *buffer, int length, Error *e) override;
    int Receive(char *buffer, int length, Error *e) override;
    void Close() override;
    void SetBreak(KeepAlive *callback) override { breakCallback = callback; }
    int GetSendBuffering() override { return 2048; }
    int GetRecvBuffering() override { return 2048; }

private:
    StrPtr *AddressOf(bool peer, int form);

    int rd;
    int wr;
    int isAccepted;
    KeepAlive *breakCallback = nullptr;
    NetTcpSelector *selector;
    StrBuf addrBuf;
};
