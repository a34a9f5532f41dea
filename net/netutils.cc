// NetUtils: socket options, address texts and interface look-ups. Interfaces' hardware addresses
// come from getifaddrs' AF_PACKET entries.
#include "net/netutils.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include "net/intarray.h"
#include "net/netipaddr.h"
#include "net/netportparser.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"

namespace {

// The constants here are built on first call and then shared, so they do not depend on the order
// in which static objects of other files are set up. The prefix of 8 covers all of 127.x.x.x.
const NetIPAddr &LocalV4()
{
    static const NetIPAddr a(StrRef("127.0.0.1"), 8);
    return a;
}
const NetIPAddr &LocalV6()
{
    static const NetIPAddr a(StrRef("::1"), 128);
    return a;
}
const NetIPAddr &LocalMapped()
{
    // The IPv4 loopback network in its IPv6-mapped form: 96 bits of mapping prefix plus the 8 bits
    // of 127 make 104.
    static const NetIPAddr a(StrRef("::ffff:127.0.0.1"), 104);
    return a;
}
const NetIPAddr &UnspecV4()
{
    static const NetIPAddr a(StrRef("0.0.0.0"), 32);
    return a;
}
const NetIPAddr &UnspecV6()
{
    static const NetIPAddr a(StrRef("::"), 128);
    return a;
}
// Written just as MacBytesToStr formats six zero bytes, so IsLocalAddress can compare with a plain
// strcmp; without letters, case does not matter.
const char localMac[] = "00:00:00:00:00:00";

bool IsHex(char c)
{
    // The cast matters where char is signed: a byte above 0x7F would reach isxdigit as a negative
    // value, which is undefined.
    return std::isxdigit(static_cast<unsigned char>(c));
}

// The 6-byte hardware address of a link-layer entry, or null.
const unsigned char *HardwareAddress(const ifaddrs *ifa)
{
    // getifaddrs can list an interface with a null address, so the pointer is tested before the
    // family is read.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET)
        return nullptr;
    auto *ll = reinterpret_cast<const sockaddr_ll *>(ifa->ifa_addr);
    // MacBytesToStr reads exactly six bytes, so other lengths are turned away here. The result
    // points into the getifaddrs list and dies with freeifaddrs.
    return ll->sll_halen == 6 ? ll->sll_addr : nullptr;
}

} // namespace

int NetUtils::setsockopt(const char *caller, int fd, int level, int option, const int *value,
                         unsigned int length, const char *optionName)
{
    // The leading :: reaches the system call; the bare name would find this class's own member.
    int r = ::setsockopt(fd, level, option, value, length);
    if (r < 0 && zvdebug.Level(DT_NET) >= 1) {
        StrBuf text;
        Error::StrError(text);
        zvdebug.printf("%s setsockopt(%s, %d) failed, error = %s\n", caller, optionName, *value,
                       text.Text());
    }
    return r;
}

int NetUtils::getsockopt(const char *caller, int fd, int level, int option, int *value,
                         unsigned int &length, const char *optionName)
{
    // The length goes both ways: the caller passes the room in value and gets back the size the
    // kernel filled in. The copy bridges unsigned int and socklen_t.
    socklen_t len = length;
    int r = ::getsockopt(fd, level, option, value, &len);
    length = len;
    if (r < 0 && zvdebug.Level(DT_NET) >= 1) {
        StrBuf text;
        Error::StrError(text);
        zvdebug.printf("%s getsockopt(%s, %d) failed, error = %s\n", caller, optionName, *value,
                       text.Text());
    }
    return r;
}

void NetUtils::SetupSocketSizes(int fd, bool after)
{
    int autotune = zvtunable.Value(ZVT_NET_AUTOTUNE);
    int want = zvtunable.Value(ZVT_NET_TCPSIZE);
    int level = zvdebug.Level(DT_NET);
    if (level >= 1)
        zvdebug.printf("NetUtils::SetupSocketSizes(fd=%d, auto=%d, after=%d, req=%d)\n", fd,
                       autotune, after, want);
    // With autotuning on, the kernel keeps control of the buffer sizes, so neither one is read or
    // set.
    if (autotune)
        return;

    struct Buffer
    {
        int option;
        const char *name;
        const char *have;
        const char *set;
    };
    static const Buffer buffers[] = {{SO_SNDBUF, "SO_SNDBUF", "snd buf", "sndbuf"},
                                     {SO_RCVBUF, "SO_RCVBUF", "rcv buf", "rcvbuf"}};
    for (const Buffer &b : buffers) {
        int size = 0;
        unsigned int len = sizeof size;
        // A buffer that cannot be read is skipped, and the other one is still handled.
        if (getsockopt("NetUtils", fd, SOL_SOCKET, b.option, &size, len, b.name) < 0)
            continue;
        if (level >= 1)
            zvdebug.printf("NetUtils::SetupSocketSizes(fd=%d, auto=%d, after=%d, req=%d): %s=%d\n",
                           fd, 0, after, want, b.have, size);
        // Buffers are only ever raised. With want at 65536, a buffer of 87380 stays as it is and
        // one of 16384 is set to 65536.
        if (size >= want)
            continue;
        setsockopt("NetUtils", fd, SOL_SOCKET, b.option, &want, sizeof want, b.name);
        // This prints the size asked for; it is not read back from the socket.
        if (level >= 2)
            zvdebug.printf("NetUtils::SetupSocketSizes(fd=%d, auto=%d, after=%d, req=%d): %s=%d\n",
                           fd, 0, after, want, b.set, want);
    }
}

void NetUtils::SetNagle(int fd, int mode)
{
    // TCP_NODELAY is the inverse of Nagle, so mode 1 writes 0 and modes such as 0 or 2 write 1.
    int noDelay = mode == 1 ? 0 : 1;
    setsockopt("NetUtils", fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay, "TCP_NODELAY");
}

void NetUtils::SetNagle(int fd)
{
    SetNagle(fd, zvtunable.Value(ZVT_NET_NAGLE));
}

void NetUtils::SetQuickAck(int fd, bool enable)
{
    if (!enable)
        return;
    // Linux does not treat this option as permanent and may return to delayed acknowledgements by
    // itself, so one call does not settle it for the life of the connection.
    int on = 1;
    setsockopt("NetUtils", fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on, "TCP_QUICKACK");
}

void NetUtils::SetQuickAck(int fd)
{
    SetQuickAck(fd, zvtunable.Value(ZVT_NET_QUICKACK) != 0);
}

// The result points inside sa and lives only as long as it does. Null for other families is the
// signal that IsAddrUnspecified and SetAddrUnspecified test for.
const void *NetUtils::GetInAddr(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr;
    if (sa->sa_family == AF_INET6)
        return &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
    return nullptr;
}

// This is the size of the whole socket address structure, as getnameinfo wants it, not the 4 or 16
// address bytes.
int NetUtils::GetAddrSize(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return sizeof(sockaddr_in);
    if (sa->sa_family == AF_INET6)
        return sizeof(sockaddr_in6);
    return 0;
}

int NetUtils::GetInPort(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
    if (sa->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
    // -1 keeps an unknown family apart from port 0, which is a valid value in a socket address.
    return -1;
}

bool NetUtils::IsAddrUnspecified(const sockaddr *sa)
{
    auto *p = static_cast<const unsigned char *>(GetInAddr(sa));
    // A family without an IP address counts as unspecified.
    if (!p)
        return true;
    int n = sa->sa_family == AF_INET ? 4 : 16;
    for (int i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

bool NetUtils::SetAddrUnspecified(sockaddr *sa)
{
    auto *p = const_cast<void *>(GetInAddr(sa));
    if (!p)
        return false;
    // Only the address bytes are zeroed; family and port stay, so the result can still serve as
    // "any address, this port".
    std::memset(p, 0, sa->sa_family == AF_INET ? 4 : 16);
    return true;
}

bool NetUtils::IsIpV4Address(const char *text, bool allowShort)
{
    if (!*text)
        return false;
    int dots = 0;
    for (const char *p = text; *p; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p < '0' || *p > '9')
            return false;
    }
    return allowShort ? dots <= 3 : dots == 3;
}

bool NetUtils::IsIpV6Address(const char *text, bool)
{
    if (!*text)
        return false;
    const char *p = text;
    bool bracket = *p == '[';
    if (bracket)
        ++p;
    int dots = 0, colons = 0, doubles = 0;
    char prev = 0;
    // prev holds the character before *p and is updated in the loop step, which is how "::" is
    // recognised without looking ahead.
    for (; *p; prev = *p++) {
        char c = *p;
        if (c == '.') {
            ++dots;
        } else if (c == ':') {
            if (prev == '.')
                return false;
            if (prev == ':')
                ++doubles;
            ++colons;
        } else if (c == ']') {
            // A closing bracket needs an opening one and must be the last character, so
            // "[::1]:1666" is refused; a port has to be taken off beforehand.
            if (!bracket || p[1])
                return false;
        } else if (c == '%') {
            // A zone such as "%eth0" runs to the end of the text. This inner loop leaves p on the
            // terminator, so the outer loop must be left by break: its step would move p past the
            // end.
            for (++p; *p; ++p)
                if (!std::isalnum(static_cast<unsigned char>(*p)))
                    return false;
            break;
        } else if (!IsHex(c)) {
            return false;
        }
    }
    return colons >= 2 && (dots == 0 || dots == 3) && (doubles || colons == 7);
}

bool NetUtils::IsMACAddress(const char *text, bool &bracketed)
{
    if (!*text)
        return false;
    const char *p = text;
    bool bracket = *p == '[';
    // Set as soon as the first character is seen, so it may be true although the answer is false.
    // Empty text leaves it untouched.
    bracketed = bracket;
    if (bracket)
        ++p;
    int colons = 0, group = 0;
    for (; *p; ++p) {
        if (*p == ']') {
            if (!bracket || p[1])
                return false;
            break;
        }
        if (*p == ':') {
            // Each colon must follow exactly two hex digits: "0:11:22:33:44:55" fails at its first
            // colon with group at 1.
            if (group != 2)
                return false;
            ++colons;
            group = 0;
            continue;
        }
        // The increment counts the digit just accepted as hex, so a third digit in one group is
        // refused.
        if (!IsHex(*p) || ++group > 2)
            return false;
    }
    return colons == 5;
}

bool NetUtils::IsAddrUnspecified(const char *text)
{
    // Empty text means no address was given and counts as unspecified; text that is neither IPv4
    // nor IPv6, such as a host name, does not.
    if (!*text)
        return true;
    NetIPAddr a(StrRef(text), -1);
    if (a.GetType() == NetIPAddr::IPADDR_V4)
        return a.Match(UnspecV4());
    if (a.GetType() == NetIPAddr::IPADDR_V6)
        return a.Match(UnspecV6());
    return false;
}

bool NetUtils::IsLocalAddress(const char *text, bool allZeroMac)
{
    if (!*text)
        return true;
    // The MAC text is settled before NetIPAddr is built, since it is not an IP address; the caller
    // decides whether it counts as local.
    if (!std::strcmp(text, localMac))
        return allZeroMac;
    NetIPAddr a(StrRef(text), -1);
    if (a.GetType() == NetIPAddr::IPADDR_V6)
        return a.Match(LocalV6()) || a.Match(LocalMapped());
    if (a.GetType() == NetIPAddr::IPADDR_V4)
        return a.Match(LocalV4());
    return false;
}

// The family must agree with sa's own: the branches follow the argument, but GetInAddr follows sa
// and would return null for a family it does not know.
void NetUtils::GetAddress(int family, const sockaddr *sa, int form, StrBuf &out)
{
    out.Clear();
    if (family != AF_INET && family != AF_INET6) {
        out.Set("unknown");
        return;
    }
    bool named = false;
    if ((form & 1) && !IsAddrUnspecified(sa)) {
        char host[1025];
        // For IPv4, getnameinfo may fall back to the numeric text, which is fine as output. For
        // IPv6 a real name is demanded, because the numeric fallback would lack the brackets added
        // below.
        int flags = family == AF_INET6 ? NI_NAMEREQD : 0;
        if (!getnameinfo(sa, GetAddrSize(sa), host, sizeof host, nullptr, 0, flags)) {
            out.Set(host);
            named = true;
        }
    }
    if (!named) {
        auto *bytes = static_cast<const unsigned char *>(GetInAddr(sa));
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (family == AF_INET6 && !std::memcmp(bytes, mapped, 12)) {
            IpBytesToStr(bytes + 12, 0, out);
        } else if (family == AF_INET6) {
            StrBuf text;
            IpBytesToStr(bytes, 1, text);
            // The brackets keep the address's colons apart from the one before the port, as in
            // "[::1]:1666".
            if (text.Length())
                out << "[" << text << "]";
        } else {
            IpBytesToStr(bytes, 0, out);
        }
        if (!out.Length())
            out.Set("unknown");
    }
    if (form & 2)
        out << ":" << GetInPort(sa);
}

void NetUtils::IpBytesToStr(const void *bytes, int isV6, StrBuf &out)
{
    char text[INET6_ADDRSTRLEN];
    // Clearing first means a failed conversion leaves out empty, which callers test through
    // Length.
    out.Clear();
    if (inet_ntop(isV6 ? AF_INET6 : AF_INET, bytes, text, sizeof text))
        out.Set(text);
}

void NetUtils::MacBytesToStr(const void *bytes, StrBuf &out)
{
    auto *b = static_cast<const unsigned char *>(bytes);
    // Six pairs of digits, five colons and the terminator make 18. The letters are upper case, so
    // comparisons with outside text ignore case.
    char text[18];
    std::snprintf(text, sizeof text, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    out.Set(text);
}

// Takes two passes, because getifaddrs gives each address its own entry: the first finds the
// interface name through its link-layer entry, the second gathers the IP addresses under that
// name. Both outputs should come in empty, since text in both ends the second pass at once and
// counts as found.
bool NetUtils::FindIPByMAC(const char *mac, StrBuf &ipv4, StrBuf &ipv6)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0)
        return false;
    // Points into the list, so the list may be freed only after the second pass.
    const char *name = nullptr;
    for (ifaddrs *ifa = list; ifa && !name; ifa = ifa->ifa_next) {
        const unsigned char *hw = HardwareAddress(ifa);
        if (!hw || !(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK))
            continue;
        StrBuf text;
        MacBytesToStr(hw, text);
        if (!strcasecmp(text.Text(), mac))
            name = ifa->ifa_name;
    }
    if (!name) {
        freeifaddrs(list);
        return false;
    }
    for (ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        // Until both families are found, a later address of the same family replaces the earlier
        // one.
        if (ipv4.Length() && ipv6.Length())
            break;
        if (!ifa->ifa_addr || std::strcmp(ifa->ifa_name, name))
            continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            IpBytesToStr(GetInAddr(ifa->ifa_addr), 0, ipv4);
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            IpBytesToStr(GetInAddr(ifa->ifa_addr), 1, ipv6);
            // The interface index is appended as the zone, giving for example "fe80::1%2", because
            // a link-local address is ambiguous without its interface.
            ipv6 << "%" << static_cast<int>(if_nametoindex(name));
        }
    }
    freeifaddrs(list);
    return ipv4.Length() || ipv6.Length();
}

bool NetUtils::FindAllIPsFromAllNICs(StrArray *out, IntArray *indexes, bool v4, bool v6, bool mac,
                                     bool loopback)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0)
        return false;
    for (ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!(ifa->ifa_flags & IFF_UP) || !ifa->ifa_addr)
            continue;
        if ((ifa->ifa_flags & IFF_LOOPBACK) && !loopback)
            continue;
        StrBuf text;
        int family = ifa->ifa_addr->sa_family;
        if ((family == AF_INET && v4) || (family == AF_INET6 && v6)) {
            IpBytesToStr(GetInAddr(ifa->ifa_addr), family == AF_INET6, text);
        } else if (const unsigned char *hw = HardwareAddress(ifa); hw && mac) {
            MacBytesToStr(hw, text);
        }
        // Still empty when the entry is of a kind not asked for, or when conversion failed.
        if (!text.Length())
            continue;
        out->Put()->Set(text);
        if (indexes) {
            // The index array grows in step with out, so the same position in both describes one
            // address.
            int at = out->Count() - 1;
            indexes->SetCount(out->Count());
            (*indexes)[at] = static_cast<int>(if_nametoindex(ifa->ifa_name));
        }
    }
    freeifaddrs(list);
    return true;
}

bool NetUtils::GetAllIPAndMACAddresses(StrArray *out, bool loopback)
{
    // The result is not checked; a failed listing adds nothing, and the count decides the answer.
    FindAllIPsFromAllNICs(out, nullptr, true, true, true, loopback);
    return out->Count() > 0;
}

bool NetUtils::GetAllIPAndMACAddresses(StrArray *v4, StrArray *v6, StrArray *macs,
                                       IntArray *v4Index, IntArray *v6Index, IntArray *macIndex,
                                       bool loopback)
{
    // Each call takes its own snapshot of the interfaces, so a change in between may show in one
    // list and not in another.
    FindAllIPsFromAllNICs(v4, v4Index, true, false, false, loopback);
    FindAllIPsFromAllNICs(v6, v6Index, false, true, false, loopback);
    FindAllIPsFromAllNICs(macs, macIndex, false, false, true, loopback);
    return v4->Count() || v6->Count() || macs->Count();
}

// Literal addresses are tried first and returned without asking the resolver; only other text goes
// to getaddrinfo. Results are appended to out.
bool NetUtils::GetAddressesFromFQDN(const StrPtr &name, StrArray &out)
{
    NetPortParser parsed(StrRef(name.Text(), name.Length()));
    // When the parser finds no host part, its port part is taken as the name to look up.
    StrBuf text(parsed.Host().Length() ? parsed.Host() : parsed.Port());
    bool bracketed = false;
    if (IsIpV4Address(text.Text(), false)) {
        out.Put()->Set(text);
        return true;
    }
    if (IsIpV6Address(text.Text(), false)) {
        // The zone is cut off, so "fe80::1%eth0" is stored as "fe80::1". The terminator must be
        // rewritten after the length changes.
        if (char *pct = std::strchr(text.Text(), '%')) {
            text.SetLength(static_cast<int>(pct - text.Text()));
            text.NulTerminate();
        }
        out.Put()->Set(text);
        return true;
    }
    // The whole name is tested, not the parsed text, because a MAC's own colons could be taken for
    // the one before a port.
    if (IsMACAddress(name.Text(), bracketed)) {
        out.Put()->Set(name);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would return the same address once for each type, and out
    // would hold duplicates.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *res = nullptr;
    if (getaddrinfo(text.Text(), nullptr, &hints, &res))
        return false;
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        StrBuf one;
        IpBytesToStr(GetInAddr(ai->ai_addr), ai->ai_family == AF_INET6, one);
        if (one.Length())
            out.Put()->Set(one);
    }
    freeaddrinfo(res);
    return out.Count() > 0;
}

// Besides the answer, other receives the first non-local entry met before a match, as a substitute
// the caller can use. The list mixes IP and MAC texts, so it may be either.
bool NetUtils::IsAddressOnNIC(const StrPtr &address, StrBuf *other, bool loopback)
{
    StrArray all;
    GetAllIPAndMACAddresses(&all, loopback);
    if (other)
        other->Clear();
    for (int i = 0; i < all.Count(); ++i) {
        const StrBuf *entry = all.Get(i);
        // Ignoring case lets hex digits in IPv6 and MAC texts match however they were typed.
        if (!strcasecmp(entry->Text(), address.Text()))
            return true;
        // Passing true makes the all-zero MAC count as local, so it is never offered as the other
        // address.
        if (other && !other->Length() && *entry != address && !IsLocalAddress(entry->Text(), true))
            other->Set(*entry);
    }
    return false;
}
