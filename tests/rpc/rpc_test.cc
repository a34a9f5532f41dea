// Rpc end to end against the project's test server over TCP: the protocol message, a call as
// recorded, flow control both ways, compression, release, unknown functions, faults and a
// message too large to send; over an in-memory stream, a compressed stream that fails or ends.
#include "msgs/msgrpc.h"
#include "msgs/msgsupp.h"
#include "rpc/memtransport_helper.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "rpc/rpctransport.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "support/zvtunable.h"
#include "sys/signaler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using zvtest::RecordedMessage;
using zvtest::TestServer;

// What the client's handlers saw.
struct Seen
{
    std::vector<std::string> funcs;
    std::vector<std::string> data;
    // Messages whose "n" differed from the number of texts stored before them.
    int outOfOrder = 0;
    std::vector<std::string> errors;
};
// Handlers are plain functions that get no pointer to the test, so they report through this
// global. It has to point at a live Seen before any dispatch that runs them.
Seen *seen;

// Copies by length, so NUL bytes survive, and keeps a missing variable, "(none)", apart from an
// empty one.
std::string Text(const StrPtr *s)
{
    return s ? std::string(s->Text(), static_cast<size_t>(s->Length())) : std::string("(none)");
}

void OutputText(Rpc *rpc, Error *)
{
    // Compared before the push: the first message must carry 0, the next 1, and so on. A message
    // without "n" isn't checked.
    StrPtr *n = rpc->GetVar("n");
    if (n && n->Atoi() != static_cast<int>(seen->data.size()))
        ++seen->outOfOrder;
    seen->data.push_back(Text(rpc->GetVar("data")));
}

void Note(Rpc *rpc, Error *)
{
    seen->funcs.push_back(Text(rpc->GetVar("func")));
}

// Runs a nested dispatch loop, then checks that its own message is still the one it reads.
void Nest(Rpc *rpc, Error *)
{
    seen->funcs.push_back("nest:" + Text(rpc->GetVar("tag")));
    // The inner loop receives further messages while this handler's own is still in use; the
    // second look at "tag" shows that it wasn't overwritten.
    rpc->Dispatch();
    seen->funcs.push_back("back:" + Text(rpc->GetVar("tag")));
}

// A third level does not receive at all.
void Deeper(Rpc *rpc, Error *)
{
    // An unchanged receive count proves that the dispatch returned without taking a message.
    int before = rpc->GetRecvCount();
    rpc->Dispatch();
    seen->funcs.push_back(rpc->GetRecvCount() == before ? "deeper:refused" : "deeper:ran");
}

void Ack(Rpc *, Error *)
{
    seen->funcs.push_back("client-Ack");
}

void ErrorHandler(Rpc *, Error *e)
{
    StrBuf text;
    e->Fmt(text);
    seen->errors.push_back(text.Text());
}

// The last entry but the terminator is no message name: it is the handler that runs when a
// received function isn't in the table. The null pair ends the table.
const RpcDispatch clientTable[] = {
    {"client-OutputText", OutputText},
    {"client-Note", Note},
    {"client-Nest", Nest},
    {"client-Deeper", Deeper},
    {"client-Ack", Ack},
    {"errorHandler", ErrorHandler},
    {nullptr, nullptr},
};

class RpcEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override { seen = &saw; }

    // Starts the server and connects a client to it.
    void Start(const std::string &scenario)
    {
        // The server has to be up before the client is set up, because its address is known only
        // then; an empty address means that it didn't start.
        server = std::make_unique<TestServer>(scenario);
        ASSERT_FALSE(server->Address().empty()) << "the test server did not start";
        Error e;
        service.Dispatcher(clientTable);
        service.SetEndpoint(server->Address().c_str(), &e);
        ASSERT_FALSE(e.Test());
        rpc = std::make_unique<Rpc>(&service);
        rpc->Connect(&e);
        ASSERT_FALSE(e.Test());
    }

    std::vector<RecordedMessage> Finish()
    {
        // Disconnecting comes first, since the server has to see the end of the connection before
        // WaitEnded can succeed. Only then is its recording complete.
        rpc->Disconnect();
        EXPECT_TRUE(server->WaitEnded());
        return server->Messages();
    }

    Seen saw;
    std::unique_ptr<TestServer> server;
    RpcService service;
    // Built with the address of service and declared after it, so it is destroyed before it.
    std::unique_ptr<Rpc> rpc;
};

TEST_F(RpcEndToEnd, ProtocolFirstThenTheCallAsRecorded)
{
    Start(R"({"commands": {"user-files": [{"send": "client-Note"}]}})");
    service.SetProtocol("client", StrRef("99"));
    // Splits at the first '=' only, which gives "api" the value "a=b". Without any '=', as in the
    // next call, the value is empty.
    service.SetProtocolV("api=a=b");
    service.SetProtocolV("bare");
    rpc->SetProtocolDynamic("host", StrRef("h1"));
    // Replaces the first value instead of adding a second "host": the server must see "h2" alone.
    rpc->SetProtocolDynamic("host", StrRef("h2"));

    char *args[] = {const_cast<char *>("-a"), const_cast<char *>("//x/...")};
    rpc->SetArgv(2, args);
    // The length is given so that the NUL in the middle is sent too.
    rpc->SetVar("raw", StrRef("\xff\0z", 3));
    rpc->Invoke("user-files");
    rpc->Dispatch();
    EXPECT_FALSE(rpc->GetRecvError()->Test());
    EXPECT_EQ(saw.funcs, std::vector<std::string>{"client-Note"});
    EXPECT_EQ(rpc->GetServerProtocol(), 50);

    auto got = Finish();
    // Only one call was invoked, but the protocol message went out ahead of it by itself.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].func, "protocol");
    StrBuf snd, rcv;
    std::vector<std::pair<std::string, std::string>> protocol = {
        {"client", "99"}, {"api", "a=b"}, {"bare", ""}, {"host", "h2"}};
    // The four variables set above, then sndbuf, rcvbuf, autoTune and func.
    ASSERT_EQ(got[0].vars.size(), protocol.size() + 4);
    for (size_t i = 0; i < protocol.size(); ++i)
        EXPECT_EQ(got[0].vars[i], protocol[i]);
    EXPECT_EQ(got[0].vars[4].first, "sndbuf");
    EXPECT_GT(std::stoi(got[0].vars[4].second), 0);
    EXPECT_EQ(got[0].vars[5].first, "rcvbuf");
    EXPECT_EQ(got[0].vars[6], (std::pair<std::string, std::string>("autoTune", "1")));
    EXPECT_EQ(got[0].vars[7], (std::pair<std::string, std::string>("func", "protocol")));

    // Arguments travel as variables with empty names, ahead of the named ones, and "func" closes
    // the message.
    std::vector<std::pair<std::string, std::string>> call = {
        {"", "-a"}, {"", "//x/..."}, {"raw", std::string("\xff\0z", 3)}, {"func", "user-files"}};
    EXPECT_EQ(got[1].func, "user-files");
    EXPECT_EQ(got[1].vars, call);
}

TEST_F(RpcEndToEnd, InvokingProtocolFirstSendsItAlone)
{
    Start("{}");
    rpc->SetVar("x", StrRef("1"));
    rpc->Invoke("protocol");
    rpc->Invoke("user-none");
    rpc->Dispatch();
    auto got = Finish();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].func, "protocol");
    // Just "x" and "func". An explicit protocol call carries none of the settings seen in the
    // previous test, and no second protocol message follows with the next call.
    EXPECT_EQ(got[0].vars.size(), 2u);
    EXPECT_EQ(got[1].func, "user-none");
}

TEST_F(RpcEndToEnd, TenThousandStreamedMessagesWithFlowControl)
{
    // The server numbers its messages in "n", which OutputText uses to spot lost or reordered
    // ones.
    Start(R"({"commands": {"user-stream": [
        {"send": "client-OutputText", "vars": {"data": "line"}, "repeat": 10000, "index": "n",
         "flow": {"lowmark": 700, "himark": 2000}}]}})");
    rpc->Invoke("user-stream");
    rpc->Dispatch();
    EXPECT_FALSE(rpc->GetRecvError()->Test());
    EXPECT_EQ(saw.data.size(), 10000u);
    EXPECT_EQ(saw.outOfOrder, 0);

    auto got = Finish();
    int flushes = 0;
    for (auto &m : got) {
        if (m.func != "flush2")
            continue;
        ++flushes;
        // Every variable of the server's flush1 comes back, in order, "func" last.
        ASSERT_EQ(m.vars.size(), 3u);
        EXPECT_EQ(m.vars[0], (std::pair<std::string, std::string>("himark", "2000")));
        EXPECT_EQ(m.vars[1].first, "fseq");
        // The server asks for an acknowledgement only once it is past its low mark of 700.
        EXPECT_GT(std::stoi(m.vars[1].second), 700);
    }
    // A loose floor: it shows that flow control ran over and over, not just once.
    EXPECT_GT(flushes, 100);
}

TEST_F(RpcEndToEnd, DuplexInvokesFlushPastTheLowMark)
{
    // The server stays in this command until client-Done arrives, so the items and their flushes
    // all pass while it is running.
    Start(R"({"commands": {"user-put": [{"wait": "client-Done", "timeout": 20}]}})");
    rpc->Invoke("user-put");
    // With its header and "func" = "client-Item", each message is 300 bytes.
    std::string pad(300 - 5 - 10 - 21, 'p');
    for (int i = 0; i < 900; ++i) {
        rpc->SetVar("data", StrRef(pad.data(), static_cast<int>(pad.size())));
        rpc->InvokeDuplex("client-Item");
        // The high mark of 2000, one message of 300 bytes that may go past it, and 60 bytes more.
        EXPECT_LE(rpc->GetForwardUnacked(), 2000 + 300 + 60);
    }
    // Waits for everything outstanding, which is why nothing is unacknowledged on the next line.
    rpc->FlushDuplex();
    EXPECT_EQ(rpc->GetForwardUnacked(), 0);
    // Ends the server's wait; without it the dispatch below would sit until the timeout.
    rpc->Invoke("client-Done");
    rpc->Dispatch();
    EXPECT_FALSE(rpc->GetRecvError()->Test());

    auto got = Finish();
    // protocol, user-put, three items, then the first flush.
    ASSERT_GT(got.size(), 6u);
    EXPECT_EQ(got[2].func, "client-Item");
    EXPECT_EQ(got[5].func, "flush1");
    EXPECT_EQ(*got[5].Get("himark"), "2000");
    // Three items of 300 bytes make 900; the rest is the same 60 that appears in the bound above.
    EXPECT_EQ(*got[5].Get("fseq"), "960");
    // The last flush is the hard one of FlushDuplex.
    const RecordedMessage *last = nullptr;
    // Keeps overwriting, so the pointer ends on the final flush1. It points into got, which must
    // not change while it is used.
    for (auto &m : got)
        if (m.func == "flush1")
            last = &m;
    ASSERT_NE(last, nullptr);
    EXPECT_NE(last->Get("flushHard"), nullptr);
    EXPECT_EQ(*last->Get("himark"), "0");
}

TEST_F(RpcEndToEnd, CompressionBothWays)
{
    std::string text(20000, 'c');
    // The text is pasted into the JSON unescaped, which works because it is nothing but the letter
    // c.
    Start(R"({"commands": {"user-zip": [{"compress": true},
        {"send": "client-OutputText", "vars": {"data": ")" +
          text + R"("}}]}})");
    rpc->Invoke("user-zip");
    rpc->Dispatch();
    ASSERT_EQ(saw.data.size(), 1u);
    EXPECT_EQ(saw.data[0], text);

    Error e;
    // From here the client's own sending is compressed. The first half of the test covered the
    // other direction.
    rpc->StartCompression(&e);
    EXPECT_FALSE(e.Test());
    rpc->SetVar("data", StrRef(text.data(), static_cast<int>(text.size())));
    rpc->Invoke("user-after");
    rpc->Dispatch();
    EXPECT_FALSE(rpc->GetRecvError()->Test());

    auto got = Finish();
    std::vector<std::string> funcs;
    for (auto &m : got)
        funcs.push_back(m.func);
    // compress1 comes right before user-after: it announces that what its sender writes next is
    // deflated. The 20000 bytes compared below have therefore been through the compressed stream.
    EXPECT_EQ(funcs, (std::vector<std::string>{"protocol", "user-zip", "compress2", "compress1",
                                               "user-after"}));
    EXPECT_EQ(*got.back().Get("data"), text);
}

TEST_F(RpcEndToEnd, UnknownFunctionGoesToTheErrorHandler)
{
    Start(R"({"commands": {"user-x": [{"send": "client-Nope"}, {"send": "client-Note"}]}})");
    rpc->Invoke("user-x");
    rpc->Dispatch();
    EXPECT_EQ(saw.errors,
              std::vector<std::string>{"Internal function 'client-Nope' unregistered!"});
    // The message after the unknown one is still handled, so an unregistered function doesn't end
    // the loop.
    EXPECT_EQ(saw.funcs, std::vector<std::string>{"client-Note"});
    Finish();
}

struct FaultCase
{
    const char *name;
    const char *fault;
    const ErrorId *expect;
};

TEST_F(RpcEndToEnd, FaultsEndTheDispatchLoop)
{
    // The expected error tells where the stream broke: a bad header gives NotZV, an end inside a
    // body gives Read, and an end between two messages gives Closed.
    const FaultCase cases[] = {
        {"bad check byte", R"({"fault": "badcheck", "message": 3})", &MsgRpc::NotZV},
        {"length out of range", R"({"fault": "badlength", "message": 3})", &MsgRpc::NotZV},
        {"truncated body", R"({"fault": "truncate", "message": 3, "keep": 4})", &MsgRpc::Read},
        {"dropped at a boundary", R"({"fault": "drop", "message": 2})", &MsgRpc::Closed},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own record, server and connection, since a fault leaves its connection
        // unusable.
        Seen fresh;
        seen = &fresh;
        TestServer srv(std::string(R"({"commands": {"user-f": [{"send": "client-Note"},
            {"send": "client-Note"}]}, "faults": [)") +
                       c.fault + "]}");
        ASSERT_FALSE(srv.Address().empty());
        RpcService svc;
        svc.Dispatcher(clientTable);
        Error e;
        svc.SetEndpoint(srv.Address().c_str(), &e);
        Rpc client(&svc);
        client.Connect(&e);
        ASSERT_FALSE(e.Test());
        client.Invoke("user-f");
        client.Dispatch();
        EXPECT_TRUE(client.GetRecvError()->CheckIds(*c.expect));
        // The message before the fault was handled; none after it.
        EXPECT_EQ(fresh.funcs.size(), 1u);
        EXPECT_EQ(client.Active(), 0);
        // Nothing more is sent on a failed connection.
        EXPECT_EQ(client.InvokeOne("user-more"), 0);
    }
}

TEST_F(RpcEndToEnd, MessageTooBigFailsTheCallAndIsReportedToThePeer)
{
    Start(R"({"commands": {"user-after": [{"send": "client-Note"}]}})");
    // Address space only: the pages of the value are never touched.
    StrBuf *value = rpc->MakeVar("data");
    // Room for 536870911 bytes, which is more than a message may hold.
    value->AppendRoom(0x1FFFFFFF);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rpc->InvokeOne("user-big"), 0);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Rpc buffer too big to send!"), std::string::npos);
    // The failure belongs to the call, not to the connection: the dispatch error is set and the
    // send error stays clear, which is what lets the next call go through.
    EXPECT_TRUE(rpc->GetDispatchError()->CheckId(MsgRpc::TooBig));
    EXPECT_FALSE(rpc->GetSendError()->Test());
    rpc->Reset();

    // The connection stays usable.
    rpc->Invoke("user-after");
    rpc->Dispatch();
    EXPECT_EQ(saw.funcs, std::vector<std::string>{"client-Note"});

    auto got = Finish();
    ASSERT_GE(got.size(), 3u);
    // In place of the oversized call the server got a client-Message whose "code0" is the error's
    // code in decimal. Index 0 is the protocol message.
    EXPECT_EQ(got[1].func, "client-Message");
    char code[16];
    std::snprintf(code, sizeof code, "%d", MsgRpc::TooBig.code);
    EXPECT_EQ(*got[1].Get("code0"), code);
    EXPECT_EQ(got[2].func, "user-after");
}

TEST_F(RpcEndToEnd, ReleaseInANestedDispatchEndsTheOuterLoopToo)
{
    // The outer dispatch runs Nest, whose inner dispatch takes client-Deeper and client-Note. The
    // release then arrives in the inner loop, so the outer one has to learn of it without
    // receiving anything itself.
    Start(R"({"commands": {"user-n": [{"send": "client-Nest", "vars": {"tag": "outer"}},
        {"send": "client-Deeper"}, {"send": "client-Note"}]}})");
    rpc->Invoke("user-n");
    rpc->Dispatch(); // would wait for more without the release reaching it
    EXPECT_FALSE(rpc->GetRecvError()->Test());
    EXPECT_EQ(saw.funcs, (std::vector<std::string>{"nest:outer", "deeper:refused", "client-Note",
                                                   "back:outer"}));
    // The flag was cleared at the outermost level: the connection dispatches again.
    rpc->Invoke("user-n");
    rpc->Dispatch();
    // Four entries from each of the two rounds.
    EXPECT_EQ(saw.funcs.size(), 8u);
    Finish();
}

TEST_F(RpcEndToEnd, MaskedInterruptEndsDispatchAtClientAck)
{
    // With no release and a last step that waits for a message that never comes, only client-Ack
    // can end the dispatch. The second client-Note must stay unhandled.
    Start(R"({"commands": {"user-sync": {"steps": [{"send": "client-Note"},
        {"send": "client-Ack"}, {"send": "client-Note"}, {"wait": "never", "timeout": 20}],
        "release": false}}})");
    // The recorded interrupt stays for the life of the process: use a child.
    pid_t pid = fork();
    if (pid == 0) {
        // Has to come before the raise: a masked interrupt is only recorded, while an unmasked one
        // ends the process, as the next test shows.
        signaler.Mask();
        std::raise(SIGINT);
        rpc->Invoke("user-sync");
        rpc->Dispatch();
        bool ok = signaler.IsMaskedIntr() && !signaler.IsIntr() &&
                  saw.funcs == std::vector<std::string>{"client-Note", "client-Ack"};
        // A failed expectation in the child wouldn't reach the parent, so the outcome travels as
        // the exit code. _exit also skips the exit handlers and stream buffers inherited from the
        // parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RpcEndToEnd, InterruptFlushesAConnectedRpc)
{
    server = std::make_unique<TestServer>("{}");
    ASSERT_FALSE(server->Address().empty());
    // The client is created after the fork, so the parent holds no copy of its socket, and the
    // connection really ends when the child exits.
    pid_t pid = fork();
    if (pid == 0) {
        Error e;
        RpcService s;
        s.SetEndpoint(server->Address().c_str(), &e);
        Rpc client(&s);
        client.Connect(&e);
        client.SetVar("left", StrRef("behind"));
        // Small enough to stay in the send buffer until something flushes it.
        client.InvokeOne("user-pending");
        std::raise(SIGINT);
        // Reached only if the interrupt didn't end the process; 0 then differs from the 255
        // expected below.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
    ASSERT_TRUE(server->WaitEnded());
    auto got = server->Messages();
    // The protocol message and the call. Both reached the server although the child never
    // dispatched or disconnected.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].func, "user-pending");
    EXPECT_EQ(*got[1].Get("left"), "behind");
}

TEST(Rpc, UnconnectedAnswers)
{
    RpcService service;
    Rpc rpc(&service);
    EXPECT_EQ(rpc.GetPortNum(), -1);
    EXPECT_EQ(rpc.GetPeerCredentials(), nullptr);
    EXPECT_EQ(rpc.GetAddress(0), nullptr);
    EXPECT_EQ(rpc.InvokeOne("x"), 0);
    Error e;
    // The failure shows up twice: in the caller's error and as the receive error of the Rpc.
    rpc.Connect(&e); // no endpoint
    EXPECT_TRUE(e.CheckId(MsgRpc::Unconn));
    EXPECT_TRUE(rpc.GetRecvError()->CheckId(MsgRpc::Unconn));
    EXPECT_EQ(rpc.GetArgi(0, &e), nullptr);
    EXPECT_TRUE(e.CheckIds(MsgRpc::NoPoss));

    // Loopback hands the outgoing variables to this side.
    Error l;
    rpc.SetVar("a", StrRef("1"));
    rpc.SetVar("", StrRef("p"));
    // No connection is needed. The variable with the empty name becomes argument 0, and GetArgc
    // counts it but not "a", hence 1.
    rpc.Loopback(&l);
    EXPECT_EQ(Text(rpc.GetVar("a")), "1");
    EXPECT_EQ(Text(rpc.GetArgi(0)), "p");
    EXPECT_EQ(rpc.GetArgc(), 1);
}

// An Rpc reading a peer's bytes from a string instead of a socket.
class MemRpc : public Rpc
{
public:
    using Rpc::Rpc;
    // Stands in for Connect by setting the inherited transport, so Dispatch reads input as if a
    // peer had sent it. Once input is used up, Receive returns 0, and that ends the stream.
    void Attach(std::string input, size_t slice = 7)
    {
        auto *mem = new zvtest::MemTransport(input);
        mem->slice = slice;
        transport = new RpcTransport(mem);
    }
};

// One framed message calling func with the variables.
std::string Message(const char *func, std::vector<std::pair<std::string, std::string>> vars = {})
{
    RpcSendBuffer body;
    for (auto &[name, value] : vars)
        body.SetVar(StrRef(name.c_str()), StrRef(value.data(), static_cast<int>(value.size())));
    // Added last, where "func" also stands in the recorded messages. Framed then puts the header
    // in front.
    body.SetVar("func", StrRef(func));
    StrRef framed = body.Framed(RpcTransport::MakeHeader);
    // Copied into a string of its own, because body is gone when the function returns.
    return std::string(framed.Text(), static_cast<size_t>(framed.Length()));
}

// Raw deflate of the bytes, the stream finished when asked to.
std::string Deflated(const std::string &in, bool finish)
{
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or checksum around the data.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room enough for a single deflate call to take all the input; the unused tail is cut off
    // below.
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A full flush makes all the input decodable but leaves the stream open, so more may follow.
    // Z_FINISH writes the end marker, after which the reader has nothing more to inflate.
    deflate(&z, finish ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

struct CompressedFault
{
    const char *name;
    std::string after; // what follows the peer's "compress1"
    size_t notes;      // client-Note messages handled before the fault
    const ErrorId *expect;
};

// Once the peer's compressed stream fails or ends, nothing after it is read: the dispatch ends
// with a receive error instead of retrying the same unread bytes for ever.
TEST(Rpc, ACompressedStreamThatFailsOrEndsEndsTheDispatch)
{
    std::string note = Message("client-Note");
    // A byte of 0xff opens a deflate block of the reserved type, so inflating it must fail. In the
    // last row the stream ends after 9 bytes, a 5-byte header and 4 bytes of body, so the error is
    // Read, as for a truncated message, and the plain message behind it is not handled.
    const CompressedFault cases[] = {
        {"not a deflate stream", std::string(64, '\xff'), 0, &MsgSupp::Inflate},
        {"a message, then bad bytes", Deflated(note, false) + std::string(64, '\xff'), 1,
         &MsgSupp::Inflate},
        {"a finished stream, then more bytes", Deflated(note, true) + std::string(64, 'x'), 1,
         &MsgRpc::Closed},
        {"a finished stream, then a whole message", Deflated(note, true) + Deflated(note, false), 1,
         &MsgRpc::Closed},
        {"a stream finished inside a message", Deflated(note.substr(0, 9), true) + note, 0,
         &MsgRpc::Read},
    };
    for (const CompressedFault &c : cases) {
        SCOPED_TRACE(c.name);
        Seen fresh;
        seen = &fresh;
        RpcService svc;
        svc.Dispatcher(clientTable);
        MemRpc rpc(&svc);
        // compress1 itself is sent plain; everything behind it is taken as the peer's deflate
        // stream.
        rpc.Attach(Message("compress1") + c.after);
        rpc.Dispatch();
        EXPECT_EQ(fresh.funcs.size(), c.notes);
        EXPECT_TRUE(rpc.GetRecvError()->CheckIds(*c.expect));
        EXPECT_FALSE(rpc.Active());
    }
    seen = nullptr;
}

// A handler can look at the whole messages received after its own without taking them: the
// n-th is the message GetRecvCount() + n will number; a partial one is not handed over.
struct Peeked
{
    int count;
    std::vector<std::string> funcs;
    // Lets EXPECT_EQ compare whole vectors of these.
    bool operator==(const Peeked &) const = default;
};
std::vector<Peeked> *peeked;

void Peek(Rpc *rpc, Error *)
{
    Peeked p{rpc->GetRecvCount(), {}};
    rpc->ForEachReceived([&p](const StrRef &body) {
        StrRef func;
        // Looks "func" up in the raw body, so the message stays in place for the dispatch loop to
        // handle later.
        p.funcs.push_back(RpcRecvBuffer::FindVar(body, StrRef("func"), func)
                              ? std::string(func.Text(), static_cast<size_t>(func.Length()))
                              : "?");
        // Returning false stops the walk, here once three names are collected.
        return p.funcs.size() < 3;
    });
    peeked->push_back(p);
}

TEST(Rpc, HandlersSeeTheMessagesReceivedAfterTheirs)
{
    const RpcDispatch table[] = {{"client-Peek", Peek}, {"client-Note", Note}, {nullptr, nullptr}};
    std::string note = Message("client-Note"), peek = Message("client-Peek");
    // Counting from 1, the looks are messages 2, 6 and 8. The first has 3 to 8 behind it and stops
    // after 5; the second sees 7 and 8; the third has only the 9 bytes of a cut-off message. The
    // notes are 1, 3, 4, 5 and 7, so five are handled whatever the looks saw.
    std::string input = note + peek + note + note + note + peek + note + peek + note.substr(0, 9);
    struct Case
    {
        const char *name;
        std::string input;
        // 1 << 20 is more than the whole input, so one read can take it all. A message here is 26
        // bytes, so with 7 the reader never gets a full one beyond the one it needs.
        size_t slice;
        std::vector<Peeked> want;
        size_t notes;
    } cases[] = {
        {"all at once: the first look stops itself after three; the last sees no partial one",
         input,
         1 << 20,
         {{2, {"client-Note", "client-Note", "client-Note"}},
          {6, {"client-Note", "client-Peek"}},
          {8, {}}},
         5},
        {"a few bytes at a time: nothing whole is ever waiting",
         input,
         7,
         {{2, {}}, {6, {}}, {8, {}}},
         5},
        {"compressed: not looked into, as it is inflated only when taken",
         Message("compress1") + Deflated(peek + note + note, false),
         1 << 20,
         {{2, {}}},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Seen quiet;
        seen = &quiet;
        std::vector<Peeked> got;
        peeked = &got;
        RpcService svc;
        svc.Dispatcher(table);
        MemRpc rpc(&svc);
        rpc.Attach(c.input, c.slice);
        rpc.Dispatch();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(quiet.funcs.size(), c.notes);
    }
    // Both globals point at locals of the loop, so they are cleared once those are gone.
    peeked = nullptr;
    seen = nullptr;
}

} // namespace
