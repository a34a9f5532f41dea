// NetIPAddr: parsing with inet_aton/inet_pton, IPv4-mapped IPv6 form, prefix matching.
#include "net/netipaddr.h"

#include <arpa/inet.h>
#include <cstring>

#include "net/netutils.h"

// Turns an address text into binary form and compares such addresses, exactly or by their leading
// bits. The constructor and Set store the text and prefix length, and Parse then derives type,
// zone and binary address from the text. Match uses the prefix length of its argument, not its
// own, and maps the IPv4 side to IPv6 when the families differ. A text that does not parse keeps
// the invalid type and matches nothing.
NetIPAddr::NetIPAddr() = default;

NetIPAddr::NetIPAddr(const StrPtr &text, int prefixLen) : mText(text), mPrefixLen(prefixLen)
{
    Parse();
}

void NetIPAddr::Set(const StrPtr &text, int prefixLen)
{
    mText.Set(text);
    mPrefixLen = prefixLen;
    Parse();
}

void NetIPAddr::Parse()
{
    // Everything derived is reset first, so a text that fails below leaves no zone or address from
    // an earlier Set.
    mType = IPADDR_INVALID;
    mZone.Clear();
    mAddr = sockaddr_storage{};
    if (NetUtils::IsIpV4Address(mText.Text(), true)) {
        auto &in = reinterpret_cast<sockaddr_in &>(mAddr);
        if (inet_aton(mText.Text(), &in.sin_addr)) {
            in.sin_family = AF_INET;
            mType = IPADDR_V4;
        }
    } else if (NetUtils::IsIpV6Address(mText.Text(), false)) {
        // inet_pton takes neither brackets nor a zone, so both are cut from a copy while mText
        // keeps them. For "[fe80::1%eth0]" the zone becomes "%eth0", percent sign included, and
        // "fe80::1" is converted.
        StrBuf addr(mText);
        if (addr.Length() >= 2 && addr[0] == '[' && addr[addr.Length() - 1] == ']')
            addr.Set(mText.Text() + 1, static_cast<unsigned>(mText.Length() - 2));
        if (char *pct = std::strrchr(addr.Text(), '%')) {
            mZone.Set(pct);
            addr.SetLength(static_cast<int>(pct - addr.Text()));
            addr.NulTerminate();
        }
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(mAddr);
        if (inet_pton(AF_INET6, addr.Text(), &in6.sin6_addr) == 1) {
            in6.sin6_family = AF_INET6;
            mType = IPADDR_V6;
        }
    }
}

bool NetIPAddr::operator==(const NetIPAddr &o) const
{
    // The text takes part in equality, so "::1" and "0:0:0:0:0:0:0:1" are unequal although their
    // binary addresses agree.
    if (mText != o.mText || mPrefixLen != o.mPrefixLen || mType != o.mType)
        return false;
    if (mType == IPADDR_V4)
        return !std::memcmp(&V4(), &o.V4(), sizeof(in_addr));
    if (mType == IPADDR_V6)
        return !std::memcmp(&V6(), &o.V6(), sizeof(in6_addr));
    return true;
}

bool NetIPAddr::IPAddrStorageEquals(const sockaddr_storage &a, const sockaddr_storage &b)
{
    auto *sa = reinterpret_cast<const sockaddr *>(&a);
    auto *sb = reinterpret_cast<const sockaddr *>(&b);
    int size = NetUtils::GetAddrSize(sa);
    if (size != NetUtils::GetAddrSize(sb))
        return false;
    const void *pa = NetUtils::GetInAddr(sa);
    const void *pb = NetUtils::GetInAddr(sb);
    if (!pa || !pb)
        return !pa && !pb;
    return !std::memcmp(pa, pb, sa->sa_family == AF_INET ? 4 : 16);
}

NetIPAddr NetIPAddr::MapV4toV6() const
{
    if (mType != IPADDR_V4)
        return *this;
    NetIPAddr out;
    out.mText << "::FFFF:" << mText;
    // The IPv4 bits follow 96 fixed bits in the mapped form, so a length of 24 becomes 120, while
    // -1 (no length given) stays as it is.
    out.mPrefixLen = mPrefixLen == -1 ? -1 : mPrefixLen + 96;
    out.mType = IPADDR_V6;
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(out.mAddr);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr.s6_addr[10] = 0xFF;
    in6.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&in6.sin6_addr.s6_addr[12], &V4(), 4);
    return out;
}

bool NetIPAddr::Match(const StrPtr &text, int prefixLen) const
{
    return Match(NetIPAddr(text, prefixLen));
}

bool NetIPAddr::Match(const NetIPAddr &other) const
{
    if (!IsTypeValid() || !other.IsTypeValid())
        return false;
    int n = other.mPrefixLen;
    if (mType == IPADDR_V6 && other.mType == IPADDR_V6)
        return n == 0 || NetEqualsV6(&V6(), &other.V6(), n);
    if (mType == IPADDR_V4 && other.mType == IPADDR_V4) {
        if (n == 0)
            return true;
        uint32_t a = ntohl(V4().s_addr), b = ntohl(other.V4().s_addr);
        if (n == -1 || n >= 32)
            return a == b;
        if (n < 0)
            return a == b;
        // Host byte order puts the leading address bits at the top of the integer, so n = 24 gives
        // the mask 0xFFFFFF00. Lengths of 0 and 32 have returned earlier; a shift by 32 would be
        // undefined.
        uint32_t mask = ~uint32_t{0} << (32 - n);
        return (a & mask) == (b & mask);
    }
    // The other side is IPv6 here, so one mapping makes both IPv6 and the recursive call ends in
    // the first branch.
    if (mType == IPADDR_V4)
        return MapV4toV6().Match(other);
    // Only the mapped address changes; the prefix length still comes from the argument.
    NetIPAddr mapped = other.MapV4toV6();
    mapped.mPrefixLen = n;
    return Match(mapped);
}

const char *NetIPAddr::TypeName(int type)
{
    switch (type) {
    case IPADDR_V4:
        return "IPv4";
    case IPADDR_V6:
        return "IPv6";
    case IPADDR_INVALID:
        return "<invalid>";
    default:
        return "<unknown>";
    }
}

void NetIPAddr::ToString(StrBuf &out) const
{
    static const char *const suffix[] = {"%v4", "%v6", "%!!"};
    out.Clear();
    out << "<" << mText << "/" << mPrefixLen << (mType <= IPADDR_INVALID ? suffix[mType] : "")
        << ">";
}

void Netmask6FromPrefixLen(in6_addr *mask, int length)
{
    std::memset(mask, 0, sizeof *mask);
    if (length > 128)
        length = 128;
    // Each round fills one byte. A length of 20 gives 0xFF, 0xFF, then 0xF0 from the 4 bits left,
    // and the remaining bytes stay zero.
    for (int i = 0; i < 16 && length > 0; ++i, length -= 8)
        mask->s6_addr[i] = length >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - length));
}

bool NetEqualsV6(const in6_addr *a, const in6_addr *b, int prefixLen)
{
    if (!a || !b)
        return false;
    if (prefixLen == -1 || prefixLen > 128)
        prefixLen = 128;
    if (prefixLen <= 0)
        return true;
    in6_addr mask;
    Netmask6FromPrefixLen(&mask, prefixLen);
    for (int i = 0; i < 16; ++i)
        if ((a->s6_addr[i] & mask.s6_addr[i]) != (b->s6_addr[i] & mask.s6_addr[i]))
            return false;
    return true;
}
