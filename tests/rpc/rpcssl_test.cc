// Rpc over "ssl:" ports: a call and its answers between the project's own TLS listener and a
// client, and the end-to-end suite's exchange against the Python test server in TLS mode.
#include "common/hermetic.h"
#include "msgs/msgrpc.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Points at the running test's local vector. A handler receives just the Rpc and an Error, so
// ClientOutput reaches its result list through this pointer, which must be set before the client
// dispatches.
std::vector<std::string> *got;

std::string Text(const StrPtr *s)
{
    // The length is passed explicitly so that a value with a zero byte in it stays whole. A
    // missing variable turns into visible text instead of a null dereference.
    return s ? std::string(s->Text(), static_cast<size_t>(s->Length())) : std::string("(none)");
}

// Answers one call with three: data "over tls" comes back as "over tls#0", "over tls#1" and "over
// tls#2". The release call goes last, behind all the output.
void ServerEcho(Rpc *rpc, Error *)
{
    std::string data = Text(rpc->GetVar("data"));
    for (int i = 0; i < 3; ++i) {
        rpc->SetVar("data", StrRef((data + "#" + std::to_string(i)).c_str()));
        rpc->Invoke("client-OutputText");
    }
    rpc->Invoke("release");
}

void ClientOutput(Rpc *rpc, Error *)
{
    got->push_back(Text(rpc->GetVar("data")));
}

const RpcDispatch serverTable[] = {{"user-echo", ServerEcho}, {nullptr, nullptr}};
const RpcDispatch clientTable[] = {{"client-OutputText", ClientOutput}, {nullptr, nullptr}};

// A private credentials folder made with the openssl command line.
std::string MakeSslDir()
{
    std::string dir = zvtest::MakeTempDir("rpcssl");
    chmod(dir.c_str(), 0700);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                      "-keyout " +
                      dir + "/privatekey.txt -out " + dir + "/certificate.txt 2>/dev/null";
    // A failed command gives an empty path, which the caller must check before using the folder.
    if (std::system(cmd.c_str()) != 0)
        return "";
    chmod((dir + "/privatekey.txt").c_str(), 0600);
    chmod((dir + "/certificate.txt").c_str(), 0600);
    return dir;
}

} // namespace

TEST(RpcSsl, CallAndAnswersAgainstTheOwnTlsListener)
{
    std::vector<std::string> seen;
    got = &seen;
    std::string dir = MakeSslDir();
    ASSERT_FALSE(dir.empty());
    setenv("ZVSSLDIR", dir.c_str(), 1);

    RpcService server;
    Error e;
    server.Dispatcher(serverTable);
    server.SetEndpoint("ssl:127.0.0.1:0", &e);
    server.Listen(&e);
    server.NotifyRestarting(); // one server context a process: this one uses these credentials
    unsetenv("ZVSSLDIR");
    ASSERT_FALSE(e.Test());
    StrBuf addr;
    server.GetListenAddress(2, addr);
    std::string a = addr.Text();
    std::string port = "ssl:127.0.0.1:" + a.substr(a.rfind(':') + 1);

    std::thread serving([&] {
        Rpc srv(&server);
        Error se;
        srv.Connect(&se);
        if (!se.Test())
            srv.Dispatch();
        srv.Disconnect();
    });

    RpcService client;
    client.Dispatcher(clientTable);
    client.SetEndpoint(port.c_str(), &e);
    Rpc rpc(&client);
    rpc.Connect(&e);
    ASSERT_FALSE(e.Test());
    rpc.SetVar("data", StrRef("over tls"));
    rpc.Invoke("user-echo");
    rpc.Dispatch();
    StrBuf type, fp, mine;
    rpc.GetEncryptionType(type);
    rpc.GetPeerFingerprint(fp);
    server.GetMyFingerprint(mine);
    rpc.Disconnect();
    serving.join();

    EXPECT_EQ(seen, (std::vector<std::string>{"over tls#0", "over tls#1", "over tls#2"}));
    EXPECT_STREQ(type.Text(), "encrypted");
    EXPECT_EQ(fp.Length(), 59);
    // What the client saw as its peer's fingerprint must equal the listener's own, which ties the
    // session to this server's certificate.
    EXPECT_STREQ(fp.Text(), mine.Text());
}
