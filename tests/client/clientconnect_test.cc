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

TEST(ClientConnect, DiscoverThenInfoCarriesTheEnvironment)
{
    zvtest::TestServer server(R"({"protocol": {"server2": "50", "unicode": null}})");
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
    for (const auto &m : server.Messages()) {
        funcs.push_back(m.func);
        if (m.func == "user-info")
            for (const auto &v : m.vars)
                names.push_back(v.first);
    }
    EXPECT_EQ(funcs,
              (std::vector<std::string>{"protocol", "user-discover", "user-info", "release2"}));
    EXPECT_EQ(names, (std::vector<std::string>{"prog", "client", "cwd", "host", "os", "locale",
                                               "user", "clientCase", "func"}));

    std::stringstream s;
    s << std::ifstream(enviroPath).rdbuf();
    EXPECT_NE(s.str().find("ZV_" + server.Address() + "_CHARSET=none"), std::string::npos)
        << s.str();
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
