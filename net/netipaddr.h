// NetIPAddr: one literal IPv4 or IPv6 address with an optional prefix length, matched against
// others (IPv4 against IPv6 through the mapped form). Leans on NetUtils' text tests.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/strbuf.h"

class NetIPAddr
{
public:
    enum IPAddrType
    {
        IPADDR_V4 = 0,
        IPADDR_V6 = 1,
        IPADDR_INVALID = 2
    };

    NetIPAddr();
    NetIPAddr(const StrPtr &text, int prefixLen);
    NetIPAddr(const NetIPAddr &other) = default;
    NetIPAddr &operator=(const NetIPAddr &other) = default;
    bool operator==(const NetIPAddr &other) const;
    bool operator!=(const NetIPAddr &other) const { return !(*this == other); }

    void Set(const StrPtr &text, int prefixLen);
    void Parse();

    NetIPAddr MapV4toV6() const;
    bool Match(const NetIPAddr &other) const;
    bool Match(const StrPtr &text, int prefixLen) const;

    const StrBuf &GetIPAddress() const { return mText; }
    const StrBuf &GetZone() const { return mZone; }
    int GetPrefixLen() const { return mPrefixLen; }
    IPAddrType GetType() const { return mType; }
    bool IsTypeValid() const { return mType == IPADDR_V4 || mType == IPADDR_V6; }
    const sockaddr_storage &GetAddr() const { return mAddr; }

    const char *TypeName() const { return TypeName(mType); }
    static const char *TypeName(int type);
    void ToString(StrBuf &out) const;

    static bool IPAddrStorageEquals(const sockaddr_storage &a, const sockaddr_storage &b);

private:
    const in_addr &V4() const { return reinterpret_cast<const sockaddr_in &>(mAddr).sin_addr; }
    const in6_addr &V6() const { return reinterpret_cast<const sockaddr_in6 &>(mAddr).sin6_addr; }

    StrBuf mText;
    StrBuf mZone;
    int mPrefixLen = -1;
    IPAddrType mType = IPADDR_INVALID;
    sockaddr_storage mAddr{};
};

// A mask of min(length, 128) leading one bits.
void Netmask6FromPrefixLen(in6_addr *mask, int length);
// The leading prefixLen bits of two IPv6 addresses (-1 or above 128: all of them).
bool NetEqualsV6(const in6_addr *a, const in6_addr *b, int prefixLen);
