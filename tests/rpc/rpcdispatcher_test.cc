// RpcDispatcher look-up order with and without the trie, the built-in table, and RpcService's
// protocol variables and endpoint-less answers.
#include "msgs/msgrpc.h"
#include "rpc/rpc.h"
#include "rpc/rpcbuiltins.h"
#include "rpc/rpcdispatcher.h"
#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpcservice.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Registers handler tables in a known order and compares the function pointers that come back, so
// a handler's identity tells which table answered. Mine and Newer are compared but not run. The
// RpcService tests need no peer: protocol variables are parsed back through RpcRecvBuffer, and
// echo gets its input by Loopback on an Rpc that was not connected.
void Mine(Rpc *, Error *) {}
void Newer(Rpc *, Error *) {}

const RpcDispatch mine[] = {{"flush1", Mine}, {"client-Ack", Mine}, {nullptr, nullptr}};
const RpcDispatch newer[] = {{"client-Ack", Newer}, {nullptr, nullptr}};

using Handler = void (*)(Rpc *, Error *);

// A missing name gives a null handler, so a failed look-up can be compared like a found one.
Handler Found(RpcDispatcher &d, const char *name)
{
    const RpcDispatch *row = d.Find(name);
    return row ? row->function : nullptr;
}

TEST(RpcDispatcher, NewerTablesWinWithOrWithoutTheTrie)
{
    RpcDispatcher d;
    EXPECT_EQ(d.Find("flush1"), nullptr);
    d.Add(rpcServices);
    // The built-in flush1 has to exist before Mine is added, or finding Mine later would not show
    // that one table hides another.
    Handler builtinFlush = Found(d, "flush1");
    ASSERT_NE(builtinFlush, nullptr);
    d.Add(mine);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round); // 0 linear, 1 trie over both tables, 2 trie cleared
        if (round == 1) {
            EXPECT_EQ(d.AddAltDispatcher(), 1);
        }
        if (round == 2)
            d.ClearAltDispatcher();
        EXPECT_EQ(Found(d, "flush1"), Mine);
        EXPECT_NE(Found(d, "flush2"), nullptr);
        EXPECT_EQ(Found(d, "flush"), nullptr); // a prefix of a name is not the name
        EXPECT_EQ(Found(d, "flush12"), nullptr);
        EXPECT_EQ(Found(d, "Flush1"), nullptr);
    }

    // A table added after the trie is searched before it.
    d.AddAltDispatcher();
    // The trie is not rebuilt after this Add. client-Ack must come from the new table, while
    // flush1, absent there, must still fall through to Mine.
    d.Add(newer);
    EXPECT_EQ(Found(d, "client-Ack"), Newer);
    EXPECT_EQ(Found(d, "flush1"), Mine);
    EXPECT_EQ(Found(d, "release2"), Found(d, "release"));
}

TEST(RpcService, ProtocolVariablesAndNoEndpoint)
{
    RpcService s;
    s.SetProtocol("client", StrRef("99"));
    s.SetProtocolV("a=b=c");
    s.SetProtocolV("bare");
    RpcRecvBuffer r;
    r.GetBuffer()->Set(s.GetProtocolBytes());
    Error e;
    r.Parse(&e);
    ASSERT_FALSE(e.Test());
    StrRef var, val;
    std::string all;
    // Reading Text() as a C string works because the framing puts a NUL after a name and after its
    // value. The entry set as bare has no equals sign and comes back with an empty value.
    for (int i = 0; r.GetVar(i, var, val); ++i)
        all += std::string(var.Text()) + "=" + val.Text() + ";";
    EXPECT_EQ(all, "client=99;a=b=c;bare=;");

    StrBuf out, candidate;
    s.GetMyQualifiedZVPort(candidate, e);
    EXPECT_TRUE(e.CheckId(MsgRpc::BadZVPort));
    StrBuf text;
    e.Fmt(text);
    EXPECT_NE(std::string(text.Text()).find("no endpoint"), std::string::npos);

    EXPECT_EQ(s.GetListenAddress(0), nullptr);
    EXPECT_EQ(s.IsSingle(), 0);
    EXPECT_EQ(s.IsSSL(), 0);
    // Listen gets its own Error because e already holds the BadZVPort failure.
    Error l;
    s.Listen(&l);
    EXPECT_TRUE(l.CheckIds(MsgRpc::Listen));
    EXPECT_EQ(s.GetType(), RpcService::RPC_UNOPENED);
}

// Runs a handler on a connection-less Rpc whose received variables come from Loopback.
std::string RunEcho(const RpcDispatch *echo, const char *arg)
{
    RpcService s;
    Rpc rpc(&s);
    if (arg)
        rpc.SetVar("arg", StrRef(arg));
    Error e;
    // Loopback turns the variables set for sending into received ones, where the handler looks for
    // arg, so SetVar must come first.
    rpc.Loopback(&e);
    testing::internal::CaptureStdout();
    echo->function(&rpc, &e);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(RpcService, EchoPrintsArgOrAnEmptyLine)
{
    const RpcDispatch *echo = nullptr;
    // The table ends at a row whose opName is null.
    for (const RpcDispatch *row = rpcServices; row->opName; ++row)
        if (std::string(row->opName) == "echo")
            echo = row;
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(RunEcho(echo, "hello"), "hello\n");
    EXPECT_EQ(RunEcho(echo, nullptr), "\n");
}

} // namespace

namespace {

TEST(RpcService, AddressesThatCanOrCannotBeListenedOn)
{
    struct Case
    {
        const char *address;
        bool result;
        const char *out;
    };
    const Case cases[] = {
        {"1666", false, ""},               // no host part
        {"127.0.0.1:0", false, ""},        // listenable as it stands
        {"192.0.2.1:1666", true, ":1666"}, // not an address of this machine
        {"tcp:192.0.2.1:1666", true, "tcp::1666"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        StrBuf out;
        Error e;
        EXPECT_EQ(RpcService::MakeAddrListenable(StrBuf(c.address), out, &e), c.result);
        EXPECT_STREQ(out.Text(), c.out);
        EXPECT_FALSE(e.Test());
    }

    StrBuf host;
    Error e;
    StrBuf port("127.0.0.1:1666");
    RpcService::GetHost(&port, host, &e);
    EXPECT_STREQ(host.Text(), "127.0.0.1");
}

} // namespace
