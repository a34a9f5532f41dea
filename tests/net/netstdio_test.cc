// The child-process transport: "rsh" and "jsh" ports start a command and carry the RPC stream
// over its standard streams; the test server in its stdio mode answers a flush exchange.
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/hermetic.h"
#include "msgs/msgrpc.h"
#include "net/keepalive.h"
#include "net/netendpoint.h"
#include "net/netstdioendpoint.h"
#include "net/nettransport.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "support/error.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// Returns a std::string because the StrBuf holding the text ends with the function.
std::string Fmt(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return b.Text();
}

// The framing written out here, apart from the library's own buffers.
std::string Frame(const Vars &vars)
{
    std::string body;
    for (const auto &[name, value] : vars) {
        body += name;
        body.push_back('\0');
        // A variable is its name, a zero byte, the value's length in four bytes with the lowest
        // first, the value and another zero byte. {"fseq", "7"} takes 4 + 1 + 4 + 1 + 1 = 11
        // bytes.
        uint32_t n = static_cast<uint32_t>(value.size());
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<char>(n >> (8 * i)));
        body += value;
        body.push_back('\0');
    }
    uint32_t n = static_cast<uint32_t>(body.size());
    std::string head(5, '\0');
    // The first header byte is the exclusive or of the four length bytes that follow it. A body of
    // 300 bytes, 0x12C, gives 0x2C ^ 0x01 = 0x2D, so the header reads 2D 2C 01 00 00.
    head[0] = static_cast<char>((n ^ n >> 8 ^ n >> 16 ^ n >> 24) & 0xFF);
    for (int i = 0; i < 4; ++i)
        head[1 + i] = static_cast<char>(n >> (8 * i));
    return head + body;
}

// Loops because one Receive may return fewer bytes than asked for. The count n includes what out
// already holds, so callers pass an empty string. False means either the end of the stream or an
// error, and after a plain end e can still be clean.
bool ReadExactly(NetTransport *t, std::string &out, size_t n, Error *e)
{
    while (out.size() < n) {
        char buf[4096];
        // Asks for no more than is still missing, so that the start of the next message stays in
        // the transport for the next read.
        size_t want = std::min(sizeof buf, n - out.size());
        int got = t->Receive(buf, static_cast<int>(want), e);
        if (got <= 0)
            return false;
        out.append(buf, static_cast<size_t>(got));
    }
    return true;
}

bool ReadMessage(NetTransport *t, Vars &vars, Error *e)
{
    std::string head;
    if (!ReadExactly(t, head, 5, e))
        return false;
    uint32_t n = 0;
    // The cast to unsigned char comes first because a plain char may be signed: a byte of 0xC8
    // would otherwise widen to 0xFFFFFFC8 and spoil the higher bytes.
    for (int i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(static_cast<unsigned char>(head[1 + i])) << (8 * i);
    std::string body;
    if (!ReadExactly(t, body, n, e))
        return false;
    vars.clear();
    size_t pos = 0;
    while (pos < body.size()) {
        size_t nul = body.find('\0', pos);
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |= static_cast<uint32_t>(static_cast<unsigned char>(body[nul + 1 + i])) << (8 * i);
        vars.emplace_back(body.substr(pos, nul - pos), body.substr(nul + 5, len));
        // Skips the zero after the name, the four length bytes, the value and its closing zero.
        // For the "fseq" example the zero is at 4 and the length is 1, so the value is at 9 and
        // the next variable at 11.
        pos = nul + 6 + len;
    }
    return true;
}

// Gives the first match. The "(none)" result keeps a missing variable apart from one with an empty
// value.
std::string Get(const Vars &vars, const std::string &name)
{
    for (const auto &[n, v] : vars)
        if (n == name)
            return v;
    return "(none)";
}

// Builds a port whose host part is a whole command line. PYTHONPATH is set through env so that the
// testserver module is found in the source tree. The command ends with an ordinary option, so a
// caller can append more, as the RPC test does.
std::string ServerCommand(const char *prefix)
{
    return std::string(prefix) + ":env PYTHONPATH=" ZV_SOURCE_DIR
                                 " /usr/bin/python3 -m testserver --stdio --msgcodes " ZV_BINARY_DIR
                                 "/generated/msgcodes.json";
}

TEST(NetStdio, FlushRoundTripsThroughTheTestServer)
{
    for (const char *prefix : {"rsh", "jsh"}) {
        SCOPED_TRACE(prefix);
        Error e;
        std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(ServerCommand(prefix).c_str(), &e));
        ASSERT_FALSE(e.Test()) << Fmt(e);
        EXPECT_NE(dynamic_cast<NetStdioEndPoint *>(ep.get()), nullptr);
        EXPECT_EQ(ep->IsSingle(), 1);
        EXPECT_EQ(ep->GetHost(), nullptr);
        std::unique_ptr<NetTransport> t(ep->Connect(&e));
        ASSERT_TRUE(t) << Fmt(e);
        EXPECT_EQ(t->GetSendBuffering(), 2048);
        EXPECT_EQ(t->GetRecvBuffering(), 2048);
        EXPECT_EQ(t->IsAccepted(), 0);

        // Sent before anything is read. The server's own "protocol" message still comes first, so
        // it has to be taken off the stream before the flush2 that echoes fseq and himark.
        std::string msg = Frame({{"fseq", "7"}, {"himark", "2000"}, {"func", "flush1"}});
        t->Send(msg.data(), static_cast<int>(msg.size()), &e);
        ASSERT_FALSE(e.Test()) << Fmt(e);
        Vars vars;
        ASSERT_TRUE(ReadMessage(t.get(), vars, &e)) << Fmt(e);
        EXPECT_EQ(Get(vars, "func"), "protocol");
        ASSERT_TRUE(ReadMessage(t.get(), vars, &e)) << Fmt(e);
        EXPECT_EQ(Get(vars, "func"), "flush2");
        EXPECT_EQ(Get(vars, "fseq"), "7");
        EXPECT_EQ(Get(vars, "himark"), "2000");

        // The order matters: the endpoint waits for the child, and the child runs until its input
        // ends, so the transport has to be closed before the endpoint goes.
        t->Close(); // the server sees the end of its input and exits
        t.reset();
        ep.reset(); // waits for it
    }
}

TEST(NetStdio, CommandWithColonsRunsAsWritten)
{
    Error e;
    // The command holds colons, quotes and a semicolon, all of which must reach the shell
    // unchanged. The trailing cat keeps the shell running until its input closes, so the exact
    // read of five bytes for "a:b:c" does not depend on the child exiting.
    std::unique_ptr<NetEndPoint> ep(
        NetEndPoint::Create("rsh:/bin/sh -c 'printf a:b:c; cat >/dev/null'", &e));
    EXPECT_STREQ(ep->GetPortParser().Host().Text(), "/bin/sh -c 'printf a:b:c; cat >/dev/null'");
    std::unique_ptr<NetTransport> t(ep->Connect(&e));
    ASSERT_TRUE(t) << Fmt(e);
    std::string got;
    EXPECT_TRUE(ReadExactly(t.get(), got, 5, &e));
    EXPECT_EQ(got, "a:b:c");
    t.reset();
}

TEST(NetStdio, ChildThatExitsAtOnceEndsTheStreamCleanly)
{
    for (const char *port : {"rsh:/bin/true", "jsh:/bin/true"}) {
        SCOPED_TRACE(port);
        Error e;
        std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(port, &e));
        std::unique_ptr<NetTransport> t(ep->Connect(&e));
        ASSERT_TRUE(t) << Fmt(e);
        char buf[16];
        Error re;
        // The child wrote nothing and left, which must look like an ordinary end: 0 with a clean
        // Error. The send below uses another Error, so the two outcomes are judged separately.
        EXPECT_EQ(t->Receive(buf, sizeof buf, &re), 0); // end of stream
        EXPECT_FALSE(re.Test());
        // Writing to it now is an error, not a SIGPIPE death.
        std::string big(1 << 20, 'x');
        Error se;
        t->Send(big.data(), static_cast<int>(big.size()), &se);
        EXPECT_TRUE(se.CheckIds(MsgRpc::TcpSend)) << Fmt(se);
        EXPECT_FALSE(t->IsAlive());
    }

    Error e;
    // The endpoint can be made for a program that does not exist. The failure appears at Connect,
    // as a null transport and a message.
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create("rsh:/nonexistent/zv-server", &e));
    std::unique_ptr<NetTransport> t(ep->Connect(&e));
    EXPECT_EQ(t, nullptr);
    EXPECT_NE(Fmt(e).find("Execution Failed"), std::string::npos) << Fmt(e);
}

// Refuses at the first question and asks for no delay between polls, so a wait using it ends at
// once; asked records how often it was consulted.
struct GiveUp : KeepAlive
{
    int IsAlive() override
    {
        ++asked;
        return 0;
    }
    int PollMs() override { return 0; }
    int asked = 0;
};

TEST(NetStdio, BreakObjectEndsAWait)
{
    Error e;
    // cat echoes its input and is sent nothing, so no data can arrive and the break object is what
    // ends the Receive.
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create("jsh:/bin/cat", &e));
    std::unique_ptr<NetTransport> t(ep->Connect(&e));
    ASSERT_TRUE(t) << Fmt(e);
    GiveUp ka;
    t->SetBreak(&ka);
    char buf[16];
    Error re;
    // This transport returns 0 on a break, the same as at the end of a stream, so the Error is
    // what tells them apart.
    EXPECT_EQ(t->Receive(buf, sizeof buf, &re), 0);
    EXPECT_TRUE(re.CheckId(MsgRpc::Break));
    EXPECT_EQ(ka.asked, 1);
    EXPECT_STREQ(t->GetPeerAddress(0)->Text(), "unknown");
    t.reset(); // cat sees the end of its input
}

// The handlers of the client side of an RPC exchange over an "rsh" port.
std::vector<std::string> *notes;

// A dispatch handler is a plain function with no argument for the test's own data, so it reaches
// the result vector through the global pointer. The test must set that pointer before it
// dispatches.
void Note(Rpc *rpc, Error *)
{
    StrPtr *x = rpc->GetVar("x");
    notes->push_back(x ? x->Text() : "(none)");
}

// The entry with the null name ends the table.
const RpcDispatch clientTable[] = {
    {"client-Note", Note},
    {nullptr, nullptr},
};

// The scenario makes the server answer one "user-files" call with two "client-Note" calls. These
// run Note during Dispatch, and the server's record then shows what the client sent.
TEST(NetStdio, RpcExchangeThroughAnRshPort)
{
    std::string dir = zvtest::MakeTempDir("rshrpc");
    std::string scenario = dir + "/scenario.json", record = dir + "/record.jsonl";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server is started to read it.
    std::ofstream(scenario) << R"({"commands": {"user-files": [)"
                               R"({"send": "client-Note", "vars": {"x": "one"}},)"
                               R"({"send": "client-Note", "vars": {"x": "two"}}]}})";
    std::vector<std::string> saw;
    notes = &saw;

    RpcService service;
    service.Dispatcher(clientTable);
    Error e;
    std::string port = ServerCommand("rsh") + " --scenario " + scenario + " --record " + record;
    service.SetEndpoint(port.c_str(), &e);
    ASSERT_FALSE(e.Test()) << Fmt(e);
    {
        Rpc rpc(&service);
        rpc.Connect(&e);
        ASSERT_FALSE(e.Test()) << Fmt(e);
        // Set before Invoke so that it travels with the call; the record is searched for it at the
        // end.
        rpc.SetVar("arg", StrRef("value"));
        rpc.Invoke("user-files");
        rpc.Dispatch();
        EXPECT_FALSE(rpc.GetRecvError()->Test()) << Fmt(*rpc.GetRecvError());
        EXPECT_EQ(rpc.GetServerProtocol(), 50);
        rpc.Disconnect();
    }
    EXPECT_EQ(saw, (std::vector<std::string>{"one", "two"}));

    // The server saw the protocol message with the transport's buffer sizes, then the call.
    std::ifstream in(record);
    // The lines are joined so that the searches do not depend on which message holds what, and a
    // failure prints the whole record.
    std::string line, all;
    while (std::getline(in, line))
        all += line + "\n";
    // These match raw JSON text, so the space after the comma counts.
    EXPECT_NE(all.find(R"(["sndbuf", "2048"])"), std::string::npos) << all;
    EXPECT_NE(all.find(R"(["rcvbuf", "2048"])"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("func": "user-files")"), std::string::npos) << all;
    EXPECT_NE(all.find(R"(["arg", "value"])"), std::string::npos) << all;
}

} // namespace
