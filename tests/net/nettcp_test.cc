// The endpoint factory and the TCP endpoint and transport over loopback: connecting and
// accepting, addresses, end of stream and half-close, the maximum wait and the break object,
// socket options as the kernel reports them, IPv6 when ::1 exists, the TLS sniffing check.
#include "net/nettcpendpoint.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "common/hermetic.h"
#include "msgs/msgrpc.h"
#include "msgs/msgserver.h"
#include "net/netstdioendpoint.h"
#include "net/nettcpselector.h"
#include "net/nettcptransport.h"
#include "net_helper.h"
#include "support/error.h"

using nettest::TunableScope;

namespace {

// A failed getsockopt leaves v at -1, which none of the expected values equals, so a failure
// cannot pass for a real setting.
int Option(int fd, int level, int option)
{
    int v = -1;
    socklen_t l = sizeof v;
    getsockopt(fd, level, option, &v, &l);
    return v;
}

std::string Text(const Error &e)
{
    StrBuf m;
    e.Fmt(m);
    return m.Text();
}

// Answers "alive" until told otherwise, counting the questions.
struct Breaker : KeepAlive
{
    std::atomic<int> asked{0};
    // How many questions are answered with yes; the default is in effect no limit.
    std::atomic<int> aliveFor{1 << 30};
    // The count goes up before the comparison, so the refusal is counted too: with aliveFor at 3,
    // questions 1 to 3 get yes, question 4 gets no, and asked ends at 4.
    int IsAlive() override { return ++asked <= aliveFor; }
    // A wait is cut into slices of 50 milliseconds, with a question between them.
    int PollMs() override { return 50; }
};

TEST(NetEndPoint, CreatePicksTheEndpointByPrefix)
{
    enum Kind
    {
        Tcp,
        Child
    };
    struct
    {
        const char *port;
        Kind kind;
    } rows[] = {{"1666", Tcp},    {"tcp:h:1", Tcp},   {"tcp64:h:1", Tcp}, {"[::1]:1", Tcp},
                {"ssl:h:1", Tcp}, {"ssl64:h:1", Tcp}, {"rsh:cat", Child}, {"jsh:server -i", Child}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.port);
        Error e;
        std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(r.port, &e));
        ASSERT_TRUE(ep);
        EXPECT_FALSE(e.Test());
        // Both casts are checked in each row, so an endpoint must be of the expected kind and not
        // of the other. SSL ports also count as TCP endpoints here; IsSSL below tells them apart.
        EXPECT_EQ(dynamic_cast<NetTcpEndPoint *>(ep.get()) != nullptr, r.kind == Tcp);
        EXPECT_EQ(dynamic_cast<NetStdioEndPoint *>(ep.get()) != nullptr, r.kind == Child);
        EXPECT_STREQ(ep->GetPortParser().GetPortText().Text(), r.port);
    }
    Error e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create("ssl:h:1", &e));
    EXPECT_TRUE(ep->IsSSL());
}

TEST(NetTcp, ConnectsAcceptsAndReportsAddresses)
{
    nettest::TcpPair p = nettest::MakeTcpPair();
    ASSERT_TRUE(p.client) << p.why;
    EXPECT_EQ(p.client->IsAccepted(), 0);
    EXPECT_EQ(p.server->IsAccepted(), 1);
    // Flag 2 adds the port to the address, while 0 leaves the bare address. The client's own
    // address must also be what the server sees as its peer.
    std::string mine = p.client->GetAddress(2)->Text();
    EXPECT_EQ(mine, std::string("127.0.0.1:") + std::to_string(p.client->GetPortNum()));
    EXPECT_EQ(std::string(p.server->GetPeerAddress(2)->Text()), mine);
    EXPECT_STREQ(p.client->GetAddress(0)->Text(), "127.0.0.1");
    EXPECT_STREQ(p.client->GetPeerAddress(4)->Text(), "127.0.0.1");
    // Flags 4 and 2 together still add the port. The test does not know the listening port, so it
    // checks only how the text begins.
    EXPECT_EQ(std::string(p.client->GetPeerAddress(6)->Text()).rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(p.client->IsSockIPv6(), 0);
    EXPECT_EQ(p.client->HasAddress(), 1);
    EXPECT_GT(p.client->GetSendBuffering(), 0);
    EXPECT_GT(p.client->GetRecvBuffering(), 0);
    EXPECT_EQ(p.client->DuplexReady(), 1);
    EXPECT_EQ(p.client->IsAlive(), 1);

    Error e;
    p.client->Send("hello", 5, &e);
    char buf[16];
    // Receive returns what has arrived and does not wait to fill the 16 bytes.
    EXPECT_EQ(p.server->Receive(buf, sizeof buf, &e), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    // A client shuts down its sending side once; the server sees the end of the stream.
    auto *client = static_cast<NetTcpTransport *>(p.client.get());
    client->Shutdown();
    client->Shutdown();
    // An orderly end is 0 with a clean Error, unlike the -1 that a timeout or a break gives.
    EXPECT_EQ(p.server->Receive(buf, sizeof buf, &e), 0);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(p.server->IsAlive(), 0) << "readable with nothing waiting: the peer is gone";
    // Shutdown on the accepted side does nothing: the client can still read it.
    static_cast<NetTcpTransport *>(p.server.get())->Shutdown();
    // The client closed just its sending half, so data can still flow from the server to it.
    p.server->Send("back", 4, &e);
    EXPECT_EQ(p.client->Receive(buf, sizeof buf, &e), 4);
    p.server->Close();
    EXPECT_EQ(p.client->Receive(buf, sizeof buf, &e), 0);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(p.server->GetSendBuffering(), 4096) << "closed: options cannot be read";
    EXPECT_STREQ(p.server->GetAddress(2)->Text(), "unknown");
}

TEST(NetTcp, ConnectFailures)
{
    struct
    {
        const char *port;
        // The specific cause. Connect must report it and also TcpConnect, so both ids are looked
        // for in the same Error.
        const ErrorId *first;
    } rows[] = {{"127.0.0.1:70000", &MsgRpc::TcpPortInvalid},
                {"", &MsgServer::PortMissing},
                {"no-such-host.invalid:1666", &MsgRpc::NameResolve}};
    // 70000 is above 65535, the highest TCP port, and names under .invalid are reserved never to
    // resolve, so these rows do not depend on the network of the machine.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.port);
        Error e;
        NetTcpEndPoint ep(&e);
        ep.SetPortParser(NetPortParser(r.port));
        EXPECT_EQ(ep.Connect(&e), nullptr);
        EXPECT_TRUE(e.CheckIds(*r.first)) << Text(e);
        EXPECT_TRUE(e.CheckIds(MsgRpc::TcpConnect)) << Text(e);
    }

    // Nobody listens on a port that was just let go.
    Error e;
    NetTcpEndPoint ep(&e);
    // Port 0 lets the kernel pick a free port, and the listen address then tells which one it was.
    ep.SetPortParser(NetPortParser("tcp4:127.0.0.1:0"));
    ep.Listen(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    // Copied before Unlisten, so that the later comparison is with the text from the time of
    // listening.
    StrBuf addr(*ep.GetListenAddress(2));
    ep.Unlisten();
    EXPECT_STREQ(ep.GetListenAddress(2)->Text(), addr.Text()) << "the recorded address";
    NetTcpEndPoint client(&e);
    client.SetPortParser(NetPortParser(addr.Text()));
    // With the listener gone, the loopback address refuses the connection at once. The message
    // must name the address that was tried.
    EXPECT_EQ(client.Connect(&e), nullptr);
    EXPECT_NE(Text(e).find("connect: 127.0.0.1:"), std::string::npos) << Text(e);
    EXPECT_TRUE(e.CheckIds(MsgRpc::TcpConnect));
}

TEST(NetTcp, ListenCheckTellsWhetherBindingIsPossible)
{
    Error e;
    NetTcpEndPoint busy(&e);
    busy.SetPortParser(NetPortParser("127.0.0.1:0"));
    busy.Listen(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(busy.IsAccepted(), 1);
    // SO_REUSEADDR does not let a second socket bind a port that is listening.
    NetTcpEndPoint again(&e);
    // Takes the port the kernel chose for busy, which goes on listening until the end of the test,
    // so the clash is certain.
    again.SetPortParser(NetPortParser(busy.GetListenAddress(2)->Text()));
    again.ListenCheck(&e);
    EXPECT_TRUE(e.Test());
    Error ok;
    NetTcpEndPoint free(&ok);
    free.SetPortParser(NetPortParser("127.0.0.1:0"));
    // Port 0 asks for whichever port is free, so this check does not depend on what else is
    // running.
    free.ListenCheck(&ok);
    EXPECT_FALSE(ok.Test()) << Text(ok);
}

TEST(NetTcp, MaximumWaitEndsASilentReceive)
{
    // The tunable is in seconds and GetMaxWait in milliseconds, hence 2 and 2000. It is set before
    // the pair is made, so that both transports are created under it.
    TunableScope maxwait("net.maxwait", 2);
    nettest::TcpPair p = nettest::MakeTcpPair();
    ASSERT_TRUE(p.client) << p.why;
    auto *t = static_cast<NetTcpTransport *>(p.client.get());
    EXPECT_EQ(t->GetMaxWait(), 2000);
    Error e;
    char buf[8];
    EXPECT_EQ(p.client->Receive(buf, sizeof buf, &e), -1);
    EXPECT_TRUE(e.CheckIds(MsgRpc::MaxWait));
    EXPECT_EQ(Text(e), "TCP receive exceeded maximum configured duration of 2 seconds.");

    // SetMaxWait replaces it; with a break object the wait is still bounded by it.
    Breaker b;
    p.server->SetBreak(&b);
    // SetMaxWait takes milliseconds, while the message speaks of seconds.
    p.server->SetMaxWait(1000);
    Error s;
    EXPECT_EQ(p.server->Receive(buf, sizeof buf, &s), -1);
    EXPECT_EQ(Text(s), "TCP receive exceeded maximum configured duration of 1 seconds.");
    // The exact count depends on timing: one second in slices of 50 milliseconds allows about 20
    // questions.
    EXPECT_GT(b.asked, 0);
}

// A maximum wait past an int's worth of milliseconds is a long wait, not a negative one.
TEST(NetTcp, TheLongestMaximumWaitStillWaits)
{
    // 3,000,000 seconds are 3,000,000,000 milliseconds, more than the 2,147,483,647 an int can
    // hold; cut to 32 bits this would be -1,294,967,296.
    TunableScope maxwait("net.maxwait", 3000000);
    nettest::TcpPair p = nettest::MakeTcpPair();
    ASSERT_TRUE(p.client) << p.why;
    EXPECT_EQ(static_cast<NetTcpTransport *>(p.client.get())->GetMaxWait(), 3000000000LL);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // past one wait slice
        Error se;
        p.server->Send("late", 4, &se);
    });
    Error e;
    char buf[8];
    int n = p.client->Receive(buf, sizeof buf, &e);
    // The thread uses p by reference, so it must have finished before the pair goes out of scope.
    late.join();
    EXPECT_FALSE(e.Test()) << Text(e);
    // A failed Receive gives a negative n, which would turn into a huge length if passed on as it
    // is.
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "late");
}

TEST(NetTcp, BreakObjectEndsAReceive)
{
    TunableScope maxwait("net.maxwait", 60); // only a safety net
    nettest::TcpPair p = nettest::MakeTcpPair();
    ASSERT_TRUE(p.client) << p.why;
    Breaker b;
    // Three yes answers and a refusal on the fourth question end the wait long before the 60
    // seconds.
    b.aliveFor = 3;
    p.client->SetBreak(&b);
    Error e;
    char buf[8];
    EXPECT_EQ(p.client->Receive(buf, sizeof buf, &e), -1);
    EXPECT_TRUE(e.CheckIds(MsgRpc::Break)) << Text(e);
    EXPECT_EQ(b.asked, 4) << "asked once a poll interval until it gave up";

    // Sending alone never asks it.
    Breaker quiet;
    p.server->SetBreak(&quiet);
    Error s;
    p.server->Send("x", 1, &s);
    EXPECT_FALSE(s.Test());
    EXPECT_EQ(quiet.asked, 0);
}

TEST(NetTcp, AcceptWithABreakObjectThatGivesUp)
{
    Error e;
    NetTcpEndPoint ep(&e);
    ep.SetPortParser(NetPortParser("127.0.0.1:0"));
    ep.Listen(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    Breaker b;
    b.aliveFor = 2;
    // Nobody connects, so the refusal is what ends the wait. Two yes answers and one no make three
    // questions, and there is no transport to return.
    EXPECT_EQ(ep.Accept(&b, &e), nullptr);
    EXPECT_TRUE(e.CheckIds(MsgRpc::Break));
    EXPECT_EQ(b.asked, 3);
}

TEST(NetTcp, SocketOptionsFromTheTunables)
{
    {
        nettest::TcpPair p = nettest::MakeTcpPair();
        ASSERT_TRUE(p.client) << p.why;
        // Both ends are checked because the connected and the accepted socket are set up on
        // different paths.
        for (NetTransport *t : {p.client.get(), p.server.get()}) {
            int fd = t->GetFd();
            EXPECT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
            EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
            // With these values an idle connection is first probed after 180 seconds, and a silent
            // peer is given up after 6 probes 20 seconds apart, about 300 seconds in all.
            EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 180);
            EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 20);
            EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
            // O_NONBLOCK is a file status flag and FD_CLOEXEC a descriptor flag, so they need
            // different fcntl commands. The second keeps the socket out of programs the process
            // starts.
            EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
    // These stay in force to the end of the test, so the last pair is made under them as well.
    TunableScope count("net.keepalive.count", 3);
    TunableScope idle("net.keepalive.idle", 77);
    TunableScope interval("net.keepalive.interval", 9);
    TunableScope nagle("net.nagle", 1);
    TunableScope quickack("net.quickack", 1);
    {
        nettest::TcpPair p = nettest::MakeTcpPair();
        ASSERT_TRUE(p.client) << p.why;
        int fd = p.client->GetFd();
        EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
        EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 77);
        EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 9);
        // The tunable and the option are opposites: net.nagle at 1 means TCP_NODELAY at 0.
        EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_NODELAY), 0);
        EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_QUICKACK), 1);
    }
    // Disabling wins even though the count, idle and interval tunables are still set.
    TunableScope off("net.keepalive.disable", 1);
    nettest::TcpPair p = nettest::MakeTcpPair();
    ASSERT_TRUE(p.client) << p.why;
    EXPECT_EQ(Option(p.client->GetFd(), SOL_SOCKET, SO_KEEPALIVE), 0);
}

TEST(NetTcp, IPv6Loopback)
{
    if (!nettest::HaveIPv6Loopback())
        GTEST_SKIP() << "::1 is not configured";
    nettest::TcpPair p = nettest::MakeTcpPair(true);
    ASSERT_TRUE(p.client) << p.why;
    EXPECT_EQ(p.client->IsSockIPv6(), 1);
    // An IPv6 address is put in brackets when a port follows, so that its colons cannot be
    // confused with the one before the port.
    EXPECT_EQ(std::string(p.client->GetAddress(2)->Text()).rfind("[::1]:", 0), 0u);
    Error e;
    p.server->Send("six", 3, &e);
    char buf[8];
    EXPECT_EQ(p.client->Receive(buf, sizeof buf, &e), 3);

    struct
    {
        const char *port;
        // 1 means that the socket takes IPv6 alone; 0 lets it serve IPv4 as well, which the two
        // mixed prefixes need. "tcp64::0" is the prefix, an empty host and port 0.
        int v6only;
    } rows[] = {{"tcp6:[::1]:0", 1}, {"tcp64::0", 0}, {"tcp46::0", 0}};
    for (const auto &r : rows) {
        Error l;
        NetTcpEndPoint ep(&l);
        ep.SetPortParser(NetPortParser(r.port));
        ep.Listen(&l);
        ASSERT_FALSE(l.Test()) << r.port << ": " << Text(l);
        // A mixed prefix may end up on an IPv4 socket, where the IPv6 option cannot be read, so
        // the check applies to IPv6 sockets.
        if (NetTcpEndPoint::GetSocketFamily(ep.GetFd()) == AF_INET6) {
            EXPECT_EQ(Option(ep.GetFd(), IPPROTO_IPV6, IPV6_V6ONLY), r.v6only) << r.port;
        }
    }
}

TEST(NetTcp, HostsAndLocality)
{
    Error e;
    struct
    {
        const char *port;
        // An IPv6 host is printed in brackets whether or not it was written with them. Other
        // hosts, and a command, are printed as they are.
        const char *printable;
        // An empty host and a child-process command count as local. A name that does not resolve
        // is simply not local.
        bool local;
    } rows[] = {{"fe80::1:1666", "[fe80::1]", false},
                {"[::1]:1666", "[::1]", true},
                {"myhost.invalid:1666", "myhost.invalid", false},
                {"1666", "", true},
                {"127.0.0.1:1666", "127.0.0.1", true},
                {"localhost:1666", "localhost", true},
                {"10.255.255.1:1666", "10.255.255.1", false},
                {"rsh:zvd -i", "zvd -i", true}};
    for (const auto &r : rows) {
        NetTcpEndPoint ep(&e);
        ep.SetPortParser(NetPortParser(r.port));
        EXPECT_STREQ(ep.GetPrintableHost().Text(), r.printable) << r.port;
        // IsLocalHost is given the whole port text, not just the host.
        EXPECT_EQ(NetTcpEndPoint::IsLocalHost(StrRef(r.port), NetTcpEndPoint::AT_CONNECT), r.local)
            << r.port;
    }
    EXPECT_TRUE(NetTcpEndPoint::IsLocalHost(StrRef(""), NetTcpEndPoint::AT_CONNECT));
}

TEST(NetTcp, HandshakeSniffingAndTheClientMismatch)
{
    struct
    {
        std::string bytes;
        // 1 is a TLS handshake, 2 is something else, and 0 means too few bytes to tell. A TLS
        // record starts with 0x16 for a handshake, then version byte 3 and a minor number; 1 and 4
        // are accepted here and 5 is not. Two bytes that fit so far stay undecided.
        int verdict;
    } rows[] = {{"\x16\x03\x01", 1},
                {"\x16\x03\x04zz", 1},
                {"\x16\x03\x05", 2},
                {"GET", 2},
                {"\x16\x03", 0}};
    for (const auto &r : rows) {
        int sv[2];
        // A local socket pair is enough, since the check looks only at the first bytes waiting.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[0], r.bytes.data(), r.bytes.size()),
                  static_cast<ssize_t>(r.bytes.size()));
        NetTcpTransport t(sv[1], 1);
        EXPECT_EQ(t.CheckForHandshake(sv[1]), r.verdict);
        char buf[8];
        // The rows are at most five bytes long, so asking for 8 must return the entire row if the
        // check left it in the socket.
        EXPECT_EQ(t.Peek(sv[1], buf, 8), static_cast<int>(r.bytes.size())) << "not consumed";
        Error e;
        // Acts on the handshake case alone: it then reports TcpPeerSsl and closes the descriptor,
        // and otherwise it leaves both the Error and the transport untouched.
        t.ClientMismatch(&e);
        EXPECT_EQ(e.CheckIds(MsgRpc::TcpPeerSsl), r.verdict == 1);
        EXPECT_EQ(t.GetFd() < 0, r.verdict == 1) << "closed on a mismatch";
        close(sv[0]);
    }
}

// A transport without a SendOrReceive of its own: the base writes first and stops there.
struct PlainTransport : nettest::ScriptTransport
{
    int SendOrReceive(NetIoPtrs &io, Error *se, Error *re) override
    {
        // Names the base class explicitly, so the call goes to NetTransport's version and not to
        // an override in between.
        return NetTransport::SendOrReceive(io, se, re);
    }
};

TEST(NetTransport, BaseSendOrReceiveWritesBeforeReading)
{
    PlainTransport t;
    t.input = "in";
    char space[4];
    // The pointers are advanced in place, so the same object is passed to each call and shows how
    // far each direction has come.
    NetIoPtrs io;
    const char out[] = "out";
    io.sendPtr = out;
    io.sendEnd = out + 3;
    io.recvPtr = space;
    io.recvEnd = space + 4;
    Error se, re;
    EXPECT_EQ(t.SendOrReceive(io, &se, &re), 1);
    EXPECT_EQ(t.written, "out");
    EXPECT_EQ(io.sendPtr, io.sendEnd);
    EXPECT_EQ(io.recvPtr, space) << "nothing read in the same call";
    // Nothing is left to send, so this call reads. The script holds two bytes, and recvPtr moves
    // by two.
    EXPECT_EQ(t.SendOrReceive(io, &se, &re), 1);
    EXPECT_EQ(io.recvPtr, space + 2);
    // Two bytes of room are still left, so the 0 means the end of the input and not a full buffer.
    EXPECT_EQ(t.SendOrReceive(io, &se, &re), 0) << "end of the script";
    // Starts with text in it, so that an empty result proves the call cleared it.
    StrBuf v("x");
    t.GetEncryptionType(v);
    EXPECT_EQ(v.Length(), 0);
    EXPECT_EQ(t.GetPeerCredentials(), nullptr);
}

TEST(NetTcpSelector, WaitsOnDescriptorsAbove1024)
{
    // Descriptors of 1024 and above do not fit the fd_set of select(), so the selector must work
    // without one. The soft limit may first have to be raised, within the hard limit, to allow a
    // descriptor of 1500.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 2048) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &lim);
        // Read again because the raise may have failed or stopped at a low hard limit; the test is
        // then skipped.
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 2048)
        GTEST_SKIP() << "descriptor limit below 2048";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(dup2(sv[1], 1500), 1500);
    NetTcpSelector s(1500);
    // Both are read and written: on entry they say what to wait for, on return what is ready.
    int r = 1, w = 0;
    EXPECT_EQ(s.Select(r, w, 10), 0);
    EXPECT_EQ(r + w, 0);
    ASSERT_EQ(write(sv[0], "x", 1), 1);
    // Set again because the timed-out call above cleared it.
    r = 1;
    w = 1;
    // The result counts the descriptor once although it is ready both ways. A wait of -1 has no
    // time limit, but the byte is already there.
    EXPECT_EQ(s.Select(r, w, -1), 1);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(w, 1);
    close(1500);
    close(sv[0]);
    close(sv[1]);
}

TEST(NetTcp, UnixDomainSockets)
{
    Error e;
    // An empty name is refused with a fixed text, before any socket error could come into it.
    EXPECT_EQ(NetTcpEndPoint::OpenUnixSocket(StrRef(""), e), -1);
    EXPECT_EQ(Text(e), "Fail to setup Unix-domain socket during open with error: invalid "
                       "filename.");

    // The socket appears a little after the first attempt: a retry connects.
    std::string path = zvtest::MakeTempDir("unix") + "/sock";
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        // Binding is what creates the file, so until this point a connection attempt finds nothing
        // at the path.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 1);
        // Waits until the retry has connected; the join below relies on that connection arriving.
        int c = accept(fd, nullptr, nullptr);
        close(c);
        close(fd);
    });
    Error u;
    int fd = NetTcpEndPoint::OpenUnixSocket(StrRef(path.c_str()), u);
    late.join();
    EXPECT_GE(fd, 0) << Text(u);
    close(fd);
}

} // namespace
