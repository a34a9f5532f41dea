// Cloning into a personal server: remote specs made from a depot path or read from the remote,
// the login check, and the first fetch, against the clone source and the `zvd` stand-in.
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/serverhelper.h"
#include "client/serverhelper_helper.h"
#include "msgs/msgclient.h"
#include "support/error.h"

namespace {

using nlohmann::json;
using zvtest::CloneSource;
using zvtest::PersonalServerTest;
using zvtest::RecordingUser;

std::string Text(const Error &e)
{
    StrBuf buf;
    e.Fmt(buf, EF_PLAIN);
    return buf.Text();
}

// Gives an empty string when there is no map line, so a refused path can be compared like any
// other. The cast is there to call GetVar on the const dictionary that DepotMap returns.
std::string MapLine(ServerHelper &h)
{
    const StrPtr *v = const_cast<StrBufDict &>(h.DepotMap()).GetVar("depotMap");
    return v ? v->Text() : "";
}

// "two" has both lines in one stream, and a description whose second line looks like an Owner
// field and must not be read as one. "depots" has left sides in two depots. "wide" has a line
// covering a whole depot ahead of a good one.
const json Remotes = {
    {"two",
     {{"RemoteID", "two"},
      {"Options", "unlocked"},
      {"Description", "Two streams.\nOwner: mallory\n"},
      {"DepotMap0", "//depot/main/a/... //r/a/..."},
      {"DepotMap1", "//depot/main/b/... //r/b/..."},
      {"ArchiveLimits0", "//depot/main/a/... 5"}}},
    {"depots",
     {{"RemoteID", "depots"},
      {"DepotMap0", "//depot/main/... //r/..."},
      {"DepotMap1", "//other/main/... //s/..."}}},
    {"wide",
     {{"RemoteID", "wide"},
      {"DepotMap0", "//depot/... //r/..."},
      {"DepotMap1", "//depot/main/ok/... //r/ok/..."}}},
};

class CloneTest : public PersonalServerTest
{
protected:
    // A helper whose personal server will live in work/NAME.
    void Start(ServerHelper &h, const char *name)
    {
        Error e;
        h.dvcsDir.Set((work + "/" + name).c_str());
        h.user.Set("bob");
        h.client.Set("bob-ws");
        ASSERT_EQ(h.Exists(nullptr, &e), 0);
        ASSERT_FALSE(e.Test());
    }
    // Started as above, with the remote spec `remote` of the server at port loaded.
    void StartLoaded(ServerHelper &h, const std::string &name, const StrPtr &port,
                     const char *remote, RecordingUser &ui)
    {
        Start(h, name.c_str());
        Error e;
        StrRef spec(remote);
        // A load also brings the remote's case flag and unicode choice, so tests that start this
        // way call InitLocalServer without setting them.
        ASSERT_EQ(h.LoadRemote(&port, &spec, &ui, &e), 1) << Text(e);
    }
};

// The depot path goes on the right of the map line and a stream path on the left. The stream is
// //stream/main unless a default is set: "dev" gives //stream/dev, and a full name such as
// //depot/dev is used as it stands.
TEST_F(CloneTest, MakeRemoteMapsADepotPath)
{
    CloneSource remote(nlohmann::json{{"remotes", json::object()}});
    ASSERT_FALSE(remote.Address().empty());
    StrRef port(remote.Address().c_str());
    struct Case
    {
        const char *path;
        const char *stream; // for SetDefaultStream, or null
        // A side with a blank is quoted, and only that side. A single file right below the depot
        // goes into the default stream, while //depot/main/x.txt is deep enough to keep its own
        // path on the left.
        const char *line;   // the map line made, or null
        // A path ending in "..." that covers a whole depot or lacks the leading slashes is too
        // wide; one without "..." that names no file below a depot has no map. Special characters,
        // and "..." anywhere but at the end, have failures of their own.
        const ErrorId *failure;
    } cases[] = {
        {"//depot/main/...", nullptr, "//stream/main/... //depot/main/...", nullptr},
        {"//depot/main/...", "dev", "//stream/dev/... //depot/main/...", nullptr},
        {"//depot/main/...", "//depot/dev", "//depot/dev/... //depot/main/...", nullptr},
        {"//depot/main/a b/...", nullptr, "//stream/main/... \"//depot/main/a b/...\"", nullptr},
        {"//depot/file.txt", nullptr, "//stream/main/file.txt //depot/file.txt", nullptr},
        {"//depot/main/x.txt", nullptr, "//depot/main/x.txt //depot/main/x.txt", nullptr},
        {"//depot/...", nullptr, nullptr, &MsgClient::ClonePathTooWide},
        {"depot/main/...", nullptr, nullptr, &MsgClient::ClonePathTooWide},
        {"depot/main", nullptr, nullptr, &MsgClient::ClonePathNoMap},
        {"//depot/", nullptr, nullptr, &MsgClient::ClonePathNoMap},
        {"//depot", nullptr, nullptr, &MsgClient::ClonePathNoMap},
        {"//de#pot/main/...", nullptr, nullptr, &MsgClient::ClonePathHasIllegal},
        {"//depot/main/a*b/...", nullptr, nullptr, &MsgClient::ClonePathHasIllegal},
        {"//depot/main/a@1", nullptr, nullptr, &MsgClient::ClonePathHasIllegal},
        {"//depot/main/x#2", nullptr, nullptr, &MsgClient::ClonePathHasIllegal},
        {"//depot/.../x/...", nullptr, nullptr, &MsgClient::ClonePathHasWild},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Error e;
        ServerHelper h(&e);
        Start(h, ("make" + std::to_string(n++)).c_str());
        if (c.stream) {
            StrRef s(c.stream);
            h.SetDefaultStream(&s, &e);
            ASSERT_FALSE(e.Test());
        }
        RecordingUser ui;
        StrRef path(c.path);
        int r = h.MakeRemote(&port, &path, &ui, &e);
        if (c.line) {
            EXPECT_EQ(r, 1) << Text(e);
            EXPECT_EQ(MapLine(h), c.line);
            EXPECT_EQ(std::string(h.remoteName.Text()), "origin");
            EXPECT_EQ(h.flags & 6, 6);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(e.CheckId(*c.failure)) << Text(e);
            // A refused path must leave no half-made map behind in the helper.
            EXPECT_EQ(MapLine(h), "");
        }
    }
}

// Loading succeeds only if every left side lies in one depot and names a stream within it. The
// errors quote the offending map lines, so part of their text is checked along with the id.
TEST_F(CloneTest, LoadRemoteReadsTheRemoteSpec)
{
    CloneSource remote(nlohmann::json{{"remotes", Remotes}});
    ASSERT_FALSE(remote.Address().empty());
    StrRef port(remote.Address().c_str());
    struct Case
    {
        const char *name;
        int result;
        const ErrorId *failure;
        const char *text; // part of the error text
    } cases[] = {
        {"two", 1, nullptr, ""},
        {"depots", 0, &MsgClient::CloneTooManyDepots,
         "map : \n//depot/main/... //r/...\n//other/main/... //s/..."},
        {"wide", 0, &MsgClient::CloneTooWide, "Remote map entry '//depot/...' cannot be"},
        {"nosuch", 0, &MsgClient::CloneNoRemote, "does not have a remote spec 'nosuch'"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Error e;
        ServerHelper h(&e);
        Start(h, ("load" + std::to_string(n++)).c_str());
        RecordingUser ui;
        StrRef name(c.name);
        EXPECT_EQ(h.LoadRemote(&port, &name, &ui, &e), c.result);
        if (c.failure) {
            EXPECT_TRUE(e.CheckId(*c.failure)) << Text(e);
        }
        // The good case has an empty text, which find meets at position 0, so this check passes
        // there by itself.
        EXPECT_NE(Text(e).find(c.text), std::string::npos) << Text(e);
        if (c.result) {
            // A second preparation on the same object is refused.
            Error again;
            // The name is the same and still valid, so the refusal is due to the earlier success
            // alone. It holds for both ways of preparing, and each attempt gets a fresh Error so
            // that the ids don't mix.
            EXPECT_EQ(h.LoadRemote(&port, &name, &ui, &again), 0);
            EXPECT_TRUE(again.CheckId(MsgClient::RemoteAlreadySet));
            StrRef path("//depot/main/...");
            Error third;
            EXPECT_EQ(h.MakeRemote(&port, &path, &ui, &third), 0);
            EXPECT_TRUE(third.CheckId(MsgClient::RemoteAlreadySet));
        }
    }
    // The too-wide line did not stop the reading: the good line after it was kept.
    Error e;
    ServerHelper h(&e);
    Start(h, "wide-kept");
    StrRef wide("wide");
    RecordingUser ui;
    h.LoadRemote(&port, &wide, &ui, &e);
    // The load failed, yet the dictionary has two entries, the number of map lines in the spec.
    EXPECT_EQ(const_cast<StrBufDict &>(h.DepotMap()).VGetCount(), 2);
}

// The values "1" and "0" are refused, and so is a null one. The other tests leave the setting out,
// and there fetching is allowed.
TEST_F(CloneTest, ARemoteThatDoesNotAllowFetchingIsRefused)
{
    for (json allow : {json("1"), json("0"), json(nullptr)}) {
        SCOPED_TRACE(allow.dump());
        CloneSource remote(nlohmann::json{{"remotes", Remotes}, {"allow_fetch", allow}});
        StrRef port(remote.Address().c_str());
        Error e;
        ServerHelper h(&e);
        // The folder name takes the character code of the value's first digit, so the three cases
        // use nofetch49, nofetch48 and nofetch9 and don't meet in one folder.
        Start(h, ("nofetch" + std::to_string(allow.is_null() ? 9 : allow.get<std::string>()[0]))
                     .c_str());
        RecordingUser ui;
        StrRef name("two"), path("//depot/main/...");
        EXPECT_EQ(h.LoadRemote(&port, &name, &ui, &e), 0);
        EXPECT_TRUE(e.CheckId(MsgClient::CloneCantFetch));
        EXPECT_NE(Text(e).find("Remote server '" + remote.Address() + "' not configured"),
                  std::string::npos);
        Error again;
        // The same object is used again on purpose: a refused load does not count as a prepared
        // remote, so the answer is CloneCantFetch and not RemoteAlreadySet.
        EXPECT_EQ(h.MakeRemote(&port, &path, &ui, &again), 0);
        EXPECT_TRUE(again.CheckId(MsgClient::CloneCantFetch));
        EXPECT_EQ(h.allowFetch, 0);
    }
}

// A remote that wants a login is recognised by the text of its prompt. The third prompt is the
// second cut one letter short, and must no longer be taken for a login request.
TEST_F(CloneTest, ARemoteAskingForALoginFailsTheLoginCheck)
{
    struct Case
    {
        const char *prompt;
        bool counted;
    } cases[] = {{"Your session has expired, please login again.", true},
                 {"Zorvane password (bob): ", true},
                 {"Zorvane passwor", false},
                 {"Access denied.", false}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prompt);
        CloneSource remote(
            nlohmann::json{{"remotes", Remotes}, {"logged_in", false}, {"login_prompt", c.prompt}});
        StrRef port(remote.Address().c_str());
        // Both ways of preparing make the login check, so each prompt is tried with LoadRemote and
        // with MakeRemote, in a folder of its own.
        for (bool byPath : {false, true}) {
            Error e;
            ServerHelper h(&e);
            Start(h, ("login" + std::to_string(n++)).c_str());
            RecordingUser ui;
            StrRef name("two"), path("//depot/main/...");
            int r =
                byPath ? h.MakeRemote(&port, &path, &ui, &e) : h.LoadRemote(&port, &name, &ui, &e);
            std::string shown = ui.Joined();
            if (c.counted) {
                EXPECT_EQ(r, 0);
                // The Error replaces the prompt and tells the user which command to run, with the
                // user name and the port filled in.
                EXPECT_EQ(Text(e), "'bob' is not currently logged in to '" + remote.Address() +
                                       "'\nrun 'zv -u bob -p " + remote.Address() +
                                       " login' to authenticate");
                EXPECT_EQ(shown.find(c.prompt), std::string::npos) << "the prompt is not shown";
            } else {
                // A prompt that isn't recognised must reach the user as it came, or the reason for
                // the failure would be lost.
                EXPECT_FALSE(e.CheckId(MsgClient::CloneNeedLogin1));
                EXPECT_NE(shown.find(c.prompt), std::string::npos) << shown;
            }
        }
    }
}

TEST_F(CloneTest, InitCreatesOneStreamPerLeftHandStream)
{
    CloneSource remote(nlohmann::json{{"remotes", Remotes}});
    StrRef port(remote.Address().c_str());
    Error e;
    ServerHelper h(&e);
    RecordingUser ui;
    // A failed ASSERT inside StartLoaded returns from that function only; this wrapper ends the
    // test as well, so InitLocalServer never runs on a half-prepared helper.
    ASSERT_NO_FATAL_FAILURE(StartLoaded(h, "streams", port, "two", ui));
    // Nothing here sets these two: they were taken from the remote during the load, and
    // InitLocalServer refuses to run without them.
    EXPECT_EQ(std::string(h.caseFlag.Text()), "-C0");
    EXPECT_EQ(h.unicode, 0);
    EXPECT_EQ(h.InitLocalServer(&ui, &e), 0) << Text(e) << ui.Joined();
    // Both map lines belong to //depot/main, so one switch carries both, each path with its own
    // "-s" and cut down to the part below the stream.
    EXPECT_EQ(Logged("switch"), (std::vector<std::vector<std::string>>{
                                    {"-i", "-s", "a/...", "-s", "b/...", "//depot/main"}}));
}

// A remote spec mapping `first` lines into //depot/main and `second` into //depot/dev.
json StreamSpec(int first, int second)
{
    json spec = {{"RemoteID", "big"}};
    // Runs on across both streams so that the DepotMap numbers have no gap: StreamSpec(1, 499)
    // gives DepotMap0 to main and DepotMap1 to DepotMap499 to dev.
    int n = 0;
    for (const auto &[stream, lines] : {std::pair{"main", first}, std::pair{"dev", second}})
        for (int i = 0; i < lines; ++i, ++n)
            spec["DepotMap" + std::to_string(n)] = std::string("//depot/") + stream + "/d" +
                                                   std::to_string(i) + "/... //r/" + stream +
                                                   std::to_string(i) + "/...";
    return spec;
}

TEST_F(CloneTest, AStreamNeedingMoreThanOneSwitchTakesIsRefusedBeforeAnythingIsMade)
{
    // One "switch" takes 1001 arguments: "-i" (or "-m" "-c"), "-s" and a path per line, the name.
    struct Case
    {
        // Each line costs two arguments. The first stream adds "-i" and its name, so 499 lines
        // make 1 + 998 + 1 = 1000 and 500 make 1002. A later stream adds "-m", "-c" and its name,
        // so 499 lines make 2 + 998 + 1 = 1001, which just fits, and 500 make 1003.
        int first, second;
        const char *refused; // the stream refused, or null
        const char *count;
    } cases[] = {
        {499, 0, nullptr, nullptr}, // 1000 arguments
        {1, 499, nullptr, nullptr}, // 1001 for the second stream
        {500, 0, "//depot/main", "1002"},
        {1, 500, "//depot/dev", "1003"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
        // The counts and the empty log below must speak for this case alone, so the lines of the
        // one before are dropped.
        unlink(logPath.c_str());
        CloneSource remote(nlohmann::json{{"remotes", {{"big", StreamSpec(c.first, c.second)}}}});
        StrRef port(remote.Address().c_str());
        std::string dir = "big" + std::to_string(n++);
        Error e;
        ServerHelper h(&e);
        RecordingUser ui;
        ASSERT_NO_FATAL_FAILURE(StartLoaded(h, dir, port, "big", ui));
        int r = h.InitLocalServer(&ui, &e);
        auto switches = Logged("switch");
        if (!c.refused) {
            EXPECT_EQ(r, 0) << Text(e);
            ASSERT_EQ(switches.size(), c.second ? 2u : 1u);
            // The last switch belongs to the last stream, dev when there is one, and its length is
            // the count worked out in the table.
            EXPECT_EQ(switches.back().size(), c.second ? 1001u : 1000u);
            continue;
        }
        // The refusal also returns 0, so the Error text is what tells it from a success.
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Text(e), std::string("Stream '") + c.refused +
                               "' cannot be created: its map lines need " + c.count +
                               " switch arguments, more than the 1001 one command takes.");
        EXPECT_TRUE(Logged("").empty()) << "the server program never ran";
        // With 1 + 500 lines the first stream would fit, yet nothing is written for it either: all
        // streams are counted before the first step is taken.
        EXPECT_FALSE(Exists(work + "/" + dir + "/.zvconfig"));
    }
}

// The remote spec is stored in the new server whether or not the fetch brings something; LastPush
// is added only when it does.
TEST_F(CloneTest, FirstFetchStoresTheSpecAndRecordsHowFarItWent)
{
    CloneSource remote(nlohmann::json{{"remotes", Remotes}});
    StrRef port(remote.Address().c_str());
    struct Case
    {
        const char *fetch; // ZVD_FETCH, or null
        int depth, noArchive;
        int result;
        // A depth of 5 becomes "-m 5" and noArchive becomes "-A"; zeros leave both out, so the
        // first case expects one fetch without arguments.
        std::vector<std::string> fetchArgs;
        const char *lastPush;
    } cases[] = {
        {nullptr, 0, 0, 0, {}, "0"},
        {"3:7", 5, 1, 1, {"-m", "5", "-A"}, "3"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        unlink(logPath.c_str());
        if (c.fetch)
            setenv("ZVD_FETCH", c.fetch, 1);
        std::string dir = "fetch" + std::to_string(n++);
        Error e;
        ServerHelper h(&e);
        RecordingUser ui;
        ASSERT_NO_FATAL_FAILURE(StartLoaded(h, dir, port, "two", ui));
        ASSERT_EQ(h.InitLocalServer(&ui, &e), 0) << Text(e);
        // A fetch that brings nothing returns 0 with the Error still clear, so 0 alone is not a
        // failure here.
        EXPECT_EQ(h.FirstFetch(c.depth, c.noArchive, nullptr, &ui, &e), c.result) << Text(e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(Logged("fetch"), (std::vector<std::vector<std::string>>{c.fetchArgs}));
        EXPECT_NE(ui.Joined().find("msg:Cloning from '" + remote.Address() + "'..."),
                  std::string::npos);
        if (c.fetch) {
            EXPECT_NE(ui.Joined().find("msg:3 change(s) containing a total of 7 file revision(s) "
                                       "were successfully fetched."),
                      std::string::npos)
                << ui.Joined();
        }
        // One remote command is enough when nothing was fetched; a fetch with changes takes two
        // more, and LastPush is then in the stored spec.
        EXPECT_EQ(Logged("remote").size(), c.result ? 3u : 1u);

        json state = json::parse(ReadFile(work + "/" + dir + "/.zvroot/state.json"));
        json origin = state["remotes"]["origin"];
        // The state file keeps a spec as a list of pairs, a field name and a list of values.
        // Turning it into a map lets the checks below ask by name without relying on the order of
        // the fields.
        std::map<std::string, std::vector<std::string>> fields;
        for (const json &f : origin)
            fields[f[0].get<std::string>()] = f[1].get<std::vector<std::string>>();
        EXPECT_EQ(fields["Address"], std::vector<std::string>{remote.Address()});
        EXPECT_EQ(fields["Owner"], std::vector<std::string>{"bob"}) << "the description's "
                                                                       "second line stays in it";
        EXPECT_EQ(fields["Options"], std::vector<std::string>{"unlocked"});
        EXPECT_EQ(fields["DepotMap"], (std::vector<std::string>{"//depot/main/a/... //r/a/...",
                                                                "//depot/main/b/... //r/b/..."}));
        EXPECT_EQ(fields["ArchiveLimits"], std::vector<std::string>{"//depot/main/a/... 5"});
        if (c.result) {
            // Of "3:7", the first number is the count of changes and the second that of file
            // revisions; LastPush takes the 3.
            EXPECT_EQ(fields["LastPush"], std::vector<std::string>{c.lastPush});
        } else {
            EXPECT_EQ(fields.count("LastPush"), 0u);
        }
        // Cleared so that a later fetch in this process does not inherit the setting.
        unsetenv("ZVD_FETCH");
    }
}

// Without LoadRemote or MakeRemote there is no spec to store. The result is 0 as for an empty
// fetch, but here the Error is set.
TEST_F(CloneTest, FirstFetchNeedsAPreparedRemote)
{
    Error e;
    ServerHelper h(&e);
    Start(h, "noremote");
    RecordingUser ui;
    EXPECT_EQ(h.FirstFetch(0, 0, nullptr, &ui, &e), 0);
    EXPECT_TRUE(e.CheckId(MsgClient::NoRemoteToSet));
}

TEST(ServerHelperPaths, WidthAndCharacterChecks)
{
    struct Wide
    {
        const char *path;
        // The path must start with "//", have no empty part, and go on past the first depth parts:
        // at depth 2, //depot/main/x passes while //depot/main and //depot/main/ are too wide.
        // With exact set, the path must have just depth parts, so those answers swap. Depth 0 lets
        // //depot/main/x through.
        int depth, exact, want;
    } wides[] = {
        {"depot/main", 2, 0, 1},      {"///depot", 2, 0, 1},     {"//depot/main/x", 0, 0, 0},
        {"//depot/main/x", 2, 0, 0},  {"//depot/main", 2, 0, 1}, {"//depot/main/", 2, 0, 1},
        {"//depot//main/x", 2, 0, 1}, {"//depot/main", 2, 1, 0}, {"//depot/main/x", 2, 1, 1},
        {"//depot/a/b/c", 3, 0, 0},   {"//depot/a/b", 3, 0, 1},
    };
    for (const Wide &w : wides) {
        SCOPED_TRACE(w.path);
        EXPECT_EQ(ServerHelper::TooWide(w.path, w.depth, w.exact), w.want);
    }
    struct Chars
    {
        const char *text;
        // The answer is 1 for a special character such as "@" or "#", 2 for "...", and 0 for
        // neither. Whichever comes first decides: "//d/.../#" gives 2 and "//d/#/..." gives 1. Two
        // dots are not a wildcard.
        int want;
    } chars[] = {{"//depot/main", 0}, {"//d/a@1", 1},   {"//d/...", 2},
                 {"//d/.../#", 2},    {"//d/#/...", 1}, {"//d/..", 0}};
    for (const Chars &c : chars) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ServerHelper::InvalidChars(c.text, static_cast<int>(std::strlen(c.text))),
                  c.want);
    }
}

} // namespace
