// NetStdioEndPoint: an "rsh" or "jsh" port, whose host is a command. The client starts the
// command and talks over its standard streams; a process started that way serves its own.
// Leans on NetEndPoint, RunCommand and NetStdioTransport.
#pragma once

#include "net/netendpoint.h"
#include "support/strbuf.h"

class RunCommand;

class NetStdioEndPoint : public NetEndPoint
{
public:
    NetStdioEndPoint(bool jsh, Error *e);
    NetStdioEndPoint(const NetStdioEndPoint &) = delete;
    NetStdioEndPoint &operator=(const NetStdioEndPoint &) = delete;
    // Waits for the started child: close the transport first.
    ~NetStdioEndPoint() override;

    StrPtr *GetListenAddress(int form) override;
    void GetListenAddress(int form, StrBuf &buf) override;
    StrPtr *GetHost() override { return nullptr; }
    void Listen(Error *e) override;
    void ListenCheck(Error *) override {}
    void Unlisten() override {}
    NetTransport *Connect(Error *e) override;
    NetTransport *Accept(KeepAlive *breakCallback, Error *e) override;
    int IsSingle() override { return 1; }
    int IsSSL() override { return 0; }
    int GetFd() override { return -1; }

private:
    bool rsh;
    int s = -1;
    StrBuf listenAddress;
    RunCommand *rc = nullptr;
};
