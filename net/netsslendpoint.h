// NetSslEndPoint: the endpoint of "ssl:" ports: a TCP endpoint whose connections are TLS
// transports; a listening one reads its credentials from ZVSSLDIR and shares them with every
// accepted transport. Leans on NetTcpEndPoint, NetSslTransport and NetSslCredentials.
#pragma once

#include "net/nettcpendpoint.h"

class NetSslCredentials;
class NetSslTransport;

class NetSslEndPoint : public NetTcpEndPoint
{
public:
    explicit NetSslEndPoint(Error *e) : NetTcpEndPoint(e) {}
    ~NetSslEndPoint() override;

    void GetExpiration(StrBuf &buf) override;
    void GetMyFingerprint(StrBuf &buf) override;
    void NotifyRestarting() override;
    void Listen(Error *e) override;
    void ListenCheck(Error *e) override;
    NetTransport *Connect(Error *e) override;
    NetTransport *Accept(KeepAlive *breakCallback, Error *e) override;
    int IsSSL() override { return 1; }
    void SetNagle(int fd, int mode) override;
    void SetNagle(int fd) override;
    void SetNagle() override { SetNagle(s); }
    void MoreSocketSetup(int fd, AddrType type, Error *e) override;

    // For tests and tools: a credentials directory other than ZVSSLDIR.
    void SetSslDir(const StrPtr &dir) { sslDir = dir; }
    NetSslCredentials *GetCredentials() { return credentials; }

private:
    NetSslCredentials *credentials = nullptr;
    StrBuf sslDir;
};
