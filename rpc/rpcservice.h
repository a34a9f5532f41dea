// RpcService: what one kind of connection offers and where it goes: its dispatch tables, the
// protocol variables it announces, its endpoint, and whether it connects or listens. Leans on
// RpcDispatcher, RpcSendBuffer and NetEndPoint.
#pragma once

#include "rpc/rpcdispatch.h"
#include "rpc/rpcsendbuffer.h"
#include "support/strbuf.h"

class Error;
class NetEndPoint;
class RpcDispatcher;

class RpcService
{
public:
    enum RpcType
    {
        RPC_UNOPENED = 0, // after a failed Listen
        RPC_LISTEN = 1,
        RPC_CONNECT = 2
    };

    RpcService();
    virtual ~RpcService();

    RpcService(const RpcService &) = delete;
    RpcService &operator=(const RpcService &) = delete;

    virtual void GetMyFingerprint(StrBuf &value);
    virtual StrPtr *GetListenAddress(int form);
    virtual void GetListenAddress(int form, StrBuf &value);

    // Tables added later are searched first.
    void Dispatcher(const RpcDispatch *table);
    void AddAltDispatcher();

    void SetEndpoint(const char *address, Error *e);
    NetEndPoint *GetEndpoint() { return endPoint; }
    const StrBuf &GetEndpointAddress() const { return endPointAddress; }

    void SetProtocol(const char *var, const StrRef &value);
    // "name=value", split at the first "="; without one, a name with an empty value.
    void SetProtocolV(const char *text);

    void Listen(Error *e);
    void ListenCheck(Error *e);
    void Unlisten();
    void NotifyRestarting();
    void GetExpiration(StrBuf &value);
    int IsSingle();
    int IsSSL();

    // The printable host of a port text; empty when the port cannot make an endpoint.
    static void GetHost(const StrPtr *port, StrBuf &out, Error *e);
    // True when the address names a host that cannot be listened on; out then holds the address
    // with the host left out. The caller's error is not touched.
    static bool MakeAddrListenable(const StrBuf &address, StrBuf &out, Error *e);

    StrBuf GetMyQualifiedZVPort(StrBuf &candidate, Error &e) const;

    int GetType() const { return rpcType; }
    RpcDispatcher *GetDispatcher() { return dispatcher; }
    // The encoded protocol variables, copied whole into each connection's protocol message.
    const StrPtr &GetProtocolBytes() { return *protocol->GetBuffer(); }

private:
    int rpcType = RPC_CONNECT;
    RpcDispatcher *dispatcher;
    NetEndPoint *endPoint = nullptr;
    StrBuf endPointAddress;
    RpcSendBuffer *protocol;
};
