// NetEndPoint: a parsed port that connects (client) or listens and accepts (server), yielding
// NetTransports. Create picks the kind of endpoint from the port's prefix. Leans on NetPortParser.
#pragma once

#include "net/netportparser.h"

class Error;
class KeepAlive;
class NetTransport;

class NetEndPoint
{
public:
    // Never null; the caller owns it. Failures of construction are on the error.
    static NetEndPoint *Create(const char *addr, Error *e);

    virtual void GetExpiration(StrBuf &buf) { buf.Clear(); }
    virtual ~NetEndPoint() = default;
    virtual StrPtr *GetListenAddress(int form) = 0;
    virtual void GetListenAddress(int form, StrBuf &buf);
    virtual StrPtr *GetHost() = 0;
    virtual StrBuf GetPrintableHost();
    virtual void GetMyFingerprint(StrBuf &buf) { buf.Clear(); }
    virtual int IsAccepted() { return isAccepted; }
    virtual void NotifyRestarting() {}
    virtual void Listen(Error *e) = 0;
    virtual void ListenCheck(Error *e) = 0;
    virtual void Unlisten() = 0;
    // The new transport belongs to the caller.
    virtual NetTransport *Connect(Error *e) = 0;
    virtual NetTransport *Accept(KeepAlive *breakCallback, Error *e) = 0;
    virtual int IsSingle() = 0;
    virtual int IsSSL() { return 0; }
    virtual int GetFd() { return -1; }

    const NetPortParser &GetPortParser() const { return ppaddr; }
    void SetPortParser(const NetPortParser &p) { ppaddr = p; }

protected:
    NetPortParser ppaddr;
    int isAccepted = 0;
};
