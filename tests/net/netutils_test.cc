// NetUtils: the address text tests, local and unspecified addresses, address formatting, the
// socket-address queries, buffer sizing under net.autotune, interface look-ups, and IntArray.
#include "net/netutils.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/intarray.h"
#include "net/netportparser.h"
#include "net_helper.h"
#include "support/strarray.h"
#include "support/strbuf.h"

namespace {

// Checks the address and socket helpers of NetUtils in three ways: tables of literal texts run
// through the classifiers, socket-address structures built by hand and read back, and the
// machine's own sockets and interfaces compared with what the helpers report. The interface tests
// need Linux's /sys/class/net and a loopback interface at 127.0.0.1. IntArray is tested at the end
// because the interface look-ups return their interface numbers in one, side by side with the list
// of addresses.
TEST(NetUtils, AddressTextTests)
{
    struct
    {
        const char *text;
        int v4Strict, v4Short, v6, mac;
    } rows[] = {
        {"", 0, 0, 0, 0},
        {"10.1", 0, 1, 0, 0},
        {"1.2.3.4", 1, 1, 0, 0},
        {"1.2.3.4:1666", 0, 0, 0, 0},
        {"1.2.3.4.5", 0, 0, 0, 0},
        {"1666", 0, 1, 0, 0},
        {"::1", 0, 0, 1, 0},
        {"[::1]", 0, 0, 1, 0},
        {"fe80::1%en0", 0, 0, 1, 0},
        {"::ffff:10.1.2.3", 0, 0, 1, 0},
        {"1:2:3:4:5:6:7:8", 0, 0, 1, 0},
        {"1:2", 0, 0, 0, 0},
        {"[fe80::1%en0]", 0, 0, 0, 0},
        {"::1]", 0, 0, 0, 0},
        {"1.2:3::4", 0, 0, 0, 0},
        {"::g", 0, 0, 0, 0},
        {"aa:BB:cc:00:11:22", 0, 0, 0, 1},
        {"[aa:bb:cc:00:11:22]", 0, 0, 0, 1},
        {"aaa:bb:cc:00:11:22", 0, 0, 0, 0},
        {"a:bb:cc:00:11:22", 0, 0, 0, 0},
        {"aa:bb:cc:00:11:2", 0, 0, 0, 1},
        {"aa:bb:cc:00:11", 0, 0, 0, 0},
        {"aa:bb:cc:00:11:22]", 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(NetUtils::IsIpV4Address(r.text, false), r.v4Strict == 1);
        EXPECT_EQ(NetUtils::IsIpV4Address(r.text, true), r.v4Short == 1);
        EXPECT_EQ(NetUtils::IsIpV6Address(r.text, false), r.v6 == 1);
        bool bracket = false;
        EXPECT_EQ(NetUtils::IsMACAddress(r.text, bracket), r.mac == 1);
        // The flag follows the first character even where the answer is no: "[::1]" is no MAC
        // address yet must set it. An empty text has no first character, so its flag isn't
        // compared.
        if (r.text[0]) {
            EXPECT_EQ(bracket, r.text[0] == '[');
        }
    }
}

TEST(NetUtils, LocalAndUnspecifiedAddresses)
{
    struct
    {
        const char *text;
        int local, unspecified;
    } rows[] = {
        {"", 1, 1},          {"127.5.6.7", 1, 0}, {"::1", 1, 0},     {"::ffff:127.0.0.2", 1, 0},
        {"localhost", 0, 0}, {"10.0.0.1", 0, 0},  {"0.0.0.0", 0, 1}, {"::", 0, 1},
        {"1.0.0.0", 0, 0},   {"::2", 0, 0},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(NetUtils::IsLocalAddress(r.text, false), r.local == 1) << r.text;
        EXPECT_EQ(NetUtils::IsAddrUnspecified(r.text), r.unspecified == 1) << r.text;
    }
    // The all-zero MAC text is local only when the second argument is true.
    EXPECT_TRUE(NetUtils::IsLocalAddress("00:00:00:00:00:00", true));
    EXPECT_FALSE(NetUtils::IsLocalAddress("00:00:00:00:00:00", false));
}

TEST(NetUtils, FormatsAndQueriesSocketAddresses)
{
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    // Stored in network byte order, as in a real socket address; GetInPort must give it back in
    // host order.
    v6.sin6_port = htons(1666);
    inet_pton(AF_INET6, "::1", &v6.sin6_addr);
    auto *sa6 = reinterpret_cast<sockaddr *>(&v6);
    StrBuf out;
    // The third argument picks the form: 2 gives address and port, 0 the address alone. IPv6 keeps
    // its brackets either way. The buffer is reused, so a call must replace the old text and not
    // append to it.
    NetUtils::GetAddress(AF_INET6, sa6, 2, out);
    EXPECT_STREQ(out.Text(), "[::1]:1666");
    NetUtils::GetAddress(AF_INET6, sa6, 0, out);
    EXPECT_STREQ(out.Text(), "[::1]");
    // An IPv4-mapped address is shown as plain IPv4, without brackets or prefix, though the family
    // is still AF_INET6.
    inet_pton(AF_INET6, "::ffff:10.0.0.1", &v6.sin6_addr);
    NetUtils::GetAddress(AF_INET6, sa6, 2, out);
    EXPECT_STREQ(out.Text(), "10.0.0.1:1666");
    // The structure still says AF_INET6, so it is the family passed in that decides the result.
    NetUtils::GetAddress(AF_UNIX, sa6, 2, out);
    EXPECT_STREQ(out.Text(), "unknown");

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(80);
    inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
    auto *sa4 = reinterpret_cast<sockaddr *>(&v4);
    NetUtils::GetAddress(AF_INET, sa4, 2, out);
    EXPECT_STREQ(out.Text(), "127.0.0.1:80");
    NetUtils::GetAddress(AF_INET, sa4, 1, out);
    EXPECT_GT(out.Length(), 0) << "a name or the numeric form";

    // These are the sizes of sockaddr_in and sockaddr_in6 on Linux.
    EXPECT_EQ(NetUtils::GetAddrSize(sa4), 16);
    EXPECT_EQ(NetUtils::GetAddrSize(sa6), 28);
    EXPECT_EQ(NetUtils::GetInPort(sa4), 80);
    EXPECT_EQ(NetUtils::GetInPort(sa6), 1666);
    EXPECT_TRUE(NetUtils::IsAddrIPv4(sa4));
    EXPECT_TRUE(NetUtils::IsAddrIPv6(sa6));
    EXPECT_FALSE(NetUtils::IsAddrUnspecified(sa4));
    EXPECT_TRUE(NetUtils::SetAddrUnspecified(sa4));
    EXPECT_TRUE(NetUtils::IsAddrUnspecified(sa4));
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(NetUtils::GetInAddr(&other), nullptr);
    EXPECT_EQ(NetUtils::GetInPort(&other), -1);
    EXPECT_TRUE(NetUtils::IsAddrUnspecified(&other));
    EXPECT_FALSE(NetUtils::SetAddrUnspecified(&other));

    // 0x02 checks the leading zero, and the bytes above 0x7f that no sign extension gets into the
    // text.
    const unsigned char mac[6] = {0, 0x1b, 0xaa, 0xff, 0x10, 0x02};
    NetUtils::MacBytesToStr(mac, out);
    EXPECT_STREQ(out.Text(), "00:1B:AA:FF:10:02");
}

TEST(NetUtils, SocketSizesRiseOnlyWithoutAutotune)
{
    auto sizes = [](int fd) {
        int snd = 0, rcv = 0;
        socklen_t l = sizeof snd;
        getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, &l);
        l = sizeof rcv;
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, &l);
        return std::pair{snd, rcv};
    };
    // Linux stores twice the 8192 asked for, 16384, which is still under the 65536 wanted below,
    // so a rise shows.
    int small = 8192;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto before = sizes(fd);
    NetUtils::SetupSocketSizes(fd, false);
    EXPECT_EQ(sizes(fd), before) << "net.autotune=1 leaves the sizes to the system";
    {
        nettest::TunableScope autotune("net.autotune", 0);
        nettest::TunableScope size("net.tcpsize", 65536);
        NetUtils::SetupSocketSizes(fd, false);
        // Linux doubles what is asked for to make room for its bookkeeping.
        EXPECT_GE(sizes(fd).first, 65536);
        EXPECT_GE(sizes(fd).second, 65536);
        auto raised = sizes(fd);
        // Even doubled, 16384 gives only 32768, less than the socket now has, so applying it would
        // show as a drop.
        nettest::TunableScope smaller("net.tcpsize", 16384);
        NetUtils::SetupSocketSizes(fd, false);
        EXPECT_EQ(sizes(fd), raised) << "never made smaller";
    }
    close(fd);
}

TEST(NetUtils, InterfaceLookUps)
{
    StrBuf v4, v6;
    EXPECT_FALSE(NetUtils::FindIPByMAC("02:00:5e:ab:cd:ef", v4, v6));
    EXPECT_EQ(v4.Length() + v6.Length(), 0);
    // The loopback interface's all-zero address never names an interface.
    EXPECT_FALSE(NetUtils::FindIPByMAC("00:00:00:00:00:00", v4, v6));

    StrArray all;
    IntArray index;
    ASSERT_TRUE(NetUtils::FindAllIPsFromAllNICs(&all, &index, true, true, false, true));
    EXPECT_GE(all.GetIndex(StrRef("127.0.0.1")), 0);
    // The arrays run in parallel: index[i] is the interface number of address i. Real interface
    // numbers start at 1, hence the check for more than 0.
    EXPECT_EQ(index.Count(), all.Count());
    int at = all.GetIndex(StrRef("127.0.0.1"));
    EXPECT_GT(index[at], 0);
    EXPECT_TRUE(NetUtils::IsAddressOnNIC(StrRef("127.0.0.1"), nullptr, true));
    EXPECT_FALSE(NetUtils::IsAddressOnNIC(StrRef("127.0.0.1"), nullptr, false));

    // The three calls append to one list, so entry 0 comes from the first and entry 1 from the
    // second, which loses brackets, scope and port. "localhost" may give several addresses, so the
    // count only has a lower bound.
    StrArray found;
    EXPECT_TRUE(NetUtils::GetAddressesFromFQDN(StrRef("127.0.0.1"), found));
    EXPECT_TRUE(NetUtils::GetAddressesFromFQDN(StrRef("[fe80::1%lo]:1666"), found));
    EXPECT_TRUE(NetUtils::GetAddressesFromFQDN(StrRef("localhost"), found));
    ASSERT_GE(found.Count(), 3);
    EXPECT_STREQ(found.Get(0)->Text(), "127.0.0.1");
    EXPECT_STREQ(found.Get(1)->Text(), "fe80::1");
}

// The hardware addresses as sysfs lists them are the oracle: an interface that is up yields its
// addresses (and the port parser puts one in place of the MAC text); one that is down, none.
TEST(NetUtils, FindsInterfaceAddressesByMac)
{
    int checked = 0;
    for (const auto &dir : std::filesystem::directory_iterator("/sys/class/net")) {
        std::string name = dir.path().filename();
        std::string mac = nettest::ReadFile(dir.path() / "address");
        std::string flags = nettest::ReadFile(dir.path() / "flags");
        // Six two-digit bytes and five colons make 17 characters; anything shorter can't be such
        // an address.
        if (name == "lo" || mac.size() < 17 || flags.empty())
            continue;
        // Cuts the line end that sysfs adds, which would spoil the look-up and the port texts
        // built below.
        mac.resize(17);
        // The file holds hexadecimal text: "0x1003" has the lowest bit, IFF_UP, set.
        bool up = std::stoul(flags, nullptr, 16) & IFF_UP;
        StrBuf v4, v6;
        bool found = NetUtils::FindIPByMAC(mac.c_str(), v4, v6);
        StrArray addrs;
        IntArray index;
        NetUtils::FindAllIPsFromAllNICs(&addrs, &index, true, true, false, false);
        bool hasIp = false;
        for (int i = 0; i < addrs.Count(); ++i)
            hasIp |= index[i] == static_cast<int>(if_nametoindex(name.c_str()));
        SCOPED_TRACE(name + " " + mac);
        EXPECT_EQ(found, up && hasIp);
        if (!found)
            continue;
        ++checked;
        if (v6.Length()) {
            EXPECT_NE(std::string(v6.Text()).find('%'), std::string::npos) << "with its scope";
        }
        // Without a prefix the port parser prefers the IPv4 address, with "tcp6:" the IPv6 one,
        // and each falls back to the other when its own is empty.
        NetPortParser p(("[" + mac + "]:1666").c_str());
        EXPECT_STREQ(p.Host().Text(), v4.Length() ? v4.Text() : v6.Text());
        NetPortParser six(("tcp6:" + mac + ":1666").c_str());
        EXPECT_STREQ(six.Host().Text(), v6.Length() ? v6.Text() : v4.Text());
    }
    if (!checked)
        GTEST_SKIP() << "no interface that is up has a hardware address and an IP address";
}

TEST(NetUtils, IntArrayGrowsWithItsFillValue)
{
    IntArray a(2, -7);
    EXPECT_EQ(a.Capacity(), 2);
    a[0] = 5;
    // Index 10 lies past the capacity of 2, so operator[] grows the array, keeps a[0] and gives
    // untouched slots such as a[9] the fill value. The growth goes beyond the 11 slots needed, to
    // 15.
    a[10] = 3;
    EXPECT_EQ(a.Capacity(), 15);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(a[9], -7);
    EXPECT_EQ(a[10], 3);
    a[0];
    IntArray b;
    b[0] = 1;
    EXPECT_EQ(b.Capacity(), 1);
    b.SetCount(4);
    // Asking for a lower count changes nothing: it stays at 4.
    b.SetCount(2);
    EXPECT_EQ(b.Count(), 4);
}

} // namespace
