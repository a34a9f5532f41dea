// Port texts and IP addresses: the first line as a port text with every accessor and predicate,
// the second as a qualifying candidate; both lines as addresses with a prefix length from the
// first byte, matched against each other; both through the address text tests. Leans on
// NetPortParser, NetIPAddr and NetUtils.
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "net/netipaddr.h"
#include "net/netportparser.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

StrRef Ref(const std::string &s)
{
    return StrRef(s.data(), static_cast<int>(s.size()));
}

void Port(const std::string &text, const std::string &candidate)
{
    NetPortParser p(Ref(text));
    for (int opts = 0; opts < 4; ++opts)
        (void)p.String(opts);
    (void)p.PortNum();
    Error e;
    p.IsValid(&e);
    StrBuf qualifier;
    qualifier.Set(StrRef(candidate.c_str()));
    (void)p.GetQualifiedZVPort(qualifier, e);
    const bool flags[] = {p.MayIPv4(),  p.MayIPv6(),    p.PreferIPv4(),  p.PreferIPv6(),
                          p.MustIPv4(), p.MustIPv6(),   p.MustRfc3484(), p.WantIPv6(),
                          p.MustSSL(),  p.MustNonSSL(), p.MustRSH(),     p.MustJSH(),
                          p.MustHost()};
    (void)flags;
    NetPortParser copy(p);
    (void)(copy == p);
    copy.Parse(Ref(candidate));
}

void Address(const std::string &a, const std::string &b, int prefixLen)
{
    NetIPAddr first(Ref(a), prefixLen);
    NetIPAddr second(Ref(b), -1);
    StrBuf out;
    first.ToString(out);
    second.ToString(out);
    (void)first.Match(second);
    (void)second.Match(first);
    (void)first.Match(Ref(b), prefixLen);
    (void)first.MapV4toV6().Match(second);
    (void)(first == second);

    bool bracketed = false;
    for (const std::string *s : {&a, &b}) {
        NetUtils::IsIpV4Address(s->c_str(), true);
        NetUtils::IsIpV4Address(s->c_str(), false);
        NetUtils::IsIpV6Address(s->c_str(), true);
        NetUtils::IsIpV6Address(s->c_str(), false);
        NetUtils::IsMACAddress(s->c_str(), bracketed);
        NetUtils::IsAddrUnspecified(s->c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    int prefixLen = static_cast<int>(in.Byte()) - 2; // -2 to 253: past both ends of 32 and 128
    std::string first = in.Line();
    std::string second = in.Rest();
    Port(first, second);
    Address(first, second, prefixLen);
    return 0;
}
