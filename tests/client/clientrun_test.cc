// End to end against the stand-in server: a command repeated on a new connection after a drop or
// a rate-limit wait (which a break ends), a server failure that is not repeated, and commands
// pipelined on the ring.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientscript.h"
#include "client/clientuser.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "msgs/msgscript.h"
#include "net/keepalive.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

// Keeps what it is told, and the moment it finished.
class RecordingUser : public ClientUser
{
public:
    void OutputInfo(char, const char *data) override { info.push_back(data); }
    // Formats the error at once into a string of its own, so the tests can read it after the
    // command is over.
    void HandleError(Error *e) override
    {
        StrBuf text;
        e->Fmt(text, 0);
        errors.push_back(text.Text());
    }
    // The client asks this to decide whether a command offers progress. The value 1 shows up as
    // the command's "progress" variable in the ring test.
    int ProgressIndicator() override { return progress; }
    // The count goes up before the callback runs. Finished is called once for each attempt, so a
    // command that is repeated on a new connection counts two.
    void Finished() override
    {
        ++finished;
        if (onFinished)
            onFinished();
    }
    std::vector<std::string> info, errors;
    int finished = 0;
    int progress = 0;
    std::function<void()> onFinished;
};

// The variables of every "user-info" on a connection, with "func" left out.
std::vector<std::vector<std::pair<std::string, std::string>>>
Infos(const zvtest::TestServer &server, int connection)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    // Connections are numbered from 1, in step with the "conn" of the scenarios. The command
    // "info" arrives as "user-info".
    for (const auto &m : server.Messages(connection))
        if (m.func == "user-info")
            out.push_back(m.vars);
    return out;
}

// A client connected to the given server. A constructor cannot return a failure, so the result of
// Init stays in e and each test checks it before going on.
struct Connected
{
    explicit Connected(const zvtest::TestServer &server) : client(&env)
    {
        // Port and charset are set before Init, which is where the client connects.
        client.SetPort(server.Address().c_str());
        client.SetCharset("none");
        client.Init(&e);
    }
    // Declared before the client, which is given its address. Members are destroyed in reverse
    // order, so the client goes first.
    Enviro env;
    Client client;
    Error e;
};

TEST(ClientRun, DroppedCommandArrivesIdenticalOnANewConnection)
{
    // With "conn" 1 the drop applies to the first connection alone, and the repeated command gets
    // through on the second.
    zvtest::TestServer server(R"({"commands": {"user-info": [{"drop": true, "conn": 1}]}})");
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
    c.client.SetRPCRetries(1);
    // A writable array, since argv takes char pointers and a string literal does not convert to
    // one.
    char arg[] = "-s";
    char *argv[] = {arg};
    c.client.SetArgv(1, argv);
    RecordingUser ui;
    c.client.Run("info", &ui);
    // The retry succeeded, so neither the dropped state nor an error is left from the first
    // attempt.
    EXPECT_FALSE(c.client.Dropped());
    EXPECT_EQ(c.client.GetErrors(), 0);
    c.client.Final(&c.e);
    // Both connections must have ended before their messages are compared.
    ASSERT_TRUE(server.WaitEnded(2));

    auto first = Infos(server, 1), second = Infos(server, 2);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Names, values and order must all match, because the repeated command has to be built again
    // from the same arguments.
    EXPECT_EQ(first[0], second[0]);
    // A plain argument travels as a variable with an empty name, here "" with the value "-s".
    EXPECT_EQ(first[0][0], (std::pair<std::string, std::string>("", "-s")));
}

TEST(ClientRun, WithoutRetriesADropIsReportedOnce)
{
    // No "conn" here, so every connection would be dropped. A retry by mistake would then show up
    // as messages on a second connection.
    zvtest::TestServer server(R"({"commands": {"user-info": [{"drop": true}]}})");
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
    RecordingUser ui;
    c.client.Run("info", &ui);
    EXPECT_TRUE(c.client.Dropped());
    EXPECT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.finished, 1);
    c.client.Final(&c.e);
    ASSERT_TRUE(server.WaitEnded(1));
    EXPECT_TRUE(server.Messages(2).empty());
}

TEST(ClientRun, RateLimitWaitsThenRepeats)
{
    zvtest::TestServer server(R"({"commands": {"user-info": [
        {"error": ["MsgRpc::RateLimit"], "args": {"seconds": "1"}, "conn": 1}]}})");
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
    c.client.SetRPCRetries(1);
    RecordingUser ui;
    // The steady clock does not move when the system time is set, so the measured wait can be
    // relied on.
    auto start = std::chrono::steady_clock::now();
    c.client.Run("info", &ui);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(1));
    // One for the attempt that was limited and one for the repeat, unlike a drop without retries,
    // which finishes once.
    EXPECT_EQ(ui.finished, 2);
    // The failed attempt's error is not kept.
    EXPECT_EQ(c.client.GetErrors(), 0);
    c.client.Final(&c.e);
    ASSERT_TRUE(server.WaitEnded(2));
    EXPECT_EQ(Infos(server, 1).size(), 1u);
    EXPECT_EQ(Infos(server, 2).size(), 1u);
}

// A break that answers stop ends the rate-limit wait (300 seconds here) within its polling
// interval, and the command is not repeated.
TEST(ClientRun, ABreakEndsTheRateLimitWait)
{
    zvtest::TestServer server(R"({"commands": {"user-info": [
        {"error": ["MsgRpc::RateLimit"], "args": {"seconds": "300"}, "conn": 1}]}})");
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
    // Alive while connected: the wait comes after the connection is closed.
    struct StopWhenClosed : KeepAlive
    {
        explicit StopWhenClosed(Client &c) : client(c) {}
        // Counts the calls so the test can tell that the break was consulted at all. The answer
        // turns to 0 when the client has closed the connection, which is the moment the wait
        // begins.
        int IsAlive() override
        {
            ++asked;
            return client.IsConnected();
        }
        int PollMs() override { return 20; }
        Client &client;
        int asked = 0;
    } stop(c.client);
    // Set before Run, because the wait happens inside it.
    c.client.SetBreak(&stop);
    c.client.SetRPCRetries(1);
    RecordingUser ui;
    c.client.Run("info", &ui);
    EXPECT_GE(stop.asked, 1);
    // A repeat would have finished a second time, so 1 means the wait was given up for good.
    EXPECT_EQ(ui.finished, 1);
    // The break object is declared after the client and destroyed before it, so it is taken away
    // while both exist.
    c.client.SetBreak(nullptr);
    c.client.Final(&c.e);
    ASSERT_TRUE(server.WaitEnded(1));
    EXPECT_TRUE(server.Messages(2).empty());
}

TEST(ClientRun, AServerFailureIsNotRepeated)
{
    zvtest::TestServer server(R"({"commands": {"user-info": [
        {"error": ["MsgServer::BadCommand"], "conn": 1}]}})");
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
    // Three retries are allowed so that the missing repeat is due to the kind of error and not to
    // a used-up limit.
    c.client.SetRPCRetries(3);
    RecordingUser ui;
    c.client.Run("info", &ui);
    EXPECT_EQ(c.client.GetErrors(), 1);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("Unknown command"), std::string::npos);
    c.client.Final(&c.e);
    ASSERT_TRUE(server.WaitEnded(1));
    EXPECT_TRUE(server.Messages(2).empty());
}

TEST(ClientRun, RingKeepsThreeOutstandingAndEachUserItsOutput)
{
    std::string scenario = R"({"commands": {)";
    // Builds four commands, user-c1 to user-c4, each answered with a text of its own, "out1" to
    // "out4". Output that reached the wrong user would be visible by its number.
    for (int i = 1; i <= 4; ++i)
        scenario += std::string(i > 1 ? "," : "") + R"("user-c)" + std::to_string(i) +
                    R"(": [{"send": "client-OutputInfo", "vars": {"level": "0", "data": "out)" +
                    std::to_string(i) + R"("}}])";
    scenario += "}}";
    zvtest::TestServer server(scenario);
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
    RecordingUser first, users[4];
    c.client.Run("first", &first); // the first reply allows pipelining
    ASSERT_TRUE(c.client.CanPipeline());

    // Only the second command asks for progress, while the first is still outstanding.
    users[1].progress = 1;
    // Starts at -1, which no send count equals, so the comparison below fails if the callback
    // never ran.
    int sentAtOldestFinish = -1;
    users[0].onFinished = [&] { sentAtOldestFinish = c.client.GetSendCount(); };
    for (int i = 0; i < 3; ++i)
        c.client.RunTag(("c" + std::to_string(i + 1)).c_str(), &users[i]);
    // All three were sent and none has been waited for, so the ring is full but nothing had to
    // finish yet.
    EXPECT_EQ(users[0].finished, 0);
    // The fourth command must first make room by finishing the oldest. If the count seen at that
    // finish equals the count taken here, nothing was sent in between.
    int sentBeforeFourth = c.client.GetSendCount();
    c.client.RunTag("c4", &users[3]);
    // The oldest finished before the fourth went out; the others are still outstanding.
    EXPECT_EQ(sentAtOldestFinish, sentBeforeFourth);
    EXPECT_EQ(users[0].finished, 1);
    EXPECT_EQ(users[1].finished + users[2].finished + users[3].finished, 0);
    // Null stands for every outstanding command, and after it each of the four users has finished
    // exactly once.
    c.client.WaitTag(nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(users[i].finished, 1);
        EXPECT_EQ(users[i].info, std::vector<std::string>{"out" + std::to_string(i + 1)});
    }
    c.client.Final(&c.e);
    ASSERT_TRUE(server.WaitEnded());
    // The first command and the protocol messages are left out by the name prefix; rfind with
    // position 0 matches at the start alone. A missing variable is written as an empty value.
    std::vector<std::string> progress;
    for (const auto &m : server.Messages())
        if (m.func.rfind("user-c", 0) == 0)
            progress.push_back(m.func + "=" + (m.Get("progress") ? *m.Get("progress") : ""));
    // Just the second has the value. The progress wish belongs to one command and must not leak to
    // its neighbours in the ring.
    EXPECT_EQ(progress,
              (std::vector<std::string>{"user-c1=", "user-c2=1", "user-c3=", "user-c4="}));
}

// A loader whose hooks answer by command name: "skip" is replaced, "reject" refused.
class HookLoader : public ClientScript
{
public:
    explicit HookLoader(Client *c) : ClientScript(c) {}
    // Called before a command is sent and again after it, with post telling the two apart. Each
    // call is recorded before the decision, so refused commands appear in the list as well.
    long long Run(const char *hook, const char *cmd, ClientUser *, bool post, Error *e) override
    {
        calls.push_back(std::string(hook) + " " + cmd + (post ? " post" : ""));
        std::string c(cmd);
        // The action sits in the low bits and a further value of 1 above the lower 32. The
        // constant must be long long, since shifting a plain int by 32 is undefined.
        if (!post && c == "skip")
            return CSA_REPLACE | (1LL << 32);
        // A refusal consists of both the error, which the user is shown, and the failing action.
        if (!post && c == "reject") {
            e->Set(MsgScript::ExtClientCmdRejected);
            return CSA_FAIL;
        }
        return CSA_PASS;
    }
    std::vector<std::string> calls;
};

TEST(ClientRun, ExtensionHooksDecideWhatIsSent)
{
    zvtest::TestServer server(R"({})");
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
    HookLoader loader(&c.client);
    Error e;
    c.client.SetExtension(&loader, &e, true);
    ASSERT_FALSE(e.Test());
    EXPECT_TRUE(c.client.ExtensionsEnabled());

    RecordingUser ui;
    c.client.Run("skip", &ui);
    // A replaced command counts as success: it is not sent, and nothing is reported.
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(c.client.GetErrors(), 0);
    c.client.Run("reject", &ui);
    EXPECT_EQ(ui.errors.size(), 1u);
    // The counts are those of the refused command alone, and the refusal is counted as fatal too.
    EXPECT_EQ(c.client.GetErrors(), 1);
    EXPECT_EQ(c.client.GetFatals(), 1);
    c.client.Run("ok", &ui);
    // The post hook runs for the command that was really sent. The replaced and the refused one
    // get no second call.
    EXPECT_EQ(loader.calls, (std::vector<std::string>{"preCommand skip", "preCommand reject",
                                                      "preCommand ok", "postCommand ok post"}));
    c.client.DisableExtensions();
    c.client.Final(&c.e);
    ASSERT_TRUE(server.WaitEnded());
    std::vector<std::string> funcs;
    for (const auto &m : server.Messages())
        funcs.push_back(m.func);
    // The server never saw "skip" or "reject". The closing "release2" comes from Final.
    EXPECT_EQ(funcs, (std::vector<std::string>{"protocol", "user-ok", "release2"}));
}

// The protocol message carries the caller's address pair only when both are kept, and the
// chunking offer while delta transfer is on; a command without a name asks for help.
TEST(ClientRun, ProtocolValuesAndTheNamelessCommand)
{
    for (bool both : {false, true}) {
        SCOPED_TRACE(both);
        zvtest::TestServer server(R"({})");
        ASSERT_FALSE(server.Address().empty());
        Enviro env;
        Client client(&env);
        client.SetPort(server.Address().c_str());
        client.SetCharset("none");
        // Set before Init so that the values are in place when the protocol message goes out.
        client.SetEVar("ipaddr", "10.1.2.3");
        if (both)
            client.SetEVar("svrname", "edge");
        client.SetEVar("ipaddr", "10.9.9.9"); // replaces the first value
        EXPECT_STREQ(client.GetEVar("ipaddr")->Text(), "10.9.9.9");
        // An unknown name gives null rather than an empty value, so callers must check before they
        // read.
        EXPECT_EQ(client.GetEVar("none"), nullptr);
        Error e;
        client.Init(&e);
        ASSERT_FALSE(e.Test());
        RecordingUser ui;
        client.Run(nullptr, &ui);
        client.Final(&e);
        ASSERT_TRUE(server.WaitEnded());
        auto messages = server.Messages();
        // An ASSERT, since the first two messages are read by index below.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0].func, "protocol");
        EXPECT_NE(messages[0].Get("chunking"), nullptr);
        // With ipaddr alone the variable is held back. It is sent in the second round, when
        // svrname is set too, and then with the replaced value 10.9.9.9.
        EXPECT_EQ(messages[0].Get("ipaddr") != nullptr, both);
        if (both) {
            EXPECT_EQ(*messages[0].Get("ipaddr"), "10.9.9.9");
        }
        EXPECT_EQ(messages[1].func, "user-help");
    }
}

TEST(ClientRun, AFailedInitLeavesTheClientFinalized)
{
    // Init itself sends "user-discover", so dropping that command makes Init fail after the
    // connection was made.
    zvtest::TestServer server(R"({"commands": {"user-discover": [{"drop": true}]}})");
    ASSERT_FALSE(server.Address().empty());
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    Error e;
    client.Init(&e);
    EXPECT_TRUE(e.Test());
    Error kept;
    // This user puts the error of the run into kept, where it can be formatted and compared below.
    ClientUserNULL ui(&kept);
    // The run is refused with a programming error because the failed Init left the client as if
    // Final had been called.
    client.Run("info", &ui);
    StrBuf text;
    kept.Fmt(text, EF_PLAIN);
    EXPECT_STREQ(text.Text(), "Programming error:  Run() after Final()");

    // An unknown charset name fails before anything is connected.
    Client named(&env);
    named.SetPort(server.Address().c_str());
    named.SetCharset("klingon");
    Error u;
    named.Init(&u);
    // The same error carries two ids: the unknown charset and, with it, the failure to connect.
    EXPECT_TRUE(u.CheckId(MsgClient::UnknownCharset));
    EXPECT_TRUE(u.CheckIds(MsgClient::Connect));
    EXPECT_FALSE(named.IsConnected());
}

} // namespace
