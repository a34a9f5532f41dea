// TLS transport and endpoint over loopback: our client and listener together, versions and
// ciphers as Python's ssl module sees them from the other side, the handshake time limit, and a
// TLS peer meeting a plain one in both directions, and batched records across a full socket.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include "common/hermetic.h"
#include "msgs/msgrpc.h"
#include "net/keepalive.h"
#include "net/net_helper.h"
#include "net/netbuffer.h"
#include "net/netendpoint.h"
#include "net/netsslcredentials.h"
#include "net/netsslendpoint.h"
#include "net/netssltransport.h"
#include "net/nettcpendpoint.h"
#include "net/ssl_helper.h"
#include "support/error.h"
#include "support/zvtunable.h"

using namespace ssltest;

namespace {

std::string Fmt(const Error &e)
{
    StrBuf t;
    e.Fmt(t);
    return t.Text();
}

// The endpoint is needed only to connect; the transport belongs to the caller and outlives ep. An
// error while creating the endpoint gives null.
std::unique_ptr<NetTransport> ConnectTo(const std::string &port, Error *e)
{
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(port.c_str(), e));
    if (e->Test())
        return nullptr;
    return std::unique_ptr<NetTransport>(ep->Connect(e));
}

// A receive may return less than was asked for, so this loops until n bytes are in or a result of
// 0 or less ends it. The string is cut to what really arrived, so a short result shows where the
// stream stopped.
std::string ReadAll(NetTransport &t, size_t n, Error *e)
{
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        int r = t.Receive(&out[got], static_cast<int>(n - got), e);
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

struct AnyTunable
{
    AnyTunable(const char *n, const char *v) : name(n)
    {
        // Set takes either one "name=value" text or a name and a value; an IsKnown result of 1
        // selects the joined form. The name is kept as a copy because the destructor needs it to
        // undo the setting.
        if (zvtunable.IsKnown(n) == 1)
            zvtunable.Set((name + "=" + v).c_str());
        else
            zvtunable.Set(n, v);
    }
    ~AnyTunable() { zvtunable.Unset(name.c_str()); }
    std::string name;
};

// Certificate checks are off because the server's certificate is self-signed. For TLS 1.0 the
// security level drops to 0, since OpenSSL's usual levels refuse that version. The script saves
// what it saw before sending "x", then waits for a byte so that the connection stays open until
// our side has answered.
const char *PyClient = R"(import socket, ssl, sys, warnings
d, port, tls = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
if tls == "10":
    ctx.set_ciphers("ALL:@SECLEVEL=0")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10))
open(d + "/saw", "w").write(s.version() + " " + s.cipher()[0])
s.sendall(b"x")
s.recv(1)
s.close()
)";

// What every script given to StartPyServer begins with: a TLS server context with the test
// certificate, and one accepted connection `c` on a port written to the file "port".
const char *PyAcceptOne = R"(import hashlib, socket, ssl, sys, time
d = sys.argv[1]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(d + "/cert.pem", d + "/key.pem")
ls = socket.socket()
ls.bind(("127.0.0.1", 0))
ls.listen(1)
ls.settimeout(20)
open(d + "/port", "w").write("%d\n" % ls.getsockname()[1])
c, _ = ls.accept()
c.settimeout(20)
)";

// Starts the Python script with the server credentials in a fresh folder; the port, or -1.
int StartPyServer(const char *script, const std::string &dir, std::thread &py)
{
    // The script loads these files as soon as it starts, so they must be written before the thread
    // is.
    std::ofstream(dir + "/cert.pem") << ServerCert().CertPem();
    std::ofstream(dir + "/key.pem") << ServerCert().KeyPem();
    std::ofstream(dir + "/s.py") << PyAcceptOne << script;
    // Takes a copy of dir, so the thread doesn't depend on the caller's string. The caller has to
    // join py.
    py = std::thread([dir] { std::system(("/usr/bin/python3 " + dir + "/s.py " + dir).c_str()); });
    // Polls up to 400 times at 25 ms, ten seconds in all. The script ends the number with a
    // newline, so a text without one is still being written and isn't parsed.
    for (int i = 0; i < 400; ++i) {
        std::string p = nettest::ReadFile(dir + "/port");
        if (!p.empty() && p.back() == '\n')
            return std::stoi(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return -1;
}

// Answers one byte with "y" under the highest version the file "max" allows (12: TLS 1.2).
const char *PyServer = R"(if open(d + "/max").read() == "12":
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
s = ctx.wrap_socket(c, server_side=True)
s.recv(1)
open(d + "/saw", "w").write(s.version() + " " + s.cipher()[0])
s.sendall(b"y")
s.close()
)";

} // namespace

TEST(SslTransport, OwnClientAndListenerCarryDataBothWays)
{
    Listener l = Listen();
    ASSERT_FALSE(l.port.empty()) << l.why;
    // A TLS record holds at most 16384 bytes, so 300000 bytes need at least 19 of them. The i /
    // 251 term breaks the 256-byte period of i * 7, so that lost or swapped blocks would show.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    std::string serverGot, serverType;
    // The accepting side needs a thread of its own, because a handshake makes progress only while
    // both ends take part.
    std::thread server([&] {
        Error e;
        std::unique_ptr<NetTransport> t(l.ep->Accept(nullptr, &e));
        if (!t)
            return;
        serverGot = ReadAll(*t, big.size(), &e);
        t->Send(serverGot.data(), static_cast<int>(serverGot.size()), &e);
        StrBuf type;
        t->GetEncryptionType(type);
        serverType = type.Text();
        char c;
        t->Receive(&c, 1, &e); // until the client closes
    });
    Error e;
    std::unique_ptr<NetTransport> client = ConnectTo(l.port, &e);
    ASSERT_TRUE(client && !e.Test()) << Fmt(e);
    client->Send(big.data(), static_cast<int>(big.size()), &e);
    std::string echoed = ReadAll(*client, big.size(), &e);
    EXPECT_FALSE(e.Test()) << Fmt(e);
    // Compared inside EXPECT_TRUE so that a failure doesn't print 300000 bytes.
    EXPECT_TRUE(echoed == big);
    StrBuf fp, mine, type;
    client->GetPeerFingerprint(fp);
    l.ep->GetMyFingerprint(mine);
    client->GetEncryptionType(type);
    EXPECT_EQ(fp.Length(), 59);
    // The fingerprint the client saw must be the one the listener gives for itself.
    EXPECT_STREQ(fp.Text(), mine.Text());
    EXPECT_STREQ(type.Text(), "encrypted");
    ASSERT_NE(client->GetPeerCredentials(), nullptr);
    EXPECT_TRUE(client->GetPeerCredentials()->IsSelfSigned());
    // Closing comes before the join: the server thread sits in its last receive until the
    // connection ends. Its results are read only after the join, when it no longer writes them.
    client->Close();
    server.join();
    EXPECT_TRUE(serverGot == big);
    EXPECT_EQ(serverType, "encrypted");
}

TEST(SslTransport, ListenerVersionsAndCiphersAsThePeerSeesThem)
{
    struct Case
    {
        std::vector<std::pair<const char *, const char *>> tunables;
        const char *pythonTls;
        const char *saw; // version and cipher; a trailing '*' matches any rest
    } cases[] = {
        {{}, "12", "TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256"},
        {{{"ssl.tls.version.max", "13"}}, "12", "TLSv1.3 TLS_*"},
        {{{"ssl.cipher.list", "ECDHE-RSA-AES256-GCM-SHA384"}},
         "12",
         "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384"},
        {{{"ssl.tls.version.min", "10"}, {"ssl.tls.version.max", "10"}}, "10", "TLSv1 AES256-SHA"},
    };
    for (const Case &c : cases) {
        // Set before Listen, which builds the server context from them, and undone at the end of
        // the iteration.
        std::vector<std::unique_ptr<AnyTunable>> set;
        for (auto &t : c.tunables)
            set.push_back(std::make_unique<AnyTunable>(t.first, t.second));
        Listener l = Listen();
        ASSERT_FALSE(l.port.empty()) << l.why;
        std::string port = l.port.substr(l.port.rfind(':') + 1);
        std::string dir = zvtest::MakeTempDir("pyc");
        std::ofstream(dir + "/c.py") << PyClient;
        // The command blocks until the script ends, and the script needs this side to accept, so
        // it runs on another thread.
        std::thread py([&] {
            std::system(
                ("/usr/bin/python3 " + dir + "/c.py " + dir + " " + port + " " + c.pythonTls)
                    .c_str());
        });
        Error e;
        std::unique_ptr<NetTransport> t(l.ep->Accept(nullptr, &e));
        ASSERT_TRUE(t) << Fmt(e);
        char x;
        // This first receive also carries out the handshake. The "y" sent next releases the script
        // from its own receive, so that it can finish.
        EXPECT_EQ(t->Receive(&x, 1, &e), 1) << Fmt(e);
        t->Send("y", 1, &e);
        py.join();
        std::string saw = nettest::ReadFile(dir + "/saw");
        std::string want = c.saw;
        // With TLS 1.3 the suite depends on what the two libraries prefer, so "TLSv1.3 TLS_*"
        // compares only the part before the star.
        if (want.back() == '*')
            EXPECT_EQ(saw.substr(0, want.size() - 1), want.substr(0, want.size() - 1));
        else
            EXPECT_EQ(saw, want);
    }
    // Without this a later user of the server context could still get the one built for the last
    // case, which is limited to TLS 1.0.
    NetSslTransport::NotifyRestarting();
}

TEST(SslTransport, ClientVersionsAndCiphersAsThePeerSeesThem)
{
    struct Case
    {
        const char *pythonMax;
        const char *tunable;
        const char *value;
        const char *saw;
    } cases[] = {
        {"13", nullptr, nullptr, "TLSv1.3 "},
        {"12", "ssl.client.cipher.list", "ECDHE-RSA-AES128-GCM-SHA256",
         "TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256"},
        {"12", "ssl.client.cipher.list", "ECDHE-RSA-AES256-SHA", "TLSv1.2 ECDHE-RSA-AES256-SHA"},
        {"13", "ssl.client.cipher.suites", "TLS_CHACHA20_POLY1305_SHA256",
         "TLSv1.3 TLS_CHACHA20_POLY1305_SHA256"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<AnyTunable> set;
        if (c.tunable)
            set = std::make_unique<AnyTunable>(c.tunable, c.value);
        std::string dir = zvtest::MakeTempDir("pys");
        // The script reads this file once it has a connection, so it has to exist before the
        // script starts.
        std::ofstream(dir + "/max") << c.pythonMax;
        std::thread py;
        int port = StartPyServer(PyServer, dir, py);
        ASSERT_GT(port, 0);
        Error e;
        std::unique_ptr<NetTransport> t = ConnectTo("ssl:127.0.0.1:" + std::to_string(port), &e);
        ASSERT_TRUE(t) << Fmt(e);
        t->Send("x", 1, &e);
        char y = 0;
        t->Receive(&y, 1, &e);
        EXPECT_EQ(y, 'y') << Fmt(e);
        py.join();
        std::string saw = nettest::ReadFile(dir + "/saw");
        // Only the start is compared: "TLSv1.3 " leaves the cipher open where no tunable asks for
        // one, and the other rows name it.
        EXPECT_EQ(saw.substr(0, std::string(c.saw).size()), c.saw);
        StrBuf fp;
        t->GetPeerFingerprint(fp);
        EXPECT_EQ(fp.Length(), 59);
    }
}

TEST(SslTransport, ASilentServerEndsTheHandshakeAtTheTimeLimit)
{
    // Connections queue in the backlog and nobody ever answers them.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0 for the system to choose; getsockname below fills in the real one.
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    nettest::TunableScope timeout("ssl.client.timeout", 1);

    Error e;
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<NetTransport> t =
        ConnectTo("ssl:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), &e);
    // Connecting works although accept is never called, because the kernel completes TCP
    // connections for the backlog. The wait begins with Send, which starts the TLS handshake and
    // gets no answer.
    ASSERT_TRUE(t) << Fmt(e);
    t->Send("x", 1, &e);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_TRUE(e.CheckIds(MsgRpc::SslConnectTimeout)) << Fmt(e);
    // The limit is one second. 900 ms leaves a margin for timer rounding, and the wide upper bound
    // lets a loaded machine pass while still catching a limit that is ignored.
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 20000);
    close(s);
}

TEST(SslTransport, TlsClientMeetingAPlainServerIsDetected)
{
    Error e;
    NetTcpEndPoint plain(&e);
    plain.SetPortParser(NetPortParser("127.0.0.1:0"));
    plain.Listen(&e);
    ASSERT_FALSE(e.Test()) << Fmt(e);
    StrBuf addr;
    plain.GetListenAddress(2, addr);
    std::string a = addr.Text();
    // Takes the plain listener's real port and puts "ssl:" in front, so that the client speaks TLS
    // to a server that doesn't.
    std::string port = "ssl:127.0.0.1:" + a.substr(a.rfind(':') + 1);

    nettest::TunableScope timeout("ssl.client.timeout", 5);
    Error clientError;
    // The client would block here waiting for a TLS answer, so it runs beside the accepting side.
    std::thread client([&] {
        std::unique_ptr<NetTransport> t = ConnectTo(port, &clientError);
        if (t)
            t->Send("x", 1, &clientError);
    });
    std::unique_ptr<NetTransport> t(plain.Accept(nullptr, &e));
    ASSERT_TRUE(t) << Fmt(e);
    Error mismatch;
    t->ClientMismatch(&mismatch);
    // clientError belongs to the thread until it ends, so it is read only after the join.
    client.join();
    EXPECT_TRUE(mismatch.CheckIds(MsgRpc::TcpPeerSsl)) << Fmt(mismatch);
    EXPECT_TRUE(clientError.CheckIds(MsgRpc::SslConnectFailed)) << Fmt(clientError);
}

TEST(SslTransport, PlainClientMeetingATlsServerFallsBackToCleartext)
{
    Listener l = Listen();
    ASSERT_FALSE(l.port.empty()) << l.why;
    std::string plainPort = l.port.substr(4); // without "ssl:"
    std::thread client([&] {
        Error e;
        std::unique_ptr<NetTransport> t = ConnectTo(plainPort, &e);
        if (t) {
            t->Send("plain hello", 11, &e);
            // Waiting for a reply keeps the client's socket open while the server works out what
            // it was sent.
            char c;
            t->Receive(&c, 1, &e);
        }
    });
    Error e;
    std::unique_ptr<NetTransport> t(l.ep->Accept(nullptr, &e));
    ASSERT_TRUE(t) << Fmt(e);
    Error mismatch;
    t->ClientMismatch(&mismatch);
    // The mismatch is reported as an error, yet the transport stays usable and goes on without
    // encryption.
    EXPECT_TRUE(mismatch.CheckIds(MsgRpc::SslCleartext)) << Fmt(mismatch);
    EXPECT_TRUE(static_cast<NetSslTransport *>(t.get())->IsCleartext());
    Error re;
    // The bytes that gave the client away are part of its message, so they must still be
    // delivered: all 11, starting with the first "p".
    EXPECT_EQ(ReadAll(*t, 11, &re), "plain hello");
    t->Send("!", 1, &re);
    client.join();
}

TEST(SslTransport, ListeningNeedsSecureCredentials)
{
    std::string dir = WriteCredentials(ServerCert());
    // The same credentials as elsewhere, but in a directory that others can read and enter.
    chmod(dir.c_str(), 0755);
    Listener l = Listen(dir);
    EXPECT_TRUE(l.port.empty());
    EXPECT_NE(l.why.find("not secure"), std::string::npos) << l.why;
    // The credentials were refused before a listening socket was left open, so there is no
    // descriptor. Listen returns the endpoint even on failure, which is what allows these calls.
    EXPECT_EQ(l.ep->GetFd(), -1);
    Error e;
    l.ep->ListenCheck(&e);
    EXPECT_TRUE(e.CheckIds(MsgRpc::SslInvalid));
}

TEST(SslTransport, KeyLogOnlyWhenAskedAndPrivate)
{
    std::string log = zvtest::MakeTempDir("keylog") + "/keys.txt";
    // The case without the tunable has to come first: after the other one the file exists, and its
    // absence would prove nothing.
    for (bool asked : {false, true}) {
        std::unique_ptr<AnyTunable> set;
        if (asked)
            set = std::make_unique<AnyTunable>("ssl.keylog.file", log.c_str());
        Listener l = Listen();
        ASSERT_FALSE(l.port.empty()) << l.why;
        std::thread client([&] {
            Error e;
            std::unique_ptr<NetTransport> t = ConnectTo(l.port, &e);
            if (t)
                t->Send("k", 1, &e);
        });
        Error e;
        std::unique_ptr<NetTransport> t(l.ep->Accept(nullptr, &e));
        ASSERT_TRUE(t) << Fmt(e);
        char c;
        EXPECT_EQ(t->Receive(&c, 1, &e), 1) << Fmt(e);
        client.join();
        struct stat st;
        if (!asked) {
            // stat must fail here, which means the file wasn't created at all and isn't merely
            // empty.
            EXPECT_NE(stat(log.c_str(), &st), 0);
            continue;
        }
        ASSERT_EQ(stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // This label marks TLS 1.2 secrets in the key log format. The listener settles on that
        // version unless ssl.tls.version.max allows more.
        EXPECT_NE(nettest::ReadFile(log).find("CLIENT_RANDOM "), std::string::npos);
    }
    // Drops the context that was built with the key log on, so that later connections don't go on
    // using it.
    NetSslTransport::NotifyRestarting();
}

namespace {

// Hands out one 16 KB TLS record in two pieces with a pause between them, the way a slow
// link delivers it: the TLS layer is Python's own, over memory buffers, the socket raw.
const char *PySplitRecord = R"(
inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
o = ctx.wrap_bio(inc, out, server_side=True)
def pump():
    c.sendall(out.read())
    data = c.recv(65536)
    if not data:
        sys.exit(1)
    inc.write(data)
while True:
    try:
        o.do_handshake()
        break
    except ssl.SSLWantReadError:
        pump()
c.sendall(out.read())
while True:
    try:
        o.read(1)
        break
    except ssl.SSLWantReadError:
        pump()
o.write(bytes(i * 7 % 251 for i in range(16384)))
rec = out.read()
c.sendall(rec[:300])
time.sleep(float(open(d + "/pause").read()))
c.sendall(rec[300:])
c.close()
)";

// IsAlive answers yes each time, so the break never ends a wait; it only makes the receive wake
// every ms milliseconds to ask. That is the second way in which a wait could turn into a busy
// loop.
struct PollingBreak : KeepAlive
{
    explicit PollingBreak(int ms) : ms(ms) {}
    int IsAlive() override { return 1; }
    int PollMs() override { return ms; }
    int ms;
};

// Counts the calling thread alone, so the Python process and the thread that started it don't add
// to the figure.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

// While a record is incomplete the receive waits on the socket instead of asking the library
// again and again; the longest maximum waits (past an int's worth of milliseconds) still wait.
TEST(SslTransport, AnIncompleteRecordIsAwaitedWithoutSpinning)
{
    struct Case
    {
        // 3000000 seconds are 3000000000 ms, above the 2147483647 that an int timeout can hold. A
        // careless conversion would turn that into a negative or short wait.
        const char *maxwait;
        const char *breakPoll; // a break object polled this often, or none
    } cases[] = {{"0", nullptr}, {"3000000", nullptr}, {"0", "50"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("maxwait ") + c.maxwait);
        AnyTunable maxwait("net.maxwait", c.maxwait);
        std::string dir = zvtest::MakeTempDir("split");
        std::ofstream(dir + "/pause") << "0.6";
        std::thread py;
        int port = StartPyServer(PySplitRecord, dir, py);
        ASSERT_GT(port, 0);
        Error e;
        std::unique_ptr<NetTransport> t = ConnectTo("ssl:127.0.0.1:" + std::to_string(port), &e);
        ASSERT_TRUE(t) << Fmt(e);
        PollingBreak alive(c.breakPoll ? std::atoi(c.breakPoll) : 0);
        if (c.breakPoll)
            t->SetBreak(&alive);
        // Completes the handshake and gives the script the byte it waits for before it sends the
        // record.
        t->Send("g", 1, &e);
        // Measured only around the reading, so that the cost of the handshake is left out.
        double cpu = ThreadCpuSeconds();
        // The first 300 bytes can't yield any data, since a record is authenticated as a whole.
        // The receive therefore has to wait through the pause for the rest.
        std::string got = ReadAll(*t, 16384, &e);
        cpu = ThreadCpuSeconds() - cpu;
        EXPECT_FALSE(e.Test()) << Fmt(e);
        ASSERT_EQ(got.size(), 16384u);
        // The same formula as in the script, so a missing or repeated byte is reported with its
        // position.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(static_cast<unsigned char>(got[i]), i * 7 % 251) << i;
        // The pause is 0.6 s of wall time; waiting on the socket costs next to no CPU.
        EXPECT_LT(cpu, 0.25);
        t->Close();
        py.join();
    }
}

// Whatever the kind of failure, a queued library error shows as " [text {code}]".
TEST(SslTransport, HandshakeFailureReasonCarriesTheQueuedError)
{
    // A queued code adds its text and number in square brackets, and a code of 0 adds nothing. A
    // kind without a wording of its own falls back to the system error, as the last row does with
    // ECONNREFUSED.
    struct Case
    {
        int kind;
        unsigned long code;
        const char *reason;
    } cases[] = {
        {SSL_ERROR_SSL, 42, " (SSL protocol error) [bad record {42}]"},
        {SSL_ERROR_SSL, 0, " (SSL protocol error)"},
        {SSL_ERROR_WANT_X509_LOOKUP, 7, "{ (Want_X509_Lookup): bad record: 7} [bad record {7}]"},
        {SSL_ERROR_WANT_ASYNC, 0, " (Connection refused)"},
    };
    for (const Case &c : cases) {
        StrBuf out;
        NetSslTransport::FailureReason(out, c.kind, StrRef("bad record"), c.code, ECONNREFUSED);
        EXPECT_STREQ(out.Text(), c.reason);
    }
}

namespace {

// Reads the count of bytes in the file "size" only after a pause, so that the sender's socket
// fills first, then answers with the SHA-256 of what came in.
const char *PySlowDigest = R"(
s = ctx.wrap_socket(c, server_side=True)
want = int(open(d + "/size").read())
time.sleep(0.4)
h, got = hashlib.sha256(), 0
while got < want:
    b = s.recv(min(65536, want - got))
    if not b:
        break
    h.update(b)
    got += len(b)
s.sendall(h.hexdigest().encode())
s.recv(1)
)";

// For an odd seed, as used here, the low byte of i * seed repeats every 256 bytes. Mixing in i >>
// 9 changes the pattern from one 512-byte block to the next, so that blocks in the wrong place
// show up.
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * seed) ^ (i >> 9));
    return s;
}

} // namespace

// Records go out several to a write; a socket that fills in the middle of them loses, repeats
// and reorders nothing, whether the peer is slow to read or sends as much back at once.
TEST(SslTransport, BatchedRecordsSurviveAFullSocket)
{
    // 6 MiB, or 6291456 bytes, chosen to be more than the socket buffers take in, so that writes
    // meet a full socket.
    const size_t size = 6u << 20;
    {
        SCOPED_TRACE("a peer that reads late");
        std::string dir = zvtest::MakeTempDir("slow");
        std::ofstream(dir + "/size") << size;
        std::thread py;
        int port = StartPyServer(PySlowDigest, dir, py);
        ASSERT_GT(port, 0);
        Error e;
        NetBuffer b(ConnectTo("ssl:127.0.0.1:" + std::to_string(port), &e).release());
        std::string data = Pattern(size, 2654435761u);
        Error re, se;
        // 40000 is no multiple of the 16384-byte record size, so the pieces and the records don't
        // line up. It takes 158 sends, the last one cut to 11456 bytes.
        for (size_t at = 0; at < size; at += 40000)
            b.Send(data.data() + at, static_cast<int>(std::min<size_t>(40000, size - at)), &re,
                   &se);
        // The script answers only after it has the full count. Data left in the buffer would keep
        // both ends waiting.
        b.Flush(&re, &se);
        // 64 hex digits and a final NUL, which the zero fill provides.
        char hex[65] = {};
        EXPECT_EQ(b.Receive(hex, 64, &re, &se), 64);
        EXPECT_FALSE(re.Test() || se.Test()) << Fmt(re) << Fmt(se);
        unsigned char md[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), md);
        std::string want;
        // The high half of the byte goes first: 0xa7 gives "a7", in lower case like the script's
        // hexdigest.
        for (unsigned char c : md)
            want += "0123456789abcdef"[c >> 4], want += "0123456789abcdef"[c & 15];
        EXPECT_EQ(std::string(hex), want);
        // The script stays in its last receive until the connection closes, so the join has to
        // come after this.
        b.Close();
        py.join();
    }
    {
        SCOPED_TRACE("both ends sending at once");
        Listener l = Listen();
        ASSERT_FALSE(l.port.empty()) << l.why;
        // Different seeds, so that getting one's own data back can't pass for the other side's.
        std::string mine = Pattern(size, 40503u), theirs = Pattern(size, 69069u);
        std::string serverGot(size, '\0');
        std::thread server([&] {
            Error e, re, se;
            NetBuffer t(l.ep->Accept(nullptr, &e));
            // Both ends send 6 MiB before they ask for any. An end that meets a full socket has to
            // take in what is arriving meanwhile, or the two would wait for each other for good.
            t.Send(theirs.data(), static_cast<int>(size), &re, &se);
            t.Flush(&re, &se);
            t.Receive(serverGot.data(), static_cast<int>(size), &re, &se);
            char c;
            t.Receive(&c, 1, &re, &se); // until the client closes
        });
        Error e, re, se;
        NetBuffer b(ConnectTo(l.port, &e).release());
        ASSERT_FALSE(e.Test()) << Fmt(e);
        b.Send(mine.data(), static_cast<int>(size), &re, &se);
        b.Flush(&re, &se);
        std::string got(size, '\0');
        // The buffer is asked for the whole amount in one call and must return just that, unlike a
        // bare transport, where ReadAll has to loop.
        EXPECT_EQ(b.Receive(got.data(), static_cast<int>(size), &re, &se), static_cast<int>(size));
        EXPECT_FALSE(re.Test() || se.Test()) << Fmt(re) << Fmt(se);
        EXPECT_TRUE(got == theirs);
        b.Close();
        // The thread writes into serverGot until it ends, so the comparison waits for the join,
        // and the join for the close above.
        server.join();
        EXPECT_TRUE(serverGot == mine);
    }
}
