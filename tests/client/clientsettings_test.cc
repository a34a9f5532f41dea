// The Client's settings: explicit value over config file over environment over enviro file, the
// host and user fallbacks, and the map of the system's own settings files.
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/client.h"
#include "common/hermetic.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

using Getter = const StrPtr &(Client::*)();

// One value for each place a setting can come from, strongest first. A null pointer means that
// place says nothing, so the empty braces in a row leave the setting unset everywhere.
struct Source
{
    const char *explicitValue; // set on the Client
    const char *config;        // a line in the config file
    const char *environment;   // setenv
    const char *enviroFile;    // a line in the enviro file
};

class ClientSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = zvtest::MakeTempDir("ws");
        // ZVENVIRO must already be set here, since a std::string cannot be built from null.
        std::string enviro = std::getenv("ZVENVIRO");
        // Emptied so that no line written by an earlier test is still found.
        std::ofstream(enviro, std::ios::trunc);
        // A bare file name: the tests put the file in dir and reach it through SetCwd.
        setenv("ZVCONFIG", ".zvconfig", 1);
    }
    void TearDown() override { unsetenv("ZVCONFIG"); }

    std::string dir;
};

// The first four rows take away one source at a time from the top, so the answer moves from x:1 to
// c:1, e:1 and f:1. The later rows cover a user name whose blanks become underscores, a client
// name from the config file, and what two settings yield when nothing sets them.
TEST_F(ClientSettings, PrecedenceOfSources)
{
    struct Case
    {
        const char *name;
        Getter get;
        void (Client::*set)(const char *);
        Source src;
        const char *want;
    } cases[] = {
        {"ZVPORT", &Client::GetPort, &Client::SetPort, {"x:1", "c:1", "e:1", "f:1"}, "x:1"},
        {"ZVPORT", &Client::GetPort, &Client::SetPort, {nullptr, "c:1", "e:1", "f:1"}, "c:1"},
        {"ZVPORT", &Client::GetPort, &Client::SetPort, {nullptr, nullptr, "e:1", "f:1"}, "e:1"},
        {"ZVPORT", &Client::GetPort, &Client::SetPort, {nullptr, nullptr, nullptr, "f:1"}, "f:1"},
        {"ZVUSER",
         &Client::GetUser,
         &Client::SetUser,
         {nullptr, nullptr, "a b c", nullptr},
         "a_b_c"},
        {"ZVCLIENT",
         &Client::GetClient,
         &Client::SetClient,
         {nullptr, "ws1", nullptr, nullptr},
         "ws1"},
        {"ZVLOGINSSO", &Client::GetLoginSSO, &Client::SetLoginSSO, {}, "unset"},
        {"ZVLANGUAGE", &Client::GetLanguage, &Client::SetLanguage, {}, ""},
    };
    for (const Case &c : cases) {
        std::string enviroPath = std::getenv("ZVENVIRO");
        // Truncated in every row, with or without a value, so the line of the row before is gone.
        std::ofstream(enviroPath, std::ios::trunc)
            << (c.src.enviroFile ? std::string(c.name) + "=" + c.src.enviroFile + "\n" : "");
        std::ofstream(dir + "/.zvconfig", std::ios::trunc)
            << (c.src.config ? std::string(c.name) + "=" + c.src.config + "\n" : "");
        if (c.src.environment)
            setenv(c.name, c.src.environment, 1);
        Enviro env;
        Client client(&env);
        // Loads the config file, so it has to come after .zvconfig is written.
        client.SetCwd(dir.c_str());
        if (c.src.explicitValue)
            (client.*c.set)(c.src.explicitValue);
        EXPECT_STREQ((client.*c.get)().Text(), c.want) << c.name << " " << c.want;
        // Without this the e:1 of the third row would still outrank the enviro file in the fourth.
        unsetenv(c.name);
    }
}

// The permitted path is asked for with every file the server names; a setting found nowhere is
// not searched for again until something it depends on changes.
TEST_F(ClientSettings, ClientPathFollowsWhatItDependsOn)
{
    Enviro env;
    Client client(&env);
    client.SetCwd(dir.c_str());
    // This first question finds nothing, and that miss is what the client remembers.
    EXPECT_STREQ(client.GetClientPath().Text(), "");
    std::ofstream(dir + "/.zvconfig", std::ios::trunc) << "ZVCLIENTPATH=/ws/a\n";
    EXPECT_STREQ(client.GetClientPath().Text(), ""); // the config files are not read again
    // The same folder again, but setting it rereads the config files and drops the remembered
    // miss.
    client.SetCwd(dir.c_str());
    EXPECT_STREQ(client.GetClientPath().Text(), "/ws/a");

    Enviro plain;
    Client old(&plain);
    EXPECT_STREQ(old.GetClientPath().Text(), "");
    // The level alone gives no path. The root set afterwards must reopen the search, or the miss
    // remembered here would stick.
    old.SetServerProtocolLevel(39);
    EXPECT_STREQ(old.GetClientPath().Text(), ""); // no init root either
    old.SetInitRoot("/ws/root");
    EXPECT_STREQ(old.GetClientPath().Text(), "/ws/root");
    // The same two values in the other order: the root alone is not enough, and the level must
    // reopen the search too.
    Client level(&plain);
    level.SetInitRoot("/ws/b");
    EXPECT_STREQ(level.GetClientPath().Text(), "");
    level.SetServerProtocolLevel(39);
    EXPECT_STREQ(level.GetClientPath().Text(), "/ws/b");
}

TEST_F(ClientSettings, HostFallbacks)
{
    Enviro env;
    env.Update("ZVHOST", "build.example.com");
    Client client(&env);
    // With no client name set, the host name up to its first dot serves: build.example.com gives
    // build. The NoHost getter leaves that fallback out.
    EXPECT_STREQ(client.GetClient().Text(), "build");
    EXPECT_STREQ(client.GetClientNoHost().Text(), "");
    EXPECT_STREQ(client.GetTempPath().Text(), std::getenv("TMP") ? std::getenv("TMP") : "/tmp");
    EXPECT_STREQ(client.GetTrustFile().Text(), std::getenv("ZVTRUST"));
    EXPECT_STREQ(client.GetTicketFile().Text(), std::getenv("ZVTICKETS"));
}

TEST_F(ClientSettings, PerPortCharsetEntry)
{
    Enviro env;
    env.Update("ZVPORT", "ssl:host=x:1666");
    // The equals sign of the port appears as @ in the variable's name, because a name in the
    // environment cannot hold one.
    env.Update("ZV_ssl:host@x:1666_CHARSET", "utf8");
    Client client(&env);
    EXPECT_STREQ(client.GetCharset().Text(), "utf8");
    EXPECT_STREQ(client.GetCharsetVar().Text(), "ZV_ssl:host@x:1666_CHARSET");
}

TEST_F(ClientSettings, SystemIgnore)
{
    std::string home = zvtest::TestHome();
    struct Case
    {
        // Entries are parted by semicolons. An exclamation mark takes a path out again, $none
        // drops the default names, and an unknown $ word does not disturb the entries around it.
        // The trust file stays ignored even after $none.
        const char *setting; // ZV_<port>_SYSTEMIGNORE, null for the defaults
        const char *path;
        int want;
    } cases[] = {
        {nullptr, "/w/a/.zvconfig", 1},
        {nullptr, "/w/a/zvenviro.txt", 1},
        {nullptr, "/w/a/other.txt", 0},
        {nullptr, "C:\\w\\.zvenviro", 1},
        {"*/secret.txt;!$ZVCONFIG", "/w/a/secret.txt", 1},
        {"*/secret.txt;!$ZVCONFIG", "/w/a/.zvconfig", 0},
        {"$none;~/mine", "/w/a/.zvconfig", 0},
        {"$none;~/mine", "~HOME~/mine", 1},
        {"$none;~/mine", std::getenv("ZVTRUST"), 1},
        {"$defaults;$bogus;*nosuch", "/w/.zvconfig", 1},
    };
    for (const Case &c : cases) {
        Enviro env;
        env.Update("ZVPORT", "zv:1666");
        if (c.setting)
            setenv("ZV_zv:1666_SYSTEMIGNORE", c.setting, 1);
        Client client(&env);
        std::string path = c.path;
        // The marker is six characters long, so ~HOME~/mine becomes the test home plus /mine,
        // which the setting's own ~/mine has to match.
        if (path.rfind("~HOME~", 0) == 0)
            path = home + path.substr(6);
        EXPECT_EQ(client.CheckSystemIgnore(StrRef(path.c_str())), c.want)
            << (c.setting ? c.setting : "defaults") << " " << path;
        // The variable lives in the process, so the rows that expect the defaults need it gone.
        unsetenv("ZV_zv:1666_SYSTEMIGNORE");
    }
}

TEST_F(ClientSettings, RelativeTicketFileIsIgnoredEverywhere)
{
    Enviro env;
    Client client(&env);
    // A name without a folder cannot be tied to one place, so it matches in whatever folder it
    // turns up.
    client.SetTicketFile("tickets.txt");
    EXPECT_EQ(client.CheckSystemIgnore(StrRef("/any/where/tickets.txt")), 1);
}

} // namespace
