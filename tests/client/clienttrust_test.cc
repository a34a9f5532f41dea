// The trust check before the first command and the local trust command, against the stand-in
// server over TLS (and once over plain TCP).
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientuser.h"
#include "msgs/msgrpc.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

// Everything the command says, as one text; prompts are answered from a list.
class TrustUser : public ClientUser
{
public:
    void OutputText(const char *data, int length) override { said.append(data, length); }
    void OutputInfo(char, const char *data) override { said.append(data).append("\n"); }
    void HandleError(Error *e) override
    {
        StrBuf text;
        e->Fmt(text, 0);
        said.append(text.Text()).append("\n");
        ids.push_back(e->GetId(0) ? e->GetId(0)->UniqueCode() : 0);
    }
    using ClientUser::Prompt;
    void Prompt(const StrPtr &msg, StrBuf &rsp, int, int, Error *) override
    {
        prompts.push_back(msg.Text());
        rsp.Set(answers.empty() ? "" : answers.front().c_str());
        if (!answers.empty())
            answers.erase(answers.begin());
    }
    std::string said;
    std::vector<int> ids;
    std::vector<std::string> prompts, answers;
};

std::string ReadFile(const std::string &path)
{
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

// Runs the servers of this file over TLS unless told otherwise.
class TlsServer
{
public:
    explicit TlsServer(bool tls = true)
    {
        if (tls)
            setenv("TESTSERVER_TLS", "1", 1);
        server = std::make_unique<zvtest::TestServer>(R"({"protocol": {"server2": "50"}})");
        unsetenv("TESTSERVER_TLS");
    }
    zvtest::TestServer &operator*() { return *server; }
    zvtest::TestServer *operator->() { return server.get(); }

private:
    std::unique_ptr<zvtest::TestServer> server;
};

struct Session
{
    explicit Session(const std::string &port) : client(&env)
    {
        client.SetPort(port.c_str());
        client.Init(&e);
    }
    // Runs trust with the given arguments and returns what it said.
    std::string Trust(std::vector<std::string> args, std::vector<std::string> answers = {})
    {
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        client.SetArgv(static_cast<int>(argv.size()), argv.data());
        TrustUser ui;
        ui.answers = std::move(answers);
        client.Run("trust", &ui);
        prompts = ui.prompts;
        return ui.said;
    }
    Enviro env;
    Client client;
    Error e;
    std::vector<std::string> prompts;
};

std::string TrustFile()
{
    return std::getenv("ZVTRUST");
}

class ClientTrust : public ::testing::Test
{
protected:
    void SetUp() override { std::remove(TrustFile().c_str()); }
};

TEST_F(ClientTrust, UnknownKeyStopsTheFirstCommandUntilTrusted)
{
    TlsServer server;
    ASSERT_FALSE(server->Address().empty());
    Session s(server->Address());
    // The unknown key met by discover is left to the first command.
    ASSERT_FALSE(s.e.Test());
    EXPECT_EQ(s.client.GetErrors(), 0);

    TrustUser ui;
    s.client.Run("info", &ui);
    EXPECT_EQ(s.client.GetErrors(), 1);
    ASSERT_EQ(ui.ids.size(), 1u);
    EXPECT_EQ(ui.ids[0], MsgRpc::HostKeyUnknown.UniqueCode());
    EXPECT_NE(ui.said.find("'zv trust'"), std::string::npos) << ui.said;

    std::string said = s.Trust({"-y"});
    EXPECT_NE(said.find("Added trust for ZVPORT '" + server->Address() + "'"), std::string::npos)
        << said;
    EXPECT_TRUE(s.prompts.empty());
    EXPECT_NE(ReadFile(TrustFile()).find("=**++**:"), std::string::npos);
    EXPECT_EQ(s.Trust({}), "Trust already established.\n");

    TrustUser after;
    s.client.Run("info", &after);
    EXPECT_TRUE(after.said.empty()) << after.said;
    s.client.Final(&s.e);

    // A new connection is checked again: with the trust gone, its first command stops.
    std::remove(TrustFile().c_str());
    Error again;
    s.client.Init(&again);
    ASSERT_FALSE(again.Test());
    TrustUser stopped;
    s.client.Run("info", &stopped);
    EXPECT_EQ(stopped.ids, std::vector<int>{MsgRpc::HostKeyUnknown.UniqueCode()});
    s.client.Final(&again);
    ASSERT_TRUE(server->WaitEnded(2));
    std::vector<std::string> funcs;
    for (const auto &m : server->Messages())
        funcs.push_back(m.func);
    EXPECT_EQ(funcs, (std::vector<std::string>{"protocol", "user-info", "release2"}));
}

TEST_F(ClientTrust, OptionsAndAnswers)
{
    TlsServer server;
    ASSERT_FALSE(server->Address().empty());
    Session s(server->Address());
    ASSERT_FALSE(s.e.Test());

    EXPECT_NE(s.Trust({"-l", "-d"}).find("Too many options"), std::string::npos);

    // Refusing, by flag or at the prompt, stores nothing and counts one error each time.
    std::string said = s.Trust({"-n"});
    EXPECT_NE(said.find("is not known.\nThat fingerprint is "), std::string::npos) << said;
    EXPECT_EQ(s.client.GetErrors(), 1);
    s.Trust({}, {"no"});
    EXPECT_EQ(s.prompts,
              std::vector<std::string>{"Are you sure you want to establish trust (yes/no)? "});
    EXPECT_EQ(s.client.GetErrors(), 2);
    EXPECT_EQ(ReadFile(TrustFile()).find("**++**"), std::string::npos);

    // -i installs the given value, not the server's: the key then mismatches.
    said = s.Trust({"-i", "AB:CD"});
    EXPECT_NE(said.find("Added trust"), std::string::npos) << said;
    EXPECT_NE(ReadFile(TrustFile()).find("**++**:AB:CD"), std::string::npos);
    said = s.Trust({"-y"});
    EXPECT_NE(said.find("Can't trust mismatched ZVPORT key without the '-f' force option."),
              std::string::npos)
        << said;
    said = s.Trust({"-f"}, {"yes"});
    EXPECT_NE(said.find("Added trust"), std::string::npos) << said;
    EXPECT_EQ(ReadFile(TrustFile()).find("AB:CD"), std::string::npos);
    EXPECT_EQ(s.Trust({}), "Trust already established.\n");

    // A replacement entry stands beside the trusted one and is removed on its own.
    s.Trust({"-r", "-i", "EF:01"});
    EXPECT_NE(ReadFile(TrustFile()).find("++++++:EF:01"), std::string::npos);
    said = s.Trust({"-r", "-l"});
    EXPECT_NE(said.find(" EF:01\n"), std::string::npos) << said;
    s.Trust({"-d", "-r"});
    EXPECT_EQ(ReadFile(TrustFile()).find("++++++"), std::string::npos);
    EXPECT_NE(ReadFile(TrustFile()).find("**++**"), std::string::npos);
    said = s.Trust({"-d"});
    EXPECT_NE(said.find("Removed trust for ZVPORT"), std::string::npos) << said;
    EXPECT_EQ(ReadFile(TrustFile()).find("**++**"), std::string::npos);
    s.client.Final(&s.e);
}

TEST_F(ClientTrust, PlainConnectionsNeedNoTrust)
{
    TlsServer server(false);
    ASSERT_FALSE(server->Address().empty());
    Session s(server->Address());
    ASSERT_FALSE(s.e.Test());
    EXPECT_EQ(s.Trust({"-y"}), "Only SSL connections require trust\n");
    EXPECT_EQ(ReadFile(TrustFile()), "");
    EXPECT_EQ(s.client.GetErrors(), 0);
    s.client.Final(&s.e);
}

} // namespace
