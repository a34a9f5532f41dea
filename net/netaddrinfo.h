// NetAddrInfo: a thin owner of one getaddrinfo result list with its hints; resolver failures
// become MsgRpc::NameResolve with the resolver's own text.
#pragma once

#include <netdb.h>

#include "support/strbuf.h"

class Error;

class NetAddrInfo
{
public:
    NetAddrInfo(const StrPtr &host, const StrPtr &service);
    ~NetAddrInfo();
    NetAddrInfo(const NetAddrInfo &) = delete;
    NetAddrInfo &operator=(const NetAddrInfo &) = delete;

    int GetHintsFamily() const { return hints.ai_family; }
    void SetHintsFamily(int f) { hints.ai_family = f; }
    int GetHintsFlags() const { return hints.ai_flags; }
    void SetHintsFlags(int f) { hints.ai_flags = f; }
    int GetHintsSockType() const { return hints.ai_socktype; }
    void SetHintsSockType(int t) { hints.ai_socktype = t; }
    // 0 stream, anything else datagram.
    void SockType(int type) { hints.ai_socktype = type ? SOCK_DGRAM : SOCK_STREAM; }

    bool GetInfo(Error *e);
    addrinfo *Begin() const { return result; }
    int GetError() const { return lastError; }
    const StrPtr &Host() const { return host; }
    const StrPtr &Service() const { return service; }

private:
    void Free();

    StrRef host;
    StrRef service;
    addrinfo hints{};
    addrinfo *result = nullptr;
    int lastError = 0;
};
