// NetPortParser: every prefix and host form with the prefix in effect, validity, the qualified
// port and the printed form; the family rules of each prefix under net.rfc3484.
#include "net/netportparser.h"

#include <gtest/gtest.h>

#include "msgs/msgrpc.h"
#include "msgs/msgserver.h"
#include "net_helper.h"
#include "support/error.h"

namespace {

// One row of the parsing table. The text goes into NetPortParser, and the other fields are what
// its getters must give back.
struct Case
{
    const char *text;
    const char *prefix; // in effect
    const char *host;
    const char *port;
    const char *hostPort;
    // Expected from MustHost(). It does not follow from a host being present: "myhost:" has it set
    // with no port at all, while "[::1]1666", which lacks the colon after the bracket, has it
    // clear although "::1" is still parsed as the host.
    bool hostFlag;
    int written; // the prefix type as written
};

const Case cases[] = {
    {"1666", "", "", "1666", "1666", false, 0},
    {"myhost:1666", "", "myhost", "1666", "myhost:1666", true, 0},
    {"host:1666", "", "host", "1666", "host:1666", true, 0},
    {"TCP:myhost:1666", "tcp", "myhost", "1666", "myhost:1666", true, 3},
    {"tcp:1666", "tcp", "", "1666", "1666", false, 3},
    {"tcp4:myhost:1666", "tcp4", "myhost", "1666", "myhost:1666", true, 4},
    {"tcp6:myhost:1666", "tcp6", "myhost", "1666", "myhost:1666", true, 5},
    {"tcp46:10.0.0.1:1666", "tcp46", "10.0.0.1", "1666", "10.0.0.1:1666", true, 6},
    {"tcp64:[::1]:1666", "tcp64", "::1", "1666", "[::1]:1666", true, 7},
    {"10.0.0.1:1666", "tcp4", "10.0.0.1", "1666", "10.0.0.1:1666", true, 0},
    {"tcp:10.0.0.1:1666", "tcp4", "10.0.0.1", "1666", "10.0.0.1:1666", true, 3},
    {"ssl:10.0.0.1:1666", "ssl4", "10.0.0.1", "1666", "10.0.0.1:1666", true, 8},
    {"[::1]:1666", "tcp6", "::1", "1666", "[::1]:1666", true, 0},
    {"ssl:[::1]:1666", "ssl6", "::1", "1666", "[::1]:1666", true, 8},
    {"::1:1666", "tcp6", "::1", "1666", "::1:1666", true, 0},
    {"[fe80::1%eth0]:1666", "tcp6", "fe80::1%eth0", "1666", "[fe80::1%eth0]:1666", true, 0},
    {"[::1]1666", "tcp6", "::1", "1666", "[::1]1666", false, 0},
    {"ssl4:myhost:1666", "ssl4", "myhost", "1666", "myhost:1666", true, 9},
    {"ssl6:myhost:1666", "ssl6", "myhost", "1666", "myhost:1666", true, 10},
    {"SSL46:myhost:1666", "ssl46", "myhost", "1666", "myhost:1666", true, 11},
    {"ssl64:myhost:1666", "ssl64", "myhost", "1666", "myhost:1666", true, 12},
    {"rsh:zvd -r /srv -i --opt=a:b", "rsh", "zvd -r /srv -i --opt=a:b", "",
     "zvd -r /srv -i --opt=a:b", false, 2},
    {"jsh:run it", "jsh", "run it", "", "run it", false, 1},
    {"rsh", "rsh", "", "", "", false, 2},
    {"myhost:", "", "myhost", "", "myhost:", true, 0},
    {"", "", "", "", "", false, 0},
    {"tcpx:myhost:1666", "", "tcpx:myhost", "1666", "tcpx:myhost:1666", true, 0},
};

TEST(NetPortParser, TakesEveryFormApart)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        NetPortParser p(c.text);
        EXPECT_STREQ(p.GetPrefixName().Text(), c.prefix);
        EXPECT_STREQ(p.Host().Text(), c.host);
        EXPECT_STREQ(p.Port().Text(), c.port);
        EXPECT_STREQ(p.HostPort().Text(), c.hostPort);
        EXPECT_EQ(p.MustHost(), c.hostFlag);
        // The table holds plain numbers, not the enumerators, so renumbering the prefix types
        // makes this fail.
        EXPECT_EQ(p.GetPrefix().mType, c.written);
        EXPECT_STREQ(p.GetPortText().Text(), c.text);
    }
    // The zone keeps its percent sign, and Host() still contains it as well.
    EXPECT_STREQ(NetPortParser("[fe80::1%eth0]:1666").Zone().Text(), "%eth0");
    EXPECT_STREQ(NetPortParser("myhost:1666").Zone().Text(), "");
}

TEST(NetPortParser, ValidityAndTheQualifiedPort)
{
    struct
    {
        const char *text;
        // Null marks text that must be valid; otherwise this points at the error IsValid must
        // report.
        const ErrorId *fails;
    } rows[] = {{"1666", nullptr},
                {"myhost:", nullptr},
                {"rsh:a:b:c", nullptr},
                {"", &MsgServer::PortMissing},
                {"a,b:1666", &MsgRpc::BadZVPort}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        Error e;
        EXPECT_EQ(NetPortParser(r.text).IsValid(&e), r.fails == nullptr);
        if (r.fails) {
            EXPECT_TRUE(e.CheckIds(*r.fails));
        }
    }
    Error e;
    StrBuf msg;
    NetPortParser("").IsValid(&e);
    e.Fmt(msg);
    EXPECT_STREQ(msg.Text(), "This network address '' does not include a port name or number.");

    // One Error serves the next three calls. The first two must leave it clean, which is checked
    // once after both, and the third must fill it.
    Error q;
    EXPECT_STREQ(NetPortParser("h:1666").GetQualifiedZVPort(StrBuf("x:1"), q).Text(), "h:1666");
    // A port without a host gives way to the fallback when the fallback has one. When neither
    // does, as with "1666" and "1" below, the original text comes back together with an error.
    EXPECT_STREQ(NetPortParser("1666").GetQualifiedZVPort(StrBuf("x:1"), q).Text(), "x:1");
    EXPECT_FALSE(q.Test());
    EXPECT_STREQ(NetPortParser("1666").GetQualifiedZVPort(StrBuf("1"), q).Text(), "1666");
    EXPECT_TRUE(q.CheckIds(MsgRpc::NoHostnameForPort));
    // "h:" passes IsValid above but is refused here, because a qualified port needs the port part
    // too. It needs its own Error, since q already holds one.
    Error b;
    NetPortParser("h:").GetQualifiedZVPort(StrBuf("x:1"), b);
    EXPECT_TRUE(b.CheckIds(MsgRpc::BadZVPort));
}

TEST(NetPortParser, PrintsAndCompares)
{
    NetPortParser p("ssl:[::1]:1666");
    // The prefix printed is the one in effect, and the host comes without brackets: "ssl6:" then
    // "::1" then ":1666".
    EXPECT_STREQ(p.String(NetPortParser::PPO_PREFIX | NetPortParser::PPO_PORT).Text(),
                 "ssl6:::1:1666");
    EXPECT_STREQ(NetPortParser("tcp:h:1666").String(3).Text(), "h:1666");
    EXPECT_STREQ(NetPortParser("h:1666").String(0).Text(), "h");
    EXPECT_EQ(NetPortParser("h:1666").PortNum(), 1666);
    // A port that is not a number yields 0 rather than an error.
    EXPECT_EQ(NetPortParser("h:p4").PortNum(), 0);

    NetPortParser a("tcp:h:1"), b;
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);
    // The two now differ in the port alone, so equality has to take it into account.
    b.Parse(StrRef("tcp:h:2"));
    EXPECT_FALSE(a == b);
}

TEST(NetPortParser, ExtraPrefixTableIsSearchedAfterTheBuiltInNames)
{
    // The entry with the empty name ends the table. FindPrefix returns a reference to that entry
    // when nothing matches, and it reads the table after construction, so the table must outlive
    // the parser.
    static const NetPortParser::Prefix extra[] = {{"zvx", 3}, {"", 0}};
    NetPortParser p(StrRef("ZVX:h:1"), extra);
    EXPECT_EQ(p.GetPrefix().mType, 3);
    EXPECT_STREQ(p.Host().Text(), "h");
    EXPECT_EQ(&p.FindPrefix("nope", 4), &extra[1]);
    EXPECT_EQ(p.FindPrefix("tcp6", 4).mType, NetPortParser::PT_TCP6);
    // The whole given length has to match: "tcp6xx" is not accepted for starting with "tcp6".
    EXPECT_EQ(p.FindPrefix("tcp6xx", 6).mType, 0);
}

TEST(NetPortParser, FamilyRulesFollowThePrefixAndRfc3484)
{
    // May4 May6 Pref4 Pref6 Must4 Must6 Rfc WantV6 SSL NonSSL
    struct
    {
        const char *text;
        // Expected flags with net.rfc3484 at 0 and at 1, in the column order above. For "ssl:h:1",
        // "1010100010" means that IPv4 is allowed, preferred and required, with SSL; turning the
        // tunable on gives "1100001010", where both families are allowed and the RFC order is
        // required. Prefixes that name a family read the same both ways.
        const char *off;
        const char *on;
    } rows[] = {
        {"h:1", "1010100000", "1100001000"},       {"tcp:h:1", "1010100001", "1100001001"},
        {"tcp4:h:1", "1010100001", "1010100001"},  {"tcp6:h:1", "0101010101", "0101010101"},
        {"tcp46:h:1", "1110000101", "1110000101"}, {"tcp64:h:1", "1101000101", "1101000101"},
        {"ssl:h:1", "1010100010", "1100001010"},   {"ssl64:h:1", "1101000110", "1101000110"},
        {"rsh:c", "0000000000", "0000000000"},
    };
    for (int rfc = 0; rfc < 2; ++rfc) {
        nettest::TunableScope scope("net.rfc3484", rfc);
        for (const auto &r : rows) {
            NetPortParser p(r.text);
            // The calls below are in the same order as the columns, so a new one needs a new digit
            // in every row.
            std::string got;
            for (bool b :
                 {p.MayIPv4(), p.MayIPv6(), p.PreferIPv4(), p.PreferIPv6(), p.MustIPv4(),
                  p.MustIPv6(), p.MustRfc3484(), p.WantIPv6(), p.MustSSL(), p.MustNonSSL()})
                got += b ? '1' : '0';
            EXPECT_EQ(got, rfc ? r.on : r.off) << r.text << " rfc3484=" << rfc;
        }
    }
    EXPECT_TRUE(NetPortParser("rsh:c").MustRSH());
    EXPECT_TRUE(NetPortParser("jsh:c").MustJSH());
}

} // namespace
