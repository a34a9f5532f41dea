// The personal-server facade: a dvcs directory and a port exclude each other, the unicode choice,
// and connected clients for a personal server and for a remote one.
#include <string>

#include <gtest/gtest.h>

#include "client/clientapi.h"
#include "client/serverhelper.h"
#include "client/serverhelper_helper.h"
#include "client/serverhelperapi.h"
#include "msgs/msgclient.h"
#include "support/error.h"

namespace {

using zvtest::CloneSource;
using zvtest::PersonalServerTest;
using zvtest::RecordingUser;

// Checks ServerHelperApi, whose setters return 1 when they accept a value and 0 with an Error when
// they refuse it. A facade object stands either for a personal server, through its directory, or
// for a remote one, through its port. A personal server is set up by Exists, the case and unicode
// choices and InitLocalServer, and GetClient works only after that. For a clone, a second object
// holding the remote's port is passed in as the source, first to prepare and then, after
// InitLocalServer, to fetch.
TEST(ServerHelperApi, ADirectoryAndAPortExcludeEachOther)
{
    {
        Error e;
        ServerHelperApi api(&e);
        EXPECT_EQ(api.SetDvcsDir("/tmp/x", &e), 1);
        // The value set first wins: the second setter is refused and leaves its own field empty,
        // so the object never holds both. The next block checks the opposite order.
        EXPECT_EQ(api.SetPort("host:1666", &e), 0);
        EXPECT_TRUE(e.CheckId(MsgClient::LocalRemoteMismatch));
        EXPECT_EQ(api.GetPort()->Length(), 0);
    }
    {
        Error e;
        ServerHelperApi api(&e);
        EXPECT_EQ(api.SetPort("host:1666", &e), 1);
        EXPECT_EQ(api.SetDvcsDir("/tmp/x", &e), 0);
        EXPECT_TRUE(e.CheckId(MsgClient::RemoteLocalMismatch));
        EXPECT_EQ(api.GetDvcsDir()->Length(), 0);
    }
    {
        Error e;
        ServerHelperApi api(&e);
        EXPECT_EQ(api.SetDvcsDir("/tmp/x", &e), 1);
        // A null directory is accepted and empties the field, which frees the object for a port.
        EXPECT_EQ(api.SetDvcsDir(static_cast<const char *>(nullptr), &e), 1);
        EXPECT_EQ(api.GetDvcsDir()->Length(), 0);
        EXPECT_EQ(api.SetPort("host:1666", &e), 1) << "an emptied directory no longer counts";
        EXPECT_FALSE(e.Test());
    }
    {
        Error e;
        ServerHelperApi api(&e);
        EXPECT_EQ(api.SetPort(static_cast<const char *>(nullptr), &e), 1);
        EXPECT_EQ(api.GetPort()->Length(), 0);
        EXPECT_EQ(api.SetDvcsDir("/tmp/x", &e), 1);
        EXPECT_FALSE(e.Test());
    }
}

TEST(ServerHelperApi, UnicodeIsZeroOneOrNotChosen)
{
    struct Case
    {
        // Negative values all mean "not chosen" and are stored as -1, so -7 is accepted and reads
        // back as -1. Values above 1 are refused and leave the -1 the object started with.
        int in, stored, ok;
    } cases[] = {{0, 0, 1}, {1, 1, 1}, {-1, -1, 1}, {-7, -1, 1}, {2, -1, 0}, {99, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Error e;
        ServerHelperApi api(&e);
        EXPECT_EQ(api.SetUnicode(c.in, &e), c.ok);
        EXPECT_EQ(api.GetUnicode(), c.stored);
        EXPECT_EQ(e.Test() != 0, c.ok == 0);
    }
}

TEST(ServerHelperApi, NoClientWithoutAServer)
{
    Error e;
    ServerHelperApi api(&e);
    EXPECT_EQ(api.GetClient(&e), nullptr);
    EXPECT_TRUE(e.CheckId(MsgClient::NoDvcsServer));
}

TEST_F(PersonalServerTest, GetClientConnectsThroughThePersonalServersPort)
{
    std::string dir = work + "/repo";
    Error e;
    ServerHelperApi api(&e);
    ASSERT_FALSE(e.Test());
    api.SetDvcsDir(dir.c_str(), &e);
    api.SetUser("bob");
    api.SetClient("bob-ws");
    RecordingUser ui;
    ASSERT_EQ(api.Exists(&ui, &e), 0);
    // Without a personal server there yet, no client.
    Error none;
    // Exists has made the folder, but there is no server in it yet. The expected failure goes into
    // an Error of its own, so that e stays clear for the calls that follow.
    EXPECT_EQ(api.GetClient(&none), nullptr);
    EXPECT_TRUE(none.CheckId(MsgClient::NoDvcsServer));

    api.SetCaseFlag("-C1", &e);
    api.SetUnicode(0, &e);
    ASSERT_EQ(api.InitLocalServer(&ui, &e), 0) << ui.Joined();
    // The caller owns the returned client, which is already connected: it runs its commands, calls
    // Final to end the connection, and is then deleted.
    ClientApi *client = api.GetClient(&e);
    ASSERT_NE(client, nullptr);
    ASSERT_FALSE(e.Test());
    RecordingUser out;
    client->Run("info", &out);
    client->Final(&e);
    delete client;
    EXPECT_NE(out.Joined().find("userName=bob"), std::string::npos) << out.Joined();
    EXPECT_NE(out.Joined().find("caseHandling=insensitive"), std::string::npos);
    EXPECT_EQ(Logged("info").size(), 1u);
}

// The source object needs nothing but the remote's port. CopyConfiguration takes the case flag and
// the unicode choice from that server, so copy ends with -C0 and 0 without setting either.
TEST_F(PersonalServerTest, CopyConfigurationAndCloneThroughTheFacade)
{
    CloneSource remote(nlohmann::json{{"remotes", nlohmann::json::object()}});
    Error e;
    ServerHelperApi source(&e);
    source.SetPort(remote.Address().c_str(), &e);

    ServerHelperApi copy(&e);
    copy.SetDvcsDir((work + "/copy").c_str(), &e);
    copy.SetUser("bob");
    RecordingUser ui;
    ASSERT_EQ(copy.Exists(&ui, &e), 0);
    EXPECT_EQ(copy.CopyConfiguration(&source, &ui, &e), 1);
    EXPECT_EQ(std::string(copy.GetCaseFlag()->Text()), "-C0");
    EXPECT_EQ(copy.GetUnicode(), 0);

    setenv("ZVD_FETCH", "1:1", 1);
    ServerHelperApi clone(&e);
    clone.SetDvcsDir((work + "/clone").c_str(), &e);
    clone.SetUser("bob");
    ASSERT_EQ(clone.Exists(&ui, &e), 0);
    // The order matters: the preparation fixes the map, InitLocalServer creates the streams from
    // it, and CloneFromRemote fetches into them.
    EXPECT_EQ(clone.PrepareToCloneFilepath(&source, "//depot/main/...", &ui, &e), 1);
    EXPECT_EQ(clone.InitLocalServer(&ui, &e), 0);
    EXPECT_EQ(clone.CloneFromRemote(0, 0, static_cast<const char *>(nullptr), &ui, &e), 1);
    EXPECT_FALSE(e.Test()) << ui.Joined();
    // The path //depot/main/... is mapped to //stream/main/..., so the stream is //stream/main
    // with "..." as its path. The copy object never calls InitLocalServer and adds no switch.
    EXPECT_EQ(Logged("switch"),
              (std::vector<std::vector<std::string>>{{"-i", "-s", "...", "//stream/main"}}));
}

} // namespace
