// NetPortParser: a port text taken apart into transport prefix, host and port (or, for the
// child-process prefixes, a command), with the address-family rules of its prefix.
#pragma once

#include "support/strbuf.h"

class Error;

class NetPortParser
{
public:
    enum PrefixType
    {
        PT_NONE = 0,
        PT_JSH = 1,
        PT_RSH = 2,
        PT_TCP = 3,
        PT_TCP4 = 4,
        PT_TCP6 = 5,
        PT_TCP46 = 6,
        PT_TCP64 = 7,
        PT_SSL = 8,
        PT_SSL4 = 9,
        PT_SSL6 = 10,
        PT_SSL46 = 11,
        PT_SSL64 = 12
    };

    struct Prefix
    {
        const char *mName;
        int mType;
    };

    // Bits of String.
    enum PPOpts
    {
        PPO_PREFIX = 1, // the prefix in effect and a colon (not for "tcp" or none)
        PPO_PORT = 2    // a colon and the port
    };

    NetPortParser();
    explicit NetPortParser(const StrRef &text);
    NetPortParser(const StrRef &text, const Prefix *extraTable);
    explicit NetPortParser(const char *text);
    NetPortParser(const NetPortParser &other) = default;
    NetPortParser &operator=(const NetPortParser &other) = default;
    bool operator==(const NetPortParser &other) const;

    void Parse(const StrRef &text);

    // The row of the prefix, or the row of no prefix.
    const Prefix &FindPrefix(const char *text, int len) const;

    const StrBuf &GetPortText() const { return mText; }
    const StrBuf &GetPrefixName() const { return mPrefixName; }
    const StrBuf &Host() const { return mHost; }
    const StrBuf &Port() const { return mPort; }
    const StrBuf &HostPort() const { return mHostPort; }
    const StrBuf &Zone() const { return mZone; }
    bool MustHost() const { return mMustHost; }
    const Prefix &GetPrefix() const { return mPrefix; }
    const Prefix &GetPrefixInEffect() const { return mPrefixEffect; }

    int PortNum() const;
    StrBuf String(int opts) const;
    bool IsValid(Error *e) const;
    StrBuf GetQualifiedZVPort(const StrBuf &candidate, Error &e) const;

    bool MayIPv4() const;
    bool MayIPv6() const;
    bool PreferIPv4() const;
    bool PreferIPv6() const;
    bool MustIPv4() const;
    bool MustIPv6() const;
    bool MustRfc3484() const;
    bool WantIPv6() const;
    bool MustSSL() const { return Type() >= PT_SSL && Type() <= PT_SSL64; }
    bool MustNonSSL() const { return MustNonSSL(mPrefixEffect); }
    static bool MustNonSSL(const Prefix &p) { return p.mType >= PT_TCP && p.mType <= PT_TCP64; }
    bool MustRSH() const { return Type() == PT_RSH; }
    bool MayRSH() const { return Type() == PT_RSH; }
    bool MustJSH() const { return Type() == PT_JSH; }
    bool MayJSH() const { return Type() == PT_JSH; }

private:
    int Type() const { return mPrefixEffect.mType; }

    StrBuf mText;
    StrBuf mPrefixName;
    StrBuf mHost;
    StrBuf mPort;
    StrBuf mHostPort;
    StrBuf mZone;
    bool mMustHost = false;
    Prefix mPrefix;
    Prefix mPrefixEffect;
    const Prefix *mExtraTable = nullptr;
};
