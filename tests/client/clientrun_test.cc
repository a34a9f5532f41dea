// End to end against the stand-in server: a command repeated on a new connection after a drop or
// a rate-limit wait, a server failure that is not repeated, and commands pipelined on the ring.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientuser.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

// Keeps what it is told, and the moment it finished.
class RecordingUser : public ClientUser
{
public:
    void OutputInfo(char, const char *data) override { info.push_back(data); }
    void HandleError(Error *e) override
    {
        StrBuf text;
        e->Fmt(text, 0);
        errors.push_back(text.Text());
    }
    void Finished() override
    {
        ++finished;
        if (onFinished)
            onFinished();
    }
    std::vector<std::string> info, errors;
    int finished = 0;
    std::function<void()> onFinished;
};

// The variables of every "user-info" on a connection, with "func" left out.
std::vector<std::vector<std::pair<std::string, std::string>>>
Infos(const zvtest::TestServer &server, int connection)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (const auto &m : server.Messages(connection))
        if (m.func == "user-info")
            out.push_back(m.vars);
    return out;
}

struct Connected
{
    explicit Connected(const zvtest::TestServer &server) : client(&env)
    {
        client.SetPort(server.Address().c_str());
        client.SetCharset("none");
        client.Init(&e);
    }
    Enviro env;
    Client client;
    Error e;
};

TEST(ClientRun, DroppedCommandArrivesIdenticalOnANewConnection)
{
    zvtest::TestServer server(R"({"commands": {"user-info": [{"drop": true, "conn": 1}]}})");
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
    c.client.SetRPCRetries(1);
    char arg[] = "-s";
    char *argv[] = {arg};
    c.client.SetArgv(1, argv);
    RecordingUser ui;
    c.client.Run("info", &ui);
    EXPECT_FALSE(c.client.Dropped());
    EXPECT_EQ(c.client.GetErrors(), 0);
    c.client.Final(&c.e);
    ASSERT_TRUE(server.WaitEnded(2));

    auto first = Infos(server, 1), second = Infos(server, 2);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[0][0], (std::pair<std::string, std::string>("", "-s")));
}

TEST(ClientRun, WithoutRetriesADropIsReportedOnce)
{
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
    auto start = std::chrono::steady_clock::now();
    c.client.Run("info", &ui);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_EQ(ui.finished, 2);
    // The failed attempt's error is not kept.
    EXPECT_EQ(c.client.GetErrors(), 0);
    c.client.Final(&c.e);
    ASSERT_TRUE(server.WaitEnded(2));
    EXPECT_EQ(Infos(server, 1).size(), 1u);
    EXPECT_EQ(Infos(server, 2).size(), 1u);
}

TEST(ClientRun, AServerFailureIsNotRepeated)
{
    zvtest::TestServer server(R"({"commands": {"user-info": [
        {"error": ["MsgServer::BadCommand"], "conn": 1}]}})");
    ASSERT_FALSE(server.Address().empty());
    Connected c(server);
    ASSERT_FALSE(c.e.Test());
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

    int sentAtOldestFinish = -1;
    users[0].onFinished = [&] { sentAtOldestFinish = c.client.GetSendCount(); };
    for (int i = 0; i < 3; ++i)
        c.client.RunTag(("c" + std::to_string(i + 1)).c_str(), &users[i]);
    EXPECT_EQ(users[0].finished, 0);
    int sentBeforeFourth = c.client.GetSendCount();
    c.client.RunTag("c4", &users[3]);
    // The oldest finished before the fourth went out; the others are still outstanding.
    EXPECT_EQ(sentAtOldestFinish, sentBeforeFourth);
    EXPECT_EQ(users[0].finished, 1);
    EXPECT_EQ(users[1].finished + users[2].finished + users[3].finished, 0);
    c.client.WaitTag(nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(users[i].finished, 1);
        EXPECT_EQ(users[i].info, std::vector<std::string>{"out" + std::to_string(i + 1)});
    }
    c.client.Final(&c.e);
}

} // namespace
