// The ClientApi facade: a command run through it against the stand-in server, its variables in
// the command message, reconnecting after Final, and the settings and protocol values it forwards.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientscript.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "msgs/msgscript.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// The variables of the first recorded message of that function, "" when there is none.
Vars VarsOf(const std::vector<zvtest::RecordedMessage> &messages, const std::string &func)
{
    for (const auto &m : messages)
        if (m.func == func)
            return m.vars;
    // An unknown function yields an empty list, not a failure, so a caller has to check the size
    // before it indexes into the result.
    return {};
}

// Keeps only the function names, in recorded order, so that one comparison covers a whole
// conversation: a missing, extra or reordered message makes the vectors differ.
std::vector<std::string> Funcs(const std::vector<zvtest::RecordedMessage> &messages)
{
    std::vector<std::string> funcs;
    for (const auto &m : messages)
        funcs.push_back(m.func);
    return funcs;
}

TEST(ClientApi, RunCarriesArgumentsAndVariablesSetOnTheApi)
{
    zvtest::TestServer server(R"({"protocol": {"server2": "50"}})");
    ASSERT_FALSE(server.Address().empty());
    // Errors handed to the user object are collected here. It is declared before ui, which holds
    // its address, so it is destroyed after ui.
    Error kept;
    ClientUserNULL ui(&kept);
    ClientApi api(&ui);
    api.SetPort(server.Address().c_str());
    api.SetCharset("none");
    api.SetProg("apitest");
    api.SetUser("someone");
    Error e;
    api.Init(&e);
    ASSERT_FALSE(e.Test());

    // Writable arrays are needed because argv is an array of char *, to which string literals do
    // not convert in C++.
    char a0[] = "-a", a1[] = "//depot/...";
    char *argv[] = {a0, a1};
    api.SetArgv(2, argv);
    // An empty value still travels: "tag" is expected among the names in the message.
    api.SetVar("tag", "");
    api.SetVar("maxResults", 7);
    // The single string is split at the equals sign, so it arrives as a variable called "name"
    // holding "value".
    api.VSetVarV("name=value");
    api.Run("files"); // with the user given to the constructor
    EXPECT_FALSE(kept.Test());
    EXPECT_EQ(api.GetErrors(), 0);
    EXPECT_EQ(api.Dropped(), 0);
    EXPECT_STREQ(api.GetProtocol("server2")->Text(), "50");
    // Final comes before WaitEnded and before the recording is read, so that the conversation is
    // over and its closing "release2" message is included.
    EXPECT_EQ(api.Final(&e), 0);
    EXPECT_FALSE(e.Test());
    ASSERT_TRUE(server.WaitEnded());

    auto messages = server.Messages();
    // The command name is sent with a "user-" prefix, between the opening "protocol" message and
    // the closing "release2".
    EXPECT_EQ(Funcs(messages), (std::vector<std::string>{"protocol", "user-files", "release2"}));
    Vars vars = VarsOf(messages, "user-files");
    std::vector<std::string> names;
    for (const auto &v : vars)
        names.push_back(v.first);
    // What the caller set comes first, in its order, then the environment of every command.
    EXPECT_EQ(names, (std::vector<std::string>{"", "", "tag", "maxResults", "name", "prog",
                                               "client", "cwd", "host", "os", "locale", "user",
                                               "charset", "utf8bom", "clientCase", "func"}));
    ASSERT_EQ(vars.size(), names.size());
    // The indexes follow the name list above: 0 and 1 are the unnamed arguments, 3 is maxResults,
    // 4 is name, 5 is prog and 11 is user. A change to the order of the list moves them.
    EXPECT_EQ(vars[0].second, "-a");
    EXPECT_EQ(vars[1].second, "//depot/...");
    EXPECT_EQ(vars[3].second, "7");
    EXPECT_EQ(vars[4].second, "value");
    EXPECT_EQ(vars[5].second, "apitest");
    EXPECT_EQ(vars[11].second, "someone");
}

TEST(ClientApi, VariablesAndArgumentsSetOnTheApiAreTranslated)
{
    zvtest::TestServer server(R"({"protocol": {"server2": "50", "unicode": "1"}})");
    ASSERT_FALSE(server.Address().empty());
    Error kept;
    ClientUserNULL ui(&kept);
    ClientApi api;
    api.SetPort(server.Address().c_str());
    api.SetCharset("iso8859-1");
    // Still 0 although a charset is set: the server's "unicode" value is known only once Init has
    // connected, after which the same call gives 1.
    EXPECT_EQ(api.IsUnicode(), 0);
    Error e;
    api.Init(&e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(api.IsUnicode(), 1);
    EXPECT_NE(api.GetTrans(), 0);
    // Set at once: it rides with the next message, ahead of the command's own variables.
    api.SetVersion("2.5");

    // The byte E9 is é in Latin-1 and becomes the two bytes C3 A9 in UTF-8. Likewise EF in the
    // variable below becomes C3 AF.
    char a0[] = "caf\xe9";
    char *argv[] = {a0};
    api.SetArgv(1, argv);
    api.SetVar("desc", "na\xefve");
    api.Run("change", &ui);
    EXPECT_FALSE(kept.Test());
    EXPECT_FALSE(api.GetTransError()->Test());
    api.Final(&e);
    ASSERT_TRUE(server.WaitEnded());

    Vars vars = VarsOf(server.Messages(), "user-change");
    // Guards the three indexes used below. The size is a lower bound because the environment
    // variables follow the ones checked.
    ASSERT_GE(vars.size(), 3u);
    // The Latin-1 bytes arrive as UTF-8.
    EXPECT_EQ(vars[0], (std::pair<std::string, std::string>{"version", "2.5"}));
    EXPECT_EQ(vars[1], (std::pair<std::string, std::string>{"", "caf\xc3\xa9"}));
    EXPECT_EQ(vars[2], (std::pair<std::string, std::string>{"desc", "na\xc3\xafve"}));
}

TEST(ClientApi, VersionSetBeforeInitReachesTheServer)
{
    zvtest::TestServer server(R"({"protocol": {"server2": "50"}})");
    ASSERT_FALSE(server.Address().empty());
    Error kept;
    ClientUserNULL ui(&kept);
    ClientApi api;
    api.SetPort(server.Address().c_str());
    api.SetCharset("none");
    // No connection exists yet, so the version has to be held through Init. It is then expected as
    // the first variable of the command.
    api.SetVersion("3.1");
    Error e;
    api.Init(&e);
    ASSERT_FALSE(e.Test());
    api.Run("info", &ui);
    api.Final(&e);
    ASSERT_TRUE(server.WaitEnded());

    Vars vars = VarsOf(server.Messages(), "user-info");
    ASSERT_FALSE(vars.empty());
    EXPECT_EQ(vars[0], (std::pair<std::string, std::string>{"version", "3.1"}));
}

TEST(ClientApi, PortTakesEffectAtTheNextInitAndFinalAllowsAnother)
{
    zvtest::TestServer first(R"({})"), second(R"({})");
    ASSERT_FALSE(first.Address().empty());
    ASSERT_FALSE(second.Address().empty());
    Error kept;
    ClientUserNULL ui(&kept);
    ClientApi api;
    api.SetCharset("none");
    api.SetPort(first.Address().c_str());
    Error e;
    api.Init(&e);
    ASSERT_FALSE(e.Test());
    // The connection to the first server is already open, so this must not redirect the next
    // command: "one" still goes to the first server, and only the second Init uses the new port.
    api.SetPort(second.Address().c_str());
    api.Run("one", &ui);
    EXPECT_EQ(api.Final(&e), 0);

    api.Init(&e);
    ASSERT_FALSE(e.Test());
    api.Run("two", &ui);
    EXPECT_EQ(api.Final(&e), 0);
    EXPECT_FALSE(kept.Test());

    ASSERT_TRUE(first.WaitEnded());
    ASSERT_TRUE(second.WaitEnded());
    // Each server must have seen a complete conversation of its own, which shows that Final closed
    // the first connection before the second one opened.
    EXPECT_EQ(Funcs(first.Messages()),
              (std::vector<std::string>{"protocol", "user-one", "release2"}));
    EXPECT_EQ(Funcs(second.Messages()),
              (std::vector<std::string>{"protocol", "user-two", "release2"}));
}

TEST(ClientApi, MisuseGoesToTheDefaultUser)
{
    Error kept;
    ClientUserNULL ui(&kept);
    ClientApi api;
    // Names the user that receives errors not tied to a running command. The misuse message below
    // is read back through it.
    api.SetUi(&ui);
    api.RunTag("info", &ui);
    StrBuf text;
    kept.Fmt(text, EF_PLAIN);
    EXPECT_STREQ(text.Text(), "Programming error:  RunTag() before Init()");

    Error e;
    // A loopback port where no listener is expected, so that Init fails with a connect error
    // without needing a server.
    api.SetPort("127.0.0.1:1");
    api.Init(&e);
    EXPECT_TRUE(e.CheckIds(MsgClient::Connect));
    api.Final(&e);
    // Drops the earlier error so that the text compared below comes from Run alone.
    kept.Clear();
    api.Run("info");
    kept.Fmt(text, EF_PLAIN);
    EXPECT_STREQ(text.Text(), "Programming error:  Run() after Final()");
    EXPECT_EQ(api.GetErrors(), 1);
    EXPECT_EQ(api.GetFatals(), 0);
}

TEST(ClientApi, ABorrowedClientOutlivesTheApi)
{
    // Declared ahead of the client and of the facades that use its address, so it is destroyed
    // last.
    Enviro env;
    Client client(&env);
    {
        ClientApi api(&client);
        api.SetUser("borrowed");
        api.SetEVar("svrname", "edge");
        Error e;
        // Without the third argument the script object is handed over, so the test does not delete
        // it.
        api.SetExtension(new ClientScript(&client), &e);
        EXPECT_EQ(api.GetEnviro(), &env);
    }
    // Still alive and holding what was set through the facade (a sanitizer build checks the
    // delete on the owning path).
    EXPECT_STREQ(client.GetUser().Text(), "borrowed");
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(client.GetEVar("svrname"), nullptr);
    EXPECT_STREQ(client.GetEVar("svrname")->Text(), "edge");
    EXPECT_TRUE(client.ExtensionsEnabled());
    ClientApi owning(&env);
    EXPECT_EQ(owning.GetEnviro(), &env);
}

TEST(ClientApi, ApiLevelAndProtocolValues)
{
    ClientApi api;
    EXPECT_EQ(api.GetAPI(), 101);
    api.SetProtocol("api"); // a name only: no level
    EXPECT_EQ(api.GetAPI(), 101);
    api.SetProtocolV("api=70");
    api.SetProtocol("api", "80");
    int &level = api.GetAPI();
    // The first level given replaces the default 101 and a later one does not override it: 70 is
    // set, then 80, and 70 remains.
    EXPECT_EQ(level, 70);
    // GetAPI returns a reference to one stored value, so two calls must give the same address.
    EXPECT_EQ(&level, &api.GetAPI());
    // With no connection made, this name and "other" give a null pointer while "unicode" gives
    // "0", so a caller has to test the result before using it.
    EXPECT_EQ(api.GetProtocol("nocase"), nullptr);
    EXPECT_STREQ(api.GetProtocol("unicode")->Text(), "0");
    EXPECT_EQ(api.GetProtocol("other"), nullptr);
    EXPECT_STREQ(api.GetBuild().Text(), "ZVAPI/MACOSX12U/2026.2/3151160");
    EXPECT_STREQ(api.GetProg().Text(), api.GetBuild().Text()); // the default program name
}

TEST(ClientApi, SettingsForms)
{
    ClientApi api;
    // The character and StrPtr forms store alike and the getter finds the explicit value.
    struct Case
    {
        void (ClientApi::*setChars)(const char *);
        void (ClientApi::*setPtr)(const StrPtr *);
        const StrPtr &(ClientApi::*get)();
    };
    // Each setter is named twice. The type of the struct member being initialised selects the
    // overload, the character form first and the StrPtr form second.
    const Case cases[] = {
        {&ClientApi::SetCharset, &ClientApi::SetCharset, &ClientApi::GetCharset},
        {&ClientApi::SetClient, &ClientApi::SetClient, &ClientApi::GetClient},
        {&ClientApi::SetHost, &ClientApi::SetHost, &ClientApi::GetHost},
        {&ClientApi::SetIgnoreFile, &ClientApi::SetIgnoreFile, &ClientApi::GetIgnoreFile},
        {&ClientApi::SetLanguage, &ClientApi::SetLanguage, &ClientApi::GetLanguage},
        {&ClientApi::SetPassword, &ClientApi::SetPassword, &ClientApi::GetPassword},
        {&ClientApi::SetPort, &ClientApi::SetPort, &ClientApi::GetPort},
        {&ClientApi::SetUser, &ClientApi::SetUser, &ClientApi::GetUser},
        {&ClientApi::SetProg, &ClientApi::SetProg, &ClientApi::GetProg},
        {&ClientApi::SetVersion, &ClientApi::SetVersion, &ClientApi::GetVersion},
        {&ClientApi::SetCwdNoReload, &ClientApi::SetCwdNoReload, &ClientApi::GetCwd},
    };
    for (const auto &c : cases) {
        (api.*c.setChars)("first");
        EXPECT_STREQ((api.*c.get)().Text(), "first");
        StrRef second("second");
        (api.*c.setPtr)(&second);
        EXPECT_STREQ((api.*c.get)().Text(), "second");
        // The stored buffer given back to its own setter stays as it is.
        (api.*c.setPtr)(&(api.*c.get)());
        // The argument here refers to the setter's own storage, so a setter that emptied its
        // buffer before copying would lose the text.
        EXPECT_STREQ((api.*c.get)().Text(), "second");
        (api.*c.setPtr)(nullptr);
        (api.*c.setChars)(nullptr);
        // Null in either form leaves the setting alone instead of clearing it.
        EXPECT_STREQ((api.*c.get)().Text(), "second");
    }

    StrRef exe("/opt/bin/tool");
    api.SetExecutable(&exe);
    EXPECT_STREQ(api.GetExecutable().Text(), "/opt/bin/tool");
    EXPECT_NE(api.GetIgnore(), nullptr);
    EXPECT_NE(api.GetEnviro(), nullptr);

    EXPECT_EQ(api.GetEVar("ipaddr"), nullptr);
    api.SetEVar("ipaddr", "10.0.0.1");
    api.SetEVar("ipaddr", "10.0.0.2");
    // Setting the same name again replaces the value.
    EXPECT_STREQ(api.GetEVar("ipaddr")->Text(), "10.0.0.2");
    StrRef name("ipaddr");
    // This compares pointers, not text: both lookup forms must find the same stored entry.
    EXPECT_EQ(api.GetEVar(&name), api.GetEVar("ipaddr"));
}

TEST(ClientApi, ExtensionSwitches)
{
    ClientApi api;
    EXPECT_FALSE(api.ExtensionsEnabled());
    // This program has no script runtime: no script could ever load, so extensions stay off.
    Error off;
    api.EnableExtensions(&off);
    EXPECT_TRUE(off.CheckId(MsgScript::ExtScriptNotInBuild)) << off.Test();
    EXPECT_FALSE(api.ExtensionsEnabled());
    // A loader of the caller's own runs them. An owned one is deleted by the facade (a sanitizer
    // build reports a leak otherwise).
    Error e;
    api.SetExtension(new ClientScript(nullptr), &e);
    EXPECT_FALSE(e.Test());
    EXPECT_TRUE(api.ExtensionsEnabled());
    api.DisableExtensions();
    EXPECT_FALSE(api.ExtensionsEnabled());
    ClientScript kept(nullptr);
    // The true argument leaves ownership with the caller, which is essential here because the
    // script lives on the stack and must not be deleted.
    api.SetExtension(&kept, &e, true);
    EXPECT_FALSE(e.Test());
}

} // namespace
