// End to end against the stand-in server: connect, discover, then "info" with the environment
// every command carries, in its order.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientuser.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

std::string ReadFile(const std::string &path)
{
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

// With no charset named, the server's "unicode" value decides: the choice is written under the
// port's charset entry, and a translating client announces "unicode" with every command.
TEST(ClientConnect, DiscoverThenInfoCarriesTheEnvironment)
{
    struct Case
    {
        const char *unicode; // the server's value, JSON: null leaves it out
        const char *charsetEntry;
        std::vector<std::string> names;
    } cases[] = {
        {"null",
         "none",
         {"prog", "client", "cwd", "host", "os", "locale", "user", "charset", "utf8bom",
          "clientCase", "func"}},
        {"\"\"",
         "auto",
         {"prog", "client", "cwd", "host", "os", "locale", "user", "unicode", "charset", "utf8bom",
          "clientCase", "func"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unicode);
        zvtest::TestServer server(std::string(R"({"protocol": {"server2": "50", "unicode": )") +
                                  c.unicode + "}}");
        ASSERT_FALSE(server.Address().empty());
        std::string enviroPath = std::getenv("ZVENVIRO");
        std::ofstream(enviroPath, std::ios::trunc);

        Enviro env;
        Client client(&env);
        client.SetPort(server.Address().c_str());
        Error e;
        client.Init(&e);
        ASSERT_FALSE(e.Test());
        ClientUser ui;
        client.Run("info", &ui);
        EXPECT_EQ(client.GetErrors(), 0);
        client.Final(&e);
        ASSERT_TRUE(server.WaitEnded());

        std::vector<std::string> funcs, names;
        const zvtest::RecordedMessage *info = nullptr;
        auto messages = server.Messages();
        for (const auto &m : messages) {
            funcs.push_back(m.func);
            if (m.func == "user-discover") {
                int progs = 0;
                for (const auto &v : m.vars)
                    progs += v.first == "prog";
                EXPECT_EQ(progs, 1);
            }
            if (m.func == "user-info") {
                info = &m;
                for (const auto &v : m.vars)
                    names.push_back(v.first);
            }
        }
        EXPECT_EQ(funcs,
                  (std::vector<std::string>{"protocol", "user-discover", "user-info", "release2"}));
        EXPECT_EQ(names, c.names);
        ASSERT_NE(info, nullptr);
        // LANG is unset in the tests, which guesses UTF-8 (code 1) either way.
        EXPECT_EQ(*info->Get("charset"), "1");
        EXPECT_EQ(*info->Get("utf8bom"), "1");
        EXPECT_EQ(*info->Get("os"), "UNIX");
        if (info->Get("unicode")) {
            EXPECT_EQ(*info->Get("unicode"), "");
        }

        std::string entry = "ZV_" + server.Address() + "_CHARSET=" + c.charsetEntry;
        EXPECT_NE(ReadFile(enviroPath).find(entry), std::string::npos) << ReadFile(enviroPath);
        EXPECT_EQ(client.IsTranslating(), std::string(c.charsetEntry) == "auto");
    }
}

// A server that does not know "discover" still connects, with no error counted.
TEST(ClientConnect, DiscoverRefusedAsBadCommandLeavesNoError)
{
    zvtest::TestServer server(
        R"({"commands": {"user-discover": [{"error": ["MsgServer::BadCommand"],
                                             "args": {"command": "discover"}}]}})");
    ASSERT_FALSE(server.Address().empty());
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    Error e;
    client.Init(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(client.GetErrors(), 0);
    ClientUser ui;
    client.Run("info", &ui);
    EXPECT_EQ(client.GetErrors(), 0);
    client.Final(&e);
}

// Counts its Finished calls.
class CountingUser : public ClientUser
{
public:
    void Finished() override { ++finished; }
    int finished = 0;
};

TEST(ClientConnect, PipeliningKeepsThreeCommandsOutstanding)
{
    zvtest::TestServer server(R"({"protocol": {"server2": "50"}})");
    ASSERT_FALSE(server.Address().empty());
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    client.SetCharset("none");
    Error e;
    client.Init(&e);
    ASSERT_FALSE(e.Test());
    CountingUser first, users[4];
    client.Run("first", &first); // the first dispatch allows pipelining
    EXPECT_EQ(first.finished, 1);
    for (auto &u : users)
        client.RunTag("info", &u);
    // The fourth had to wait for the oldest.
    EXPECT_EQ(users[0].finished, 1);
    EXPECT_EQ(users[1].finished + users[2].finished + users[3].finished, 0);
    client.WaitTag(nullptr);
    for (auto &u : users)
        EXPECT_EQ(u.finished, 1);
    client.Final(&e);
    ASSERT_TRUE(server.WaitEnded());
    int infos = 0;
    for (const auto &m : server.Messages())
        infos += m.func == "user-info";
    EXPECT_EQ(infos, 4);
}

} // namespace
