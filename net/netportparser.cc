// NetPortParser: parsing of "[prefix:][host:]port", "[prefix:][v6addr]:port" and "rsh:command"
// texts. Leans on NetUtils for the address tests and the MAC look-up, and the net.rfc3484 tunable.
#include "net/netportparser.h"

#include <cstring>

#include "msgs/msgrpc.h"
#include "msgs/msgserver.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/zvtunable.h"

namespace {

// Splits a port text into prefix, host, port and zone, then answers which IP families the result
// may, must or prefers to use. The constructors that take a text run Parse, which looks up the
// prefix in this table or the extra one and then examines the host. mPrefix holds the prefix as
// written, and mPrefixEffect what a literal address narrows it to. For types that name no family,
// the family questions read the tunable at the time of the call.
const NetPortParser::Prefix prefixes[] = {
    {"jsh", NetPortParser::PT_JSH},     {"rsh", NetPortParser::PT_RSH},
    {"tcp", NetPortParser::PT_TCP},     {"tcp4", NetPortParser::PT_TCP4},
    {"tcp6", NetPortParser::PT_TCP6},   {"tcp46", NetPortParser::PT_TCP46},
    {"tcp64", NetPortParser::PT_TCP64}, {"ssl", NetPortParser::PT_SSL},
    {"ssl4", NetPortParser::PT_SSL4},   {"ssl6", NetPortParser::PT_SSL6},
    {"ssl46", NetPortParser::PT_SSL46}, {"ssl64", NetPortParser::PT_SSL64},
    {"", NetPortParser::PT_NONE}};

const NetPortParser::Prefix &Row(int type)
{
    for (const auto &p : prefixes)
        if (p.mType == type)
            return p;
    // A type that is not in the table gets the last row, so the row with the empty name must stay
    // last.
    return prefixes[sizeof prefixes / sizeof prefixes[0] - 1];
}

bool Rfc3484()
{
    return zvtunable.Value(ZVT_NET_RFC3484) != 0;
}

bool SameWord(const char *name, const char *text, int len)
{
    // The length test is needed because strncasecmp stops after len characters: "ssl" would
    // otherwise match the name "ssl4".
    return static_cast<int>(std::strlen(name)) == len && !strncasecmp(name, text, len);
}

int CountColons(const StrPtr &s)
{
    int n = 0;
    for (int i = 0; i < s.Length(); ++i)
        n += s[i] == ':';
    return n;
}

} // namespace

NetPortParser::NetPortParser() : mPrefix(Row(PT_NONE)), mPrefixEffect(Row(PT_NONE)) {}

NetPortParser::NetPortParser(const StrRef &text) : NetPortParser()
{
    Parse(text);
}

NetPortParser::NetPortParser(const StrRef &text, const Prefix *extraTable) : NetPortParser()
{
    // The table must be set before Parse, because FindPrefix reads it there. Only the pointer is
    // kept.
    mExtraTable = extraTable;
    Parse(text);
}

NetPortParser::NetPortParser(const char *text) : NetPortParser()
{
    Parse(StrRef(text));
}

bool NetPortParser::operator==(const NetPortParser &o) const
{
    return mText == o.mText && mPrefixName == o.mPrefixName && mHost == o.mHost &&
           mPort == o.mPort && mHostPort == o.mHostPort && mMustHost == o.mMustHost &&
           mPrefix.mType == o.mPrefix.mType && mPrefixEffect.mType == o.mPrefixEffect.mType &&
           mExtraTable == o.mExtraTable;
}

const NetPortParser::Prefix &NetPortParser::FindPrefix(const char *text, int len) const
{
    // The names in the built-in table have 3 to 5 characters, so other lengths are rejected at
    // once. The limit holds for names in the extra table too.
    if (len < 3 || len > 5)
        return Row(PT_NONE);
    for (const auto &p : prefixes)
        if (*p.mName && SameWord(p.mName, text, len))
            return p;
    if (!mExtraTable)
        return Row(PT_NONE);
    const Prefix *p = mExtraTable;
    for (; *p->mName; ++p)
        if (SameWord(p->mName, text, len))
            return *p;
    // The extra table must end with a row whose name is empty. That row is the answer when nothing
    // matches, and Parse ignores it unless its type lies in the accepted range.
    return *p;
}

void NetPortParser::Parse(const StrRef &text)
{
    mText.Set(text);
    mHost.Clear();
    mPort.Clear();
    mHostPort.Clear();
    mZone.Clear();
    mMustHost = false;

    const char *t = mText.Text();
    const char *rest = t;
    const Prefix *prefix = &Row(PT_NONE);
    // Only the word before the first colon can be a prefix. In "ssl:host:1666" the rest becomes
    // "host:1666"; in "host:1666" the word is unknown, so the rest stays the whole text.
    if (const char *colon = std::strchr(t, ':')) {
        const Prefix &p = FindPrefix(t, static_cast<int>(colon - t));
        if (p.mType >= PT_JSH && p.mType <= PT_SSL64) {
            prefix = &p;
            rest = colon + 1;
        }
    } else if (mText == "rsh" || mText == "jsh") {
        prefix = &Row(mText == "rsh" ? PT_RSH : PT_JSH);
        // Without a colon the rest points at the terminator, so the command is empty.
        rest = t + mText.Length();
    }
    mPrefix = mPrefixEffect = *prefix;

    if (prefix->mType == PT_RSH || prefix->mType == PT_JSH) {
        // The whole command goes into the host and the port stays empty. Returning here keeps
        // colons and brackets inside the command from being split as an address.
        mHost.Set(rest);
        mHostPort.Set(rest);
        mPrefixName.Set(prefix->mName);
        return;
    }

    const char *close = std::strrchr(rest, ']');
    const char *lastColon = std::strrchr(rest, ':');
    if (*rest == '[' && close) {
        mHost.Set(rest + 1, static_cast<unsigned>(close - rest - 1));
        mHostPort.Set(rest);
        if (close[1] == ':') {
            mMustHost = true;
            mPort.Set(close + 2);
        } else {
            mPort.Set(close + 1);
        }
    } else if (lastColon) {
        // Splitting at the last colon lets an IPv6 address stand without brackets: "fe80::1:1666"
        // gives host "fe80::1" and port "1666".
        mHost.Set(rest, static_cast<unsigned>(lastColon - rest));
        mPort.Set(lastColon + 1);
        mHostPort.Set(rest);
        mMustHost = true;
    } else {
        mPort.Set(rest);
        mHostPort.Set(rest);
    }

    bool bracketed = false;
    // A MAC address is replaced by the IP address found for it, and stays as the host when the
    // look-up fails. This comes before the zone and family tests because they must see the new
    // host; mText and mHostPort keep the written form.
    if (NetUtils::IsMACAddress(mHost.Text(), bracketed)) {
        StrBuf mac;
        if (bracketed)
            mac.Set(mHost.Text() + 1, static_cast<unsigned>(mHost.Length() - 2));
        else
            mac.Set(mHost);
        StrBuf v4, v6;
        if (NetUtils::FindIPByMAC(mac.Text(), v4, v6)) {
            int w = mPrefix.mType;
            bool wants6 = w == PT_TCP6 || w == PT_TCP64 || w == PT_SSL6 || w == PT_SSL64;
            // The prefix decides only when both families were found; otherwise the one that exists
            // is used, even against the prefix.
            if (v4.Length() && v6.Length())
                mHost.Set(wants6 ? v6 : v4);
            else
                mHost.Set(v4.Length() ? v4 : v6);
        }
    }

    if (NetUtils::IsIpV6Address(mHost.Text(), false)) {
        const char *pct = std::strrchr(mHost.Text(), '%');
        if (pct && pct != mHost.Text())
            mZone.Set(pct);
    }

    int type = mPrefix.mType;
    if (type == PT_NONE || type == PT_TCP || type == PT_SSL) {
        bool ssl = type == PT_SSL;
        if (CountColons(mHost) >= 2) {
            if (NetUtils::IsIpV6Address(mHost.Text(), false))
                mPrefixEffect = Row(ssl ? PT_SSL6 : PT_TCP6);
        } else if (NetUtils::IsIpV4Address(mHost.Text(), false)) {
            mPrefixEffect = Row(ssl ? PT_SSL4 : PT_TCP4);
        }
    }
    mPrefixName.Set(mPrefixEffect.mName);
}

int NetPortParser::PortNum() const
{
    long long v = 0;
    if (!StrPtr::Atoi64(mPort.Text(), &v))
        return 0;
    return static_cast<int>(v);
}

StrBuf NetPortParser::String(int opts) const
{
    StrBuf out;
    if ((opts & PPO_PREFIX) && mPrefixName.Length() && mPrefixName != "tcp")
        out << mPrefixName << ":";
    if (mHost.Length())
        out << mHost;
    if (opts & PPO_PORT)
        out << ":" << mPort;
    return out;
}

bool NetPortParser::IsValid(Error *e) const
{
    if (MustRSH() || MustJSH())
        return true;
    if (std::strchr(mHost.Text(), ',')) {
        e->Set(MsgRpc::BadZVPort) << mText;
        return false;
    }
    // Parse takes a text without a colon as the port, so what fails here is an empty text, or a
    // form such as "[::1]" with nothing after the bracket.
    if (mMustHost || mPort.Length())
        return true;
    e->Set(MsgServer::PortMissing) << mText;
    return false;
}

StrBuf NetPortParser::GetQualifiedZVPort(const StrBuf &candidate, Error &e) const
{
    if (!mPort.Length()) {
        e.Set(MsgRpc::BadZVPort) << mText;
        return mText;
    }
    if (mHost.Length())
        return mText;
    if (candidate.Length()) {
        NetPortParser other(StrRef(candidate.Text(), candidate.Length()));
        // The candidate is returned whole and the port of this object is not merged into it. On
        // failure the own text comes back, so the caller has to test the error.
        if (other.Host().Length())
            return candidate;
    }
    e.Set(MsgRpc::NoHostnameForPort);
    return mText;
}

bool NetPortParser::MayIPv4() const
{
    switch (Type()) {
    case PT_NONE:
    case PT_TCP:
    case PT_SSL:
    case PT_TCP4:
    case PT_SSL4:
    case PT_TCP46:
    case PT_SSL46:
    case PT_TCP64:
    case PT_SSL64:
        return true;
    default:
        return false;
    }
}

bool NetPortParser::MayIPv6() const
{
    switch (Type()) {
    case PT_NONE:
    case PT_TCP:
    case PT_SSL:
        // With the tunable off, types that name no family are IPv4 only: this is false and
        // MustIPv4 is true. The two must keep agreeing.
        return Rfc3484();
    case PT_TCP6:
    case PT_SSL6:
    case PT_TCP46:
    case PT_SSL46:
    case PT_TCP64:
    case PT_SSL64:
        return true;
    default:
        return false;
    }
}

bool NetPortParser::PreferIPv4() const
{
    switch (Type()) {
    case PT_NONE:
    case PT_TCP:
    case PT_SSL:
        return !Rfc3484();
    case PT_TCP4:
    case PT_SSL4:
    case PT_TCP46:
    case PT_SSL46:
        return true;
    default:
        return false;
    }
}

bool NetPortParser::PreferIPv6() const
{
    int t = Type();
    // Types that name no family are absent even with the tunable on. Neither preference holds
    // then, and MustRfc3484 reports that case.
    return t == PT_TCP6 || t == PT_SSL6 || t == PT_TCP64 || t == PT_SSL64;
}

bool NetPortParser::MustIPv4() const
{
    int t = Type();
    if (t == PT_NONE || t == PT_TCP || t == PT_SSL)
        return !Rfc3484();
    return t == PT_TCP4 || t == PT_SSL4;
}

bool NetPortParser::MustIPv6() const
{
    return Type() == PT_TCP6 || Type() == PT_SSL6;
}

bool NetPortParser::MustRfc3484() const
{
    int t = Type();
    return (t == PT_NONE || t == PT_TCP || t == PT_SSL) && Rfc3484();
}

bool NetPortParser::WantIPv6() const
{
    // Unlike MayIPv6 this ignores the tunable: the type itself has to name IPv6, in either
    // position.
    int t = Type();
    return t == PT_TCP6 || t == PT_TCP46 || t == PT_TCP64 || t == PT_SSL6 || t == PT_SSL46 ||
           t == PT_SSL64;
}
