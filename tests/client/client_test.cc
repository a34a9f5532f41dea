// The Client's calling-order checks and protocol values, without a server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "client/client.h"
#include "client/clientscript.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "msgs/msgscript.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

// Builds an Enviro and a Client in each test, works the setters and the wrongly ordered calls
// directly, and compares what the getters and the reported errors say. The one test that calls
// Init does so to see it fail. Two tests rewrite the ticket file named by ZVTICKETS, which must be
// set in the environment beforehand; they truncate it first, so that the tickets of one do not
// reach the other.
TEST(Client, MisuseIsReportedAndCounted)
{
    Enviro env;
    Client client(&env);
    Error kept;
    // RunTag takes no Error, so its complaint is caught through the user interface, which stores
    // it in kept.
    ClientUserNULL ui(&kept);
    client.RunTag("info", &ui);
    EXPECT_TRUE(kept.CheckId(MsgClient::DevErr));
    StrBuf text;
    kept.Fmt(text, EF_PLAIN);
    EXPECT_STREQ(text.Text(), "Programming error:  RunTag() before Init()");
    EXPECT_EQ(client.GetErrors(), 1);

    Error e;
    client.Final(&e);
    for (const char *want : {"Programming error:  Run() after Final()",
                             "Programming error:  WaitTag() after Final()"}) {
        kept.Clear();
        if (std::string(want).find("Run()") != std::string::npos)
            client.Run("info", &ui);
        else
            client.WaitTag(&ui);
        kept.Fmt(text, EF_PLAIN);
        EXPECT_STREQ(text.Text(), want);
    }
    // One for RunTag and one for each pass of the loop, 1 + 2 = 3; Final without Init adds none.
    EXPECT_EQ(client.GetErrors(), 3);
}

TEST(Client, UnreachablePortFailsInitWithConnect)
{
    Enviro env;
    Client client(&env);
    // The test counts on nothing listening at port 1 of the loopback address.
    client.SetPort("127.0.0.1:1");
    Error e;
    client.Init(&e);
    EXPECT_TRUE(e.CheckIds(MsgClient::Connect));
}

TEST(Client, ApiLevelIsTakenOnceAndOnlyFromApi)
{
    Enviro env;
    Client client(&env);
    EXPECT_EQ(client.GetApiLevel(), 101);
    // One name is longer than "api" and the other shorter; neither may match, so the default of
    // 101 stands.
    client.SetProtocolV("apiX=5");
    client.SetProtocolV("ap=6");
    EXPECT_EQ(client.GetApiLevel(), 101);
    client.SetProtocolV("api=70");
    client.SetProtocol("api", "80");
    EXPECT_EQ(client.GetApiLevel(), 70);
}

TEST(Client, ProtocolAnswers)
{
    Enviro env;
    Client client(&env);
    EXPECT_EQ(client.GetProtocol("nocase"), nullptr);
    EXPECT_STREQ(client.GetProtocol("unicode")->Text(), "0");
    client.SetServerValues(1, 2, 1, 0);
    EXPECT_STREQ(client.GetProtocol("nocase")->Text(), "1");
    EXPECT_STREQ(client.GetProtocol("security")->Text(), "2");
    EXPECT_EQ(client.GetProtocol("bogus"), nullptr);
}

} // namespace

namespace {

// The password's sources in their order: a ticket for the server's reported address, the
// explicit password, a ticket for the port, then ZVPASSWD.
TEST(Client, PasswordPrecedence)
{
    std::string tickets = std::getenv("ZVTICKETS");
    std::ofstream(tickets, std::ios::trunc) << "10.0.0.1:1666=bob:PORTTICKET\n"
                                            << "reported:1666=bob:ADDRTICKET\n";
    // An empty reported address is still passed on, whereas an empty explicitPassword means that
    // SetPassword is not called at all.
    struct Case
    {
        const char *port, *reported, *explicitPassword;
        bool ignoreEnv;
        const char *want;
    } cases[] = {
        {"10.0.0.2:1666", "", "", false, "envpass"},
        {"10.0.0.1:1666", "", "", false, "PORTTICKET"},
        {"10.0.0.1:1666", "", "explicit", false, "explicit"},
        {"10.0.0.1:1666", "reported:1666", "explicit", false, "ADDRTICKET"},
        {"10.0.0.2:1666", "", "", true, ""},
    };
    // Present for every row, so a row that wants a ticket or "explicit" shows that source winning
    // over the environment.
    setenv("ZVPASSWD", "envpass", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // A fresh pair per row keeps a password or port of one row out of the next.
        Enviro env;
        Client client(&env);
        client.SetUser("bob");
        client.SetPort(c.port);
        client.SetServerAddress(c.reported);
        if (*c.explicitPassword)
            client.SetPassword(c.explicitPassword);
        if (c.ignoreEnv)
            client.SetIgnorePassword();
        EXPECT_STREQ(client.GetPassword().Text(), c.want);
    }
    // With a password at hand, ZVPASSWD fills the secondary one.
    Enviro env;
    Client client(&env);
    client.SetUser("bob");
    client.SetPort("10.0.0.1:1666");
    EXPECT_STREQ(client.GetPassword().Text(), "PORTTICKET");
    EXPECT_STREQ(client.GetPassword2().Text(), "envpass");
    // Later tests in the same process must not find it.
    unsetenv("ZVPASSWD");
}

TEST(Client, ExtensionSwitchesAndVersion)
{
    Enviro env;
    Client client(&env);
    EXPECT_FALSE(client.ExtensionsEnabled());
    // Without the script runtime in the program extensions cannot be switched on.
    Error e;
    client.EnableExtensions(&e);
    EXPECT_TRUE(e.CheckId(MsgScript::ExtScriptNotInBuild));
    EXPECT_FALSE(client.ExtensionsEnabled());
    e.Clear();
    EXPECT_FALSE(client.ExtensionsDebugHooksEnabled());
    // Extensions are still off here: the debug hooks have a switch of their own.
    client.EnableDebugHooks();
    EXPECT_TRUE(client.ExtensionsDebugHooksEnabled());
    // An owned loader replaces the built-in one and goes with the Client.
    client.SetExtension(new ClientScript(&client), &e, false);
    EXPECT_TRUE(client.ExtensionsEnabled());
    client.SetVersion("2.5");
    EXPECT_STREQ(client.GetVersion().Text(), "2.5");
}

} // namespace

namespace {

// A Latin-1 client finds the ticket stored under the UTF-8 name it asks for, and a server that
// ignores case finds it under the lower-cased name.
TEST(Client, TicketNamesAreUtf8AndFoldedForACaselessServer)
{
    std::string tickets = std::getenv("ZVTICKETS");
    // The stored name has o-umlaut as the two bytes c3 b6, while the request below uses the single
    // Latin-1 byte f6.
    std::ofstream(tickets, std::ios::trunc) << "10.0.0.1:1666=j\xc3\xb6rg:LATIN\n"
                                            << "10.0.0.1:1666=ann:ANN\n";
    Enviro env;
    Client client(&env);
    client.SetPort("10.0.0.1:1666");
    client.SetUser("someone");
    client.SetTrans(2);
    StrRef asked("j\xf6rg");
    EXPECT_STREQ(client.GetPassword(&asked).Text(), "LATIN");
    client.CleanupTrans();

    Client caseless(&env);
    caseless.SetPort("10.0.0.1:1666");
    caseless.SetUser("ANN");
    // The file has "ann" and not "ANN", so the ticket can be found by the folded name alone.
    caseless.SetServerValues(1, 0, 0, 0);
    EXPECT_STREQ(caseless.GetPassword().Text(), "ANN");
}

} // namespace
