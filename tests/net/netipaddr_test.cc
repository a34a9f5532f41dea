// NetIPAddr: parsing, the printed form, the IPv4-mapped form and matching with prefix lengths,
// IPv4 against IPv6 included; the IPv6 mask helpers.
#include "net/netipaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// A length of -1 stands for no prefix length given.
NetIPAddr Addr(const char *text, int len = -1)
{
    return NetIPAddr(StrRef(text), len);
}

TEST(NetIPAddr, ParsesAndPrints)
{
    // The printed form is the text as given, the length, then the type, with !! for text that did
    // not parse. Brackets are accepted around a plain IPv6 address but not around one with a zone,
    // and the zone is reported with its percent sign.
    struct
    {
        const char *text;
        int len;
        const char *printed;
        const char *zone;
    } rows[] = {
        {"10.1.2.3", 8, "<10.1.2.3/8%v4>", ""},
        {"10.1", -1, "<10.1/-1%v4>", ""},
        {"::1", -1, "<::1/-1%v6>", ""},
        {"[fe80::1%eth0]", 64, "<[fe80::1%eth0]/64%!!>", ""},
        {"[fe80::1]", 64, "<[fe80::1]/64%v6>", ""},
        {"fe80::1%eth0", 64, "<fe80::1%eth0/64%v6>", "%eth0"},
        {"myhost", 0, "<myhost/0%!!>", ""},
        {"1.2.3.4.5", 0, "<1.2.3.4.5/0%!!>", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        NetIPAddr a = Addr(r.text, r.len);
        StrBuf out;
        a.ToString(out);
        EXPECT_STREQ(out.Text(), r.printed);
        EXPECT_STREQ(a.GetZone().Text(), r.zone);
    }
    EXPECT_STREQ(Addr("10.1").TypeName(), "IPv4");
    EXPECT_STREQ(Addr("::").TypeName(), "IPv6");
    EXPECT_STREQ(Addr("x").TypeName(), "<invalid>");
    EXPECT_STREQ(NetIPAddr::TypeName(7), "<unknown>");
    NetIPAddr shortForm = Addr("10.1");
    auto &in = reinterpret_cast<const sockaddr_in &>(shortForm.GetAddr());
    EXPECT_EQ(ntohl(in.sin_addr.s_addr), 0x0A000001u) << "inet_aton's short form";
}

TEST(NetIPAddr, MapsIPv4IntoIPv6)
{
    NetIPAddr m = Addr("10.1.2.3", 8).MapV4toV6();
    EXPECT_STREQ(m.GetIPAddress().Text(), "::FFFF:10.1.2.3");
    // The mapped form puts 96 fixed bits in front, so the length 8 becomes 96 + 8 = 104. An absent
    // length stays -1 below instead of becoming 95.
    EXPECT_EQ(m.GetPrefixLen(), 104);
    EXPECT_EQ(m.GetType(), NetIPAddr::IPADDR_V6);
    // Compares the binary addresses, so the case of FFFF in the text does not matter.
    EXPECT_TRUE(NetIPAddr::IPAddrStorageEquals(m.GetAddr(), Addr("::ffff:10.1.2.3").GetAddr()));
    EXPECT_EQ(Addr("10.1.2.3").MapV4toV6().GetPrefixLen(), -1);
    // An address that is already IPv6 comes back unchanged, length included.
    EXPECT_TRUE(Addr("::1", 3).MapV4toV6() == Addr("::1", 3));
}

TEST(NetIPAddr, MatchesUnderPrefixLengths)
{
    // Against an IPv6 pattern the length counts all 128 bits: 112 leaves 16 bits of the IPv4 part,
    // so 10.1 matches, while 120 adds the third byte, where 2 differs from 0. Lengths 15 and 16
    // straddle the one bit in which fe80 and fe81 differ. Length -1 compares whole addresses, and
    // text that does not parse matches nothing, even at length 0.
    struct
    {
        const char *a;
        const char *b;
        int len;
        bool match;
    } rows[] = {
        {"10.1.2.3", "10.1.0.0", 16, true},
        {"10.1.2.3", "10.2.0.0", 16, false},
        {"10.1.2.3", "10.1.2.3", -1, true},
        {"10.1.2.3", "10.1.2.4", 32, false},
        {"10.1.2.3", "10.1.2.2", 31, true},
        {"10.1.2.3", "99.9.9.9", 0, true},
        {"fe80::1", "fe80::2", 64, true},
        {"fe80::1", "fe80::2", 128, false},
        {"fe80::1", "fe81::1", 15, true},
        {"fe80::1", "fe81::1", 16, false},
        {"fe80::1", "fe80::1", -1, true},
        {"10.1.2.3", "::ffff:10.1.2.3", 128, true},
        {"10.1.2.3", "::ffff:10.1.0.0", 112, true},
        {"10.1.2.3", "::ffff:10.1.0.0", 120, false},
        {"::ffff:127.0.0.5", "127.0.0.1", -1, false},
        {"myhost", "myhost", -1, false},
        {"10.1.2.3", "garbage", 0, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(Addr(r.a).Match(StrRef(r.b), r.len), r.match)
            << r.a << " vs " << r.b << "/" << r.len;
}

TEST(NetIPAddr, EqualityAndMasks)
{
    EXPECT_TRUE(Addr("10.1.2.3", 8) == Addr("10.1.2.3", 8));
    EXPECT_FALSE(Addr("10.1.2.3", 8) == Addr("10.1.2.3", 9));
    // Equality goes by text and length too, so two unparsable addresses can be equal although
    // Match refuses them.
    EXPECT_TRUE(Addr("bad", 1) == Addr("bad", 1));
    EXPECT_FALSE(Addr("::1") == Addr("0::1")) << "the texts differ";

    in6_addr mask;
    // Twelve bits are one full byte and the top four bits of the next: FF, F0, then zeros.
    Netmask6FromPrefixLen(&mask, 12);
    EXPECT_EQ(mask.s6_addr[0], 0xFF);
    EXPECT_EQ(mask.s6_addr[1], 0xF0);
    EXPECT_EQ(mask.s6_addr[2], 0);
    // A length beyond 128 still fills the mask to its last byte.
    Netmask6FromPrefixLen(&mask, 500);
    EXPECT_EQ(mask.s6_addr[15], 0xFF);
    in6_addr a{}, b{};
    b.s6_addr[15] = 1;
    // The addresses differ only in bit 128. Length 200 acts as a full comparison and sees it, 127
    // stops just short of it, and a null address is unequal even at length 0.
    EXPECT_FALSE(NetEqualsV6(&a, &b, 200));
    EXPECT_TRUE(NetEqualsV6(&a, &b, 127));
    EXPECT_TRUE(NetEqualsV6(&a, &b, 0));
    EXPECT_FALSE(NetEqualsV6(nullptr, &b, 0));
}

} // namespace
