// Rpc::CheckKnownHost: the trust file table (unknown, changed, trusted, replacement promoted)
// against the test server in TLS mode, plain connections unchecked, nothing sent by a failed
// check, and a server trusted by a chain to a configured authority.
#include "common/hermetic.h"
#include "msgs/msgrpc.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "support/ticket.h"
#include "support/zvtunable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using zvtest::TestServer;

// Connects real client Rpcs to TLS servers and compares the verdict of CheckKnownHost with what
// the trust file and the certificate chain allow. Put seeds the trust file and Get reads it back,
// both through Ticket, so the tests see the entries the check itself uses. The table test turns
// chain validation off to isolate the file; the authority test leaves the file absent to isolate
// the chain. Tunables and environment variables are shared by the whole process, so they are set
// around the step that needs them and unset afterwards.
std::string Fmt(const Error &e)
{
    StrBuf t;
    e.Fmt(t);
    return t.Text();
}

// Opens a new Ticket on each call, so it reads the file as the check left it. An absent entry
// reads as an empty string, which is how the table expresses a removed one.
std::string Get(const std::string &file, const std::string &key, const char *user)
{
    StrBuf path(file.c_str());
    Ticket t(&path);
    char *v = t.GetTicket(StrRef(key.c_str()), StrRef(user));
    return v ? v : "";
}

// Returns void because ASSERT_FALSE can only be used in a function without a return value.
void Put(const std::string &file, const std::string &key, const char *user,
         const std::string &value)
{
    StrBuf path(file.c_str());
    Ticket t(&path);
    Error e;
    t.UpdateTicket(StrRef(key.c_str()), StrRef(user), StrRef(value.c_str()), 0, &e);
    ASSERT_FALSE(e.Test()) << Fmt(e);
}

// A test server in TLS mode. The variable is set only while the server is constructed, so a
// TestServer made later in the same process is plain again.
struct TlsServer
{
    TlsServer()
    {
        setenv("TESTSERVER_TLS", "1", 1);
        server = std::make_unique<TestServer>("{}");
        unsetenv("TESTSERVER_TLS");
        port = server->Address().substr(server->Address().rfind(':') + 1);
    }
    // A pointer, so that construction can wait until the environment variable is set.
    std::unique_ptr<TestServer> server;
    std::string port;
};

} // namespace

TEST(RpcKnownHost, TheTrustFileTable)
{
    // These two user names mark the kind of entry: T holds the trusted fingerprint, R a
    // replacement that is accepted and moved to T once the server presents it.
    const char *T = "**++**";
    const char *R = "++++++";
    // The rows also fix the order of look-up. In the changed key row the numeric address holds
    // 00:11 and the port text holds the right fingerprint, yet the result is a mismatch, so the
    // address entry decides. In the planned change the trusted value differs but the replacement
    // matches, so it becomes the trusted one and the R entry goes.
    struct Case
    {
        const char *what;
        // Entries before the check: key ("A" numeric, "B" as written), user, value ("fp": the
        // server's fingerprint).
        std::vector<std::tuple<char, const char *, const char *>> before;
        const ErrorId *id; // null: trusted
        // Entries expected once the check is done; an empty value means the entry must be gone.
        std::vector<std::tuple<char, const char *, const char *>> after;
    } cases[] = {
        {"unknown key", {}, &MsgRpc::HostKeyUnknown, {}},
        {"trusted under the address", {{'A', T, "fp"}}, nullptr, {}},
        {"trusted under the port text", {{'B', T, "fp"}}, nullptr, {}},
        {"changed key", {{'A', T, "00:11"}, {'B', T, "fp"}}, &MsgRpc::HostKeyMismatch, {}},
        {"planned key change",
         {{'B', T, "00:11"}, {'B', R, "fp"}},
         nullptr,
         {{'B', T, "fp"}, {'B', R, ""}}},
        {"replacement promoted", {{'A', R, "fp"}}, nullptr, {{'A', T, "fp"}, {'A', R, ""}}},
        {"replacement that differs", {{'A', R, "00:11"}}, &MsgRpc::HostKeyUnknown, {}},
    };
    // With validation at 0 a certificate chain cannot earn trust, so only the trust file decides.
    zvtunable.Set("ssl.client.cert.validate=0");
    for (const Case &c : cases) {
        TlsServer srv;
        ASSERT_FALSE(srv.port.empty());
        // The endpoint is given as localhost, so keyB is the text as written and keyA the numeric
        // address it resolves to.
        std::string keyA = "127.0.0.1:" + srv.port, keyB = "localhost:" + srv.port;
        RpcService service;
        Error e;
        service.SetEndpoint(("ssl:localhost:" + srv.port).c_str(), &e);
        Rpc rpc(&service);
        rpc.Connect(&e);
        ASSERT_FALSE(e.Test()) << Fmt(e);
        // The fingerprint comes from the certificate the server presents, so the handshake has to
        // be done before it is read.
        rpc.DoHandshake(&e);
        ASSERT_FALSE(e.Test()) << Fmt(e);
        StrBuf fp;
        rpc.GetPeerFingerprint(fp);
        ASSERT_EQ(fp.Length(), 59);
        // Swaps the placeholder fp for this server's real fingerprint. The pointer returned
        // belongs to the StrBuf, which must stay unchanged while it is in use.
        auto value = [&](const char *v) { return std::string(v) == "fp" ? fp.Text() : v; };
        std::string trust = zvtest::MakeTempDir("trust") + "/trust";
        for (auto &[k, user, v] : c.before)
            Put(trust, k == 'A' ? keyA : keyB, user, value(v));

        rpc.CheckKnownHost(&e, StrRef(trust.c_str()));
        if (c.id) {
            EXPECT_TRUE(e.CheckIds(*c.id)) << c.what << ": " << Fmt(e);
            // A refusal has to name both the fingerprint and the numeric address, whichever key
            // the entry was stored under.
            EXPECT_NE(Fmt(e).find(fp.Text()), std::string::npos) << c.what;
            EXPECT_NE(Fmt(e).find(keyA), std::string::npos) << c.what;
        } else {
            EXPECT_FALSE(e.Test()) << c.what << ": " << Fmt(e);
        }
        for (auto &[k, user, v] : c.after)
            EXPECT_EQ(Get(trust, k == 'A' ? keyA : keyB, user), value(v)) << c.what;
        // Disconnecting first lets the server's side end, so the message list is complete when it
        // is examined.
        rpc.Disconnect();
        // A check sends nothing of its own, whatever its outcome.
        ASSERT_TRUE(srv.server->WaitEnded());
        EXPECT_TRUE(srv.server->Messages().empty()) << c.what;
    }
    zvtunable.Unset("ssl.client.cert.validate");
}

TEST(RpcKnownHost, SelfSignedNeedsTheTrustFileAndPlainTcpIsNotChecked)
{
    TlsServer srv;
    for (const char *v : {"1", "2"}) {
        zvtunable.Set((std::string("ssl.client.cert.validate=") + v).c_str());
        RpcService service;
        Error e;
        service.SetEndpoint(("ssl:127.0.0.1:" + srv.port).c_str(), &e);
        Rpc rpc(&service);
        rpc.Connect(&e);
        // DoHandshake was not called here, so the check must reach its verdict straight after
        // Connect. A trust file that does not exist counts as one without entries, giving unknown
        // and not a file error.
        rpc.CheckKnownHost(&e, StrRef("/nonexistent/trust"));
        EXPECT_TRUE(e.CheckIds(MsgRpc::HostKeyUnknown)) << v << ": " << Fmt(e);
        rpc.Disconnect();
    }
    zvtunable.Unset("ssl.client.cert.validate");

    TestServer plain("{}");
    RpcService service;
    Error e;
    service.SetEndpoint(plain.Address().c_str(), &e);
    Rpc rpc(&service);
    rpc.Connect(&e);
    // The same missing file does no harm on a plain connection, which has no key to compare.
    rpc.CheckKnownHost(&e, StrRef("/nonexistent/trust"));
    EXPECT_FALSE(e.Test()) << Fmt(e);
    rpc.Disconnect();
}

TEST(RpcKnownHost, AChainToAConfiguredAuthorityNamingTheHostIsTrusted)
{
    // An authority, and a server certificate it signed for localhost / 127.0.0.1.
    std::string dir = zvtest::MakeTempDir("ca");
    std::string ssl = dir + "/ssl";
    mkdir(ssl.c_str(), 0700);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. Both names are listed because the cases connect by host name and by
    // address.
    std::ofstream(dir + "/ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    std::string cmd =
        "cd " + dir +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        "-keyout ca.key -out ca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes "
        "-subj /CN=localhost -keyout ssl/privatekey.txt -out srv.csr 2>/dev/null && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext -out ssl/certificate.txt 2>/dev/null && chmod 600 ssl/*";
    // The commands are joined with &&, so a failure in one of them gives a non-zero status here.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A second authority, not configured, signs the same names for an impostor.
    std::string rogue = dir + "/rogue";
    mkdir(rogue.c_str(), 0700);
    cmd = "cd " + dir +
          " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=RogueCA "
          "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
          "-keyout rca.key -out rca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes "
          "-subj /CN=localhost -keyout rogue/privatekey.txt -out r.csr 2>/dev/null && "
          "openssl x509 -req -in r.csr -CA rca.pem -CAkey rca.key -CAcreateserial -days 2 "
          "-extfile ext -out rogue/certificate.txt 2>/dev/null && chmod 600 rogue/*";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Only the first authority is configured, which is what separates the two servers below.
    zvtunable.Set("ssl.client.ca.path", (dir + "/ca.pem").c_str());

    // The directory has to stay set through Listen and NotifyRestarting, so that this server takes
    // its credentials from there.
    setenv("ZVSSLDIR", ssl.c_str(), 1);
    RpcService server;
    Error e;
    server.SetEndpoint("ssl:127.0.0.1:0", &e);
    server.Listen(&e);
    server.NotifyRestarting(); // one server context a process: this one uses these credentials
    unsetenv("ZVSSLDIR");
    ASSERT_FALSE(e.Test()) << Fmt(e);
    StrBuf addr;
    // Port 0 in the endpoint lets the system choose, so the real port is read back after Listen.
    server.GetListenAddress(2, addr);
    std::string a = addr.Text();
    std::string port = a.substr(a.rfind(':') + 1);

    struct Case
    {
        const char *host;
        const char *validate;
        // Null means trusted. The last row repeats the first with validation at 0: the same good
        // chain no longer counts, and the key is unknown.
        const ErrorId *id;
    } cases[] = {
        {"localhost", "1", nullptr},
        {"127.0.0.1", "1", nullptr},
        {"localhost", "2", nullptr},
        {"localhost", "0", &MsgRpc::HostKeyUnknown},
    };
    for (const Case &c : cases) {
        zvtunable.Set((std::string("ssl.client.cert.validate=") + c.validate).c_str());
        // Serves one connection and then ends. It holds references to locals of the test, so it
        // must be joined before they go away.
        std::thread serving([&] {
            Rpc srv(&server);
            Error se;
            srv.Connect(&se);
            if (!se.Test())
                srv.Dispatch();
            srv.Disconnect();
        });
        RpcService client;
        client.SetEndpoint((std::string("ssl:") + c.host + ":" + port).c_str(), &e);
        Rpc rpc(&client);
        rpc.Connect(&e);
        std::string trust = zvtest::MakeTempDir("trust") + "/trust";
        // Kept apart from e, which is reused for later connections: the refusal expected in the
        // last row would otherwise still be there when the impostor is set up.
        Error check;
        rpc.CheckKnownHost(&check, StrRef(trust.c_str()));
        if (c.id)
            EXPECT_TRUE(check.CheckIds(*c.id)) << c.host << ": " << Fmt(check);
        else
            EXPECT_FALSE(check.Test()) << c.host << ": " << Fmt(check);
        struct stat st;
        // Trust by chain is not recorded as an entry, and a refusal leaves no file either.
        EXPECT_NE(stat(trust.c_str(), &st), 0) << "nothing is written to the trust file";
        // The client must disconnect before the join, since Dispatch keeps serving while the
        // connection is open.
        rpc.Disconnect();
        serving.join();
    }

    // The impostor names the host but its chain leads nowhere trusted: unknown even with 2.
    setenv("ZVSSLDIR", rogue.c_str(), 1);
    RpcService impostor;
    impostor.SetEndpoint("ssl:127.0.0.1:0", &e);
    impostor.Listen(&e);
    // Needed again so that this service presents the rogue certificate and not the credentials
    // loaded for the first server.
    impostor.NotifyRestarting();
    unsetenv("ZVSSLDIR");
    ASSERT_FALSE(e.Test()) << Fmt(e);
    impostor.GetListenAddress(2, addr);
    a = addr.Text();
    port = a.substr(a.rfind(':') + 1);
    for (const char *v : {"1", "2"}) {
        zvtunable.Set((std::string("ssl.client.cert.validate=") + v).c_str());
        std::thread serving([&] {
            Rpc srv(&impostor);
            Error se;
            srv.Connect(&se);
            if (!se.Test())
                srv.Dispatch();
            srv.Disconnect();
        });
        RpcService client;
        client.SetEndpoint(("ssl:localhost:" + port).c_str(), &e);
        Rpc rpc(&client);
        rpc.Connect(&e);
        Error check;
        // With no trust file, only the chain could make this server trusted, and its authority is
        // not the configured one. The matching host name alone does not help.
        rpc.CheckKnownHost(&check, StrRef("/nonexistent/trust"));
        EXPECT_TRUE(check.CheckIds(MsgRpc::HostKeyUnknown)) << v << ": " << Fmt(check);
        rpc.Disconnect();
        serving.join();
    }
    zvtunable.Unset("ssl.client.cert.validate");
    zvtunable.Unset("ssl.client.ca.path");
}
