// The script runtime's extension loader: the hooks' answers folded into one action and count,
// loading (once per loader, failures kept, a failed attempt made again), and end to end against
// the stand-in server: preCommand replacing or rejecting a command, postCommand after it, a
// reconnect that loads nothing twice, the send hooks answering each action, and an extension
// file a server tries to sync into the workspace.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "dmec/clientscriptloader.h"
#include "dmec/extfixture_helper.h"
#include "rpc/testserver_helper.h"
#include "support/chunkmap.h"
#include "support/error.h"
#include "sys/enviro.h"

namespace {

using zvtest::ExtDir;
using zvtest::RecordingUser;
using Names = std::vector<std::string>;

std::string Text(const Error &e)
{
    return RecordingUser::Text(&e);
}

// A missing file reads as empty, so a load counter that was not written compares as "" and not as
// an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes x1.53.lua, x2.53.lua, ... and loads them into a loader of an unconnected client.
struct Loaded
{
    explicit Loaded(const std::vector<std::string> &scripts, bool debugHooks = false)
    {
        for (size_t i = 0; i < scripts.size(); ++i)
            paths.push_back(dir.Write("x" + std::to_string(i + 1) + ".53.lua", scripts[i]));
        if (debugHooks)
            client.EnableDebugHooks();
        // The pattern is the start of a path: "/x" finds x1.53.lua, x2.53.lua and so on, in the
        // order of the scripts.
        loader.SetSearchPattern((dir.dir + "/x").c_str());
        // The error is kept, not checked, since some tests load a broken script on purpose.
        loader.LoadScripts(false, &e);
    }
    ExtDir dir;
    Names paths;
    Client client;
    // Takes the client's address, so it must stay declared after client: it is then built later
    // and destroyed earlier.
    ClientScriptLoader loader{&client, false};
    Error e;
};

TEST(ClientScriptLoader, HookAnswersFoldIntoOneActionAndACount)
{
    const std::string pass = "function preCommand() return 2 end\n";
    // The count is how many extensions answered, up to the one that ended the walk: pass, reject,
    // pass stops at the second and gives 2, and a replace in first place gives 1. An extension
    // without the hook does not count, so a lone script asked for another hook gives PASS and 0.
    struct Case
    {
        const char *name;
        std::vector<std::string> scripts;
        const char *hook;
        bool post, debugHooks;
        int action;
        unsigned count;
        std::string error; // the formatted Error, %1... the scripts' paths; "" none
    };
    // 2 passes on to the next extension, while 1, 3 and other whole numbers end the walk, even -4.
    // A missing value and a float are reported alike, as no return. A string "2" is not converted
    // but refused by its type. REPLACE from a hook that runs after the command is a coding error,
    // as nothing is left to replace.
    const std::vector<Case> cases = {
        {"none loaded", {}, "preCommand", false, false, CSA_PASS, 0, ""},
        {"none defines it", {pass}, "postCommand", true, false, CSA_PASS, 0, ""},
        {"all pass", {pass, pass}, "preCommand", false, false, CSA_PASS, 2, ""},
        {"the Action table's PASS",
         {"function preCommand() return Vireon.Core.Client.Action.PASS end"},
         "preCommand",
         false,
         false,
         CSA_PASS,
         1,
         ""},
        {"the second of three rejects",
         {pass, "function preCommand() return 1 end", pass},
         "preCommand",
         false,
         false,
         CSA_FAIL,
         2,
         "Command rejected in 'preCommand' by client Extension (%2)."},
        {"replace before",
         {"function preCommand() return 3 end", pass},
         "preCommand",
         false,
         false,
         CSA_REPLACE,
         1,
         ""},
        {"replace after",
         {"function postCommand() return 3 end"},
         "postCommand",
         true,
         false,
         CSA_FAIL,
         1,
         "Extension '%1:0' has a coding error:  Client Extension can't return REPLACE for the "
         "postCommand hook"},
        {"5, debug hooks off",
         {"function preCommand() return 5 end"},
         "preCommand",
         false,
         false,
         CSA_UNKNOWN,
         1,
         ""},
        {"5, debug hooks on",
         {"function preCommand() return 5 end"},
         "preCommand",
         false,
         true,
         CSA_ABORT,
         1,
         ""},
        {"0 and negative values are returned",
         {"function preCommand() return -4 end", pass},
         "preCommand",
         false,
         false,
         -4,
         1,
         ""},
        {"no value",
         {"function preCommand() end"},
         "preCommand",
         false,
         false,
         CSA_FAIL,
         1,
         "Client Extension (%1) failed:  no return from callback"},
        {"a float",
         {"function preCommand() return 2.5 end"},
         "preCommand",
         false,
         false,
         CSA_FAIL,
         1,
         "Client Extension (%1) failed:  no return from callback"},
        {"the string 2",
         {"function preCommand() return '2' end"},
         "preCommand",
         false,
         false,
         CSA_FAIL,
         1,
         "Extension '%1:0' has a coding error:  Callback returned bad data: cb: 'preCommand', "
         "err: expected an integer, got a string"},
        {"true",
         {"function preCommand() return true end"},
         "preCommand",
         false,
         false,
         CSA_FAIL,
         1,
         "Extension '%1:0' has a coding error:  Callback returned bad data: cb: 'preCommand', "
         "err: expected an integer, got a boolean"},
        {"a table",
         {"function preCommand() return {a = 'b'} end"},
         "preCommand",
         false,
         false,
         CSA_FAIL,
         1,
         "Extension '%1:0' has a coding error:  Callback returned bad data: cb: 'preCommand', "
         "err: expected an integer, got a table"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new client and loader for each case, since a loader that has loaded once does not load
        // again.
        Loaded l(c.scripts, c.debugHooks);
        ASSERT_FALSE(l.e.Test()) << Text(l.e);
        Error e;
        long long result = l.loader.Run(c.hook, "files", nullptr, c.post, &e);
        // The low 32 bits hold the action, and the cast to int brings back its sign: -4 is stored
        // as 0xFFFFFFFC.
        EXPECT_EQ(static_cast<int>(result & 0xFFFFFFFF), c.action);
        // The high half holds the count. Shifting the unsigned value keeps a negative number from
        // filling it with ones.
        EXPECT_EQ(static_cast<unsigned>(static_cast<unsigned long long>(result) >> 32), c.count);
        EXPECT_EQ(Text(e), zvtest::WithPaths(c.error, l.paths));
    }
}

TEST(ClientScriptLoader, AScriptErrorInAHookIsAFailureNamingTheExtension)
{
    Loaded l({"function preCommand() error('boom') end"});
    Error e;
    // The cast drops the count in the high half, which is of no interest here.
    EXPECT_EQ(static_cast<int>(l.loader.Run("preCommand", "files", nullptr, false, &e)), CSA_FAIL);
    std::string text = Text(e);
    // Only fragments are compared, because the text between them is made by Lua and not fixed by
    // this test.
    EXPECT_NE(text.find("Lua runtime error:  "), std::string::npos) << text;
    EXPECT_NE(text.find("Client Extension (" + l.paths[0] + ") failed:  "), std::string::npos);
    EXPECT_NE(text.find("boom"), std::string::npos);
}

TEST(ClientScriptLoader, ARejectionStopsLaterExtensions)
{
    // A folder of its own, so the marker cannot be mistaken for a script by the search pattern.
    ExtDir marks;
    std::string marker = marks.dir + "/called";
    // The second script would leave a file behind if it were called, which shows more than the
    // returned count can.
    Loaded l({"function preCommand() return 1 end",
              "function preCommand() io.open('" + marker + "', 'w'):close() return 2 end"});
    Error e;
    l.loader.Run("preCommand", "files", nullptr, false, &e);
    struct stat st;
    // stat has to fail: the file exists only if the second hook ran.
    EXPECT_NE(stat(marker.c_str(), &st), 0);
}

TEST(ClientScriptLoader, LoadsOnceKeepsWhatLoadedBeforeAFailureAndRetriesAFailedAttempt)
{
    ExtDir marks;
    std::string count = marks.dir + "/loads";
    // This is top-level code, so it runs once for each load and the length of the file counts the
    // loads.
    std::string counting = "io.open('" + count + "', 'a'):write('x'):close()\n";
    // The broken script stands in the middle, so one good script comes before the failure and one
    // after it.
    Loaded l({counting, "this is not Lua", counting});
    EXPECT_NE(Text(l.e).find("Lua runtime error:  "), std::string::npos) << Text(l.e);
    EXPECT_EQ(l.loader.ExtensionCount(), 1); // the one before the failure
    // A single x shows that loading stopped at the failure and did not go on to the third script.
    EXPECT_EQ(ReadFile(count), "x");

    // Writes over the broken script under the same name; the next call then has three scripts that
    // load.
    l.dir.Write("x2.53.lua", "function preCommand() return 2 end");
    Error e;
    l.loader.LoadScripts(false, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(l.loader.ExtensionCount(), 3);
    // One x is from the first attempt and two from the second, by scripts 1 and 3; the new script
    // 2 writes none. The first script was thus run again and not kept from the failed attempt.
    EXPECT_EQ(ReadFile(count), "xxx"); // all afresh
    // After a full success a further call changes nothing: the same three extensions and no new x.
    l.loader.LoadScripts(false, &e);
    EXPECT_EQ(l.loader.ExtensionCount(), 3);
    EXPECT_EQ(ReadFile(count), "xxx");
}

TEST(ClientScriptLoader, OsExitInTopLevelCodeStopsItThereAndTheExtensionStaysLoaded)
{
    // preCommand is defined before the exit and postCommand after it, so only the first exists
    // once loading has stopped there. The test program itself must not end.
    Loaded l({"function preCommand() return 3 end\nos.exit(0)\n"
              "function postCommand() return 1 end\n"});
    EXPECT_FALSE(l.e.Test()) << Text(l.e);
    EXPECT_EQ(l.loader.ExtensionCount(), 1);
    Error e;
    // Action 3 is REPLACE, given by one extension.
    EXPECT_EQ(l.loader.Run("preCommand", "x", nullptr, false, &e), ClientScript::Pack(3, 1));
    // The whole packed value equals CSA_PASS only if the count in the high half is 0, so no
    // extension was asked.
    EXPECT_EQ(l.loader.Run("postCommand", "x", nullptr, true, &e), CSA_PASS);
}

// One connection to the stand-in server with extensions enabled and found through ZVEXTENSIONS.
struct Session
{
    // The pattern goes into env before the client is built from it, which is why client is a
    // pointer filled in here and not a plain member.
    Session(const std::string &scenario, const std::string &pattern) : server(scenario)
    {
        env.Update("ZVEXTENSIONS", pattern.c_str());
        client = std::make_unique<Client>(&env);
        client->SetPort(server.Address().c_str());
        client->SetCharset("none");
        Error e;
        client->EnableExtensions(&e);
    }
    std::vector<std::string> Run(const char *cmd)
    {
        // A new recorder for each command, so the returned calls belong to that command alone.
        RecordingUser ui;
        client->Run(cmd, &ui);
        return ui.calls;
    }
    // Names of the commands that reached the server on one connection, counted from 1, in order.
    // Other messages of the protocol are left out by the "user-" prefix.
    Names Commands(int connection = 1)
    {
        Names out;
        for (auto &m : server.Messages(connection))
            if (m.func.rfind("user-", 0) == 0)
                out.push_back(m.func);
        return out;
    }
    // Declared first and so destroyed last: the client, which holds env's address and a connection
    // to the server, goes before both.
    zvtest::TestServer server;
    Enviro env;
    std::unique_ptr<Client> client;
};

// The server answers the files command with a single line, "out", so a test can tell from it
// whether the command was really carried out.
const char *filesScenario =
    R"({"commands": {"user-files": [{"send": "client-OutputInfo", "vars": {"data": "out"}}]}})";

TEST(ClientScriptLoader, PreCommandReplacesOrRejectsACommandAndPostCommandFollowsIt)
{
    // calls is what the user must see, in order; sent tells whether the command itself must reach
    // the server.
    struct Case
    {
        const char *name;
        std::string script;
        Names calls; // %1 the script
        bool sent;
    };
    // The message names the command it follows, "after files", so its absence shows that the hook
    // was not run.
    const std::string post =
        "function postCommand()\n"
        "  Vireon.Core.Client.ClientMsg('after ' .. Vireon.Core.Client.GetVar('func'))\n"
        "  return Vireon.Core.Client.Action.PASS\nend\n";
    // The first two scripts also carry the post hook, yet its message is not expected: a command
    // replaced or rejected beforehand has no postCommand. A rejection afterwards cannot undo the
    // command, so "out" still comes first and the error follows.
    const std::vector<Case> cases = {
        {"replace",
         "function preCommand() return Vireon.Core.Client.Action.REPLACE end\n" + post,
         {},
         false},
        {"reject",
         "function preCommand() return Vireon.Core.Client.Action.FAIL end\n" + post,
         {"Message:error:Command rejected in 'preCommand' by client Extension (%1)."},
         false},
        {"pass, then post",
         "function preCommand() return 2 end\n" + post,
         {"Info:out", "Message:info:Client Extension message (%1): after files"},
         true},
        {"post rejects",
         "function postCommand() return 1 end\n",
         {"Info:out", "Message:error:Command rejected in 'postCommand' by client Extension (%1)."},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExtDir d;
        std::string path = d.Write("ext.53.lua", c.script);
        Session s(filesScenario, d.dir + "/ext");
        Error e;
        s.client->Init(&e);
        ASSERT_FALSE(e.Test()) << Text(e);
        Names want;
        for (auto &call : c.calls)
            want.push_back(zvtest::WithPaths(call, {path}));
        EXPECT_EQ(s.Run("files"), want);
        s.client->Final(&e);
        // The server must have finished the connection before its record of messages is read, or
        // the last ones could be absent.
        ASSERT_TRUE(s.server.WaitEnded());
        // user-discover arrives on each connection, even when the extension stops the command, so
        // only user-files tells whether that was sent.
        EXPECT_EQ(s.Commands(),
                  c.sent ? (Names{"user-discover", "user-files"}) : (Names{"user-discover"}));
    }
}

TEST(ClientScriptLoader, AReconnectDoesNotLoadTheExtensionsAgain)
{
    // The counter lies outside the script folder, so the search for extensions does not come
    // across it.
    ExtDir d, marks;
    std::string count = marks.dir + "/loads";
    d.Write("ext.53.lua",
            "io.open('" + count +
                "', 'a'):write('x'):close()\n"
                "function preCommand() Vireon.Core.Client.ClientMsg('pre') return 2 end");
    Session s(filesScenario, d.dir + "/ext");
    // The same client connects twice; what it loaded the first time must last through Final and
    // the second Init.
    for (int round = 0; round < 2; ++round) {
        Error e;
        s.client->Init(&e);
        ASSERT_FALSE(e.Test()) << Text(e);
        auto calls = s.Run("files");
        // The hook's message and the server's "out". The message in the second round shows that
        // the extension still works, not just that it was not loaded again.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NE(calls[0].find("): pre"), std::string::npos) << calls[0];
        s.client->Final(&e);
    }
    // One x for two connections: the top-level code ran once.
    EXPECT_EQ(ReadFile(count), "x");
    ASSERT_TRUE(s.server.WaitEnded(2));
    // The second connection carried the command to the server just like the first.
    EXPECT_EQ(s.Commands(2), (Names{"user-discover", "user-files"}));
}

TEST(ClientScriptLoader, AnExtensionThatCannotLoadFailsTheConnection)
{
    ExtDir d;
    // The error is raised by top-level code, so it happens on loading, before a hook could be
    // asked.
    d.Write("ext.53.lua", "error('not today')");
    Session s(filesScenario, d.dir + "/ext");
    Error e;
    // Loading takes place while connecting, so Init is where the script's own text must turn up.
    s.client->Init(&e);
    EXPECT_NE(Text(e).find("not today"), std::string::npos) << Text(e);
}

// The send hooks with an extension answering each action: the whole-file loop goes on whatever
// it hears (a rejection is reported), EARLY_RETURN before the chunk map sends the file whole,
// and EARLY_RETURN in the chunk loop ends the send (declined). With debug hooks off none runs.
TEST(ClientScriptLoader, SendDebugHooksThroughAnExtension)
{
    using zvtest::Vars;
    const Vars chunkVars = {{"chunkWrite", "dm-ChunkWrite"},
                            {"chunkMapWrite", "dm-ChunkMapWrite"},
                            {"depotFile", "//depot/f"},
                            {"depotRev", "3"},
                            {"depotChange", "7"},
                            {"lbrChange", "7"},
                            {"chunkToken", "tok"},
                            {"index", "0"},
                            {"type", "1"}};
    // outcome is only the start of the server's verdict; map and chunks say which messages must be
    // among the replies, which tells how far the chunked send went.
    struct Case
    {
        const char *name;
        const char *hook;
        int action;
        bool debugHooks;
        const char *outcome; // the server's verdict
        bool map;            // a chunk map was sent
        bool chunks;         // chunks were sent
        Names errors;        // %1 the script
    };
    // The six-byte file gives two errors, so the loop hook is asked twice, and the file still
    // arrives. ABORT before the chunks does not stop them either. The rows with hooks off repeat
    // an action that has an effect with hooks on, so a difference comes from the switch alone.
    const std::vector<Case> cases = {
        {"whole loop rejects, block by block",
         "ClientSendFileWholeLoop",
         CSA_FAIL,
         true,
         "received",
         false,
         false,
         {"Command rejected in 'ClientSendFileWholeLoop' by client Extension (%1).",
          "Command rejected in 'ClientSendFileWholeLoop' by client Extension (%1)."}},
        {"whole loop, hooks off",
         "ClientSendFileWholeLoop",
         CSA_FAIL,
         false,
         "received",
         false,
         false,
         {}},
        {"before the chunk map, early return",
         "ClientSendFileChunkMapBegin",
         CSA_EARLY_RETURN,
         true,
         "received",
         false,
         false,
         {}},
        {"before the chunk map, pass",
         "ClientSendFileChunkMapBegin",
         CSA_PASS,
         true,
         "received",
         true,
         true,
         {}},
        {"before the chunks, abort",
         "ClientSendFileChunkedBegin",
         CSA_ABORT,
         true,
         "received",
         true,
         true,
         {}},
        {"chunk loop, early return",
         "ClientSendFileChunkedLoop",
         CSA_EARLY_RETURN,
         true,
         "declined",
         true,
         false,
         {}},
        {"chunk loop, early return, hooks off",
         "ClientSendFileChunkedLoop",
         CSA_EARLY_RETURN,
         false,
         "received",
         true,
         true,
         {}},
    };
    const size_t mib = 1024 * 1024;
    std::string base(2 * mib, '\0');
    // A fixed start value gives the same bytes in each run. The top byte is taken because the low
    // bits of such a generator repeat after short cycles, and the unsigned product wraps by
    // definition.
    unsigned x = 7;
    for (auto &ch : base)
        ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    std::string content = base;
    // Changes 4096 bytes from 1 MiB on and leaves the length alone. XOR with a value other than 0
    // alters each of them, so the two files differ in one small stretch and share the rest.
    for (size_t i = mib; i < mib + 4096; ++i)
        content[i] = static_cast<char>(content[i] ^ 0x5A);
    // A whole-file send for the loop hook, a chunked one for the others.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool whole = std::string(c.hook) == "ClientSendFileWholeLoop";
        zvtest::Workspace ws;
        ws.Write("f", whole ? std::string("hello\n") : content);
        ExtDir d;
        // The assert makes the script fail unless it is called during a file send; that failure
        // would appear among the errors compared below.
        std::string path = d.Write(
            "ext.53.lua", std::string("function ") + c.hook + "()\n" +
                              "  assert(Vireon.Core.Client.GetVar('func'):find('clientSendFile'))\n"
                              "  return " +
                              std::to_string(c.action) + "\nend\n");
        std::string out = ws.parent + "/rebuilt", baseFile = ws.parent + "/base";
        // The unnamed stream closes at the end of this statement, so the file is complete when the
        // map is made from it.
        std::ofstream(baseFile, std::ios::binary) << base;
        Error me;
        ChunkMap serverMap;
        // Describes the older content the server has. The map is stored beside that file and both
        // paths go into the step below.
        serverMap.Create(StrRef(baseFile.c_str()), &me);
        serverMap.Write(StrRef((baseFile + ".map").c_str()), &me);
        ASSERT_FALSE(me.Test());
        nlohmann::json vars = nlohmann::json::array();
        // A whole-file send gets no variables. The condition yields a temporary copy, which the
        // loop keeps alive until it ends.
        for (const auto &[n, v] : whole ? Vars{} : chunkVars)
            vars.push_back({n, v});
        nlohmann::json step = {{"receive", {{"path", ws.Path("f")}, {"vars", vars}, {"out", out}}}};
        if (!whole) {
            // The server needs both to rebuild the file: the older content and the map of its
            // chunks.
            step["receive"]["map"] = baseFile + ".map";
            step["receive"]["base"] = baseFile;
        }
        // Handed to the client in the callback and not deleted by the test; the pointer is kept to
        // ask for the count while the session lives.
        ClientScriptLoader *loader = nullptr;
        zvtest::Session s({{"user-send", {step}}}, {{"server2", "50"}},
                          [&](Enviro &env, Client &client) {
                              env.Update("ZVCLIENTPATH", ws.root.c_str());
                              loader = new ClientScriptLoader(&client, false);
                              loader->SetSearchPattern((d.dir + "/ext").c_str());
                              Error se;
                              client.SetExtension(loader, &se, false);
                              if (c.debugHooks)
                                  client.EnableDebugHooks();
                          });
        auto &user = s.Run("send");
        auto r = s.Replies()["send"];
        // The extension is loaded with debug hooks off as well, so in those cases it is the hook
        // that stays silent and not the loading that failed.
        EXPECT_EQ(loader->ExtensionCount(), 1);
        Names errors;
        for (auto &err : c.errors)
            errors.push_back(zvtest::WithPaths(err, {path}));
        EXPECT_EQ(user.errors, errors);
        ASSERT_EQ(user.infos.size(), 1u);
        // A match at position 0 means the message begins with the verdict; what follows it is not
        // compared.
        EXPECT_EQ(user.infos[0].rfind(c.outcome, 0), 0u) << user.infos[0];
        bool map = false, chunks = false;
        for (auto &m : r) {
            map = map || m.func == "dm-ChunkMapWrite";
            chunks = chunks || m.func == "dm-ChunkWrite";
        }
        EXPECT_EQ(map, c.map);
        EXPECT_EQ(chunks, c.chunks);
        // A declined send has no finished file on the server's side to compare.
        if (std::string(c.outcome) == "received") {
            // A plain truth check, because EXPECT_EQ would print up to 2 MiB of binary text on a
            // mismatch.
            EXPECT_TRUE(ReadFile(out) == (whole ? std::string("hello\n") : content));
        }
    }
}

// A server cannot place an extension: the depot's hook.53.lua is refused with the protected-file
// message while the rest syncs, and the next command run from inside the workspace runs only the
// hook the user put there.
TEST(ClientScriptLoader, AServerCannotPlaceAnExtensionInTheWorkspace)
{
    std::string depot = zvtest::MakeTempDir("depot");
    // One script in two copies that differ only in the name they report, so the output tells whose
    // hook ran.
    const std::string hook = "function preCommand()\n"
                             "  Vireon.Core.Client.ClientMsg('%1 hook, ' .. "
                             "Vireon.Core.Client.GetVar('func'))\n"
                             "  return Vireon.Core.Client.Action.PASS\nend\n";
    std::ofstream(depot + "/hook.53.lua") << zvtest::WithPaths(hook, {"server"});
    std::ofstream(depot + "/notes.txt") << "notes\n";
    ExtDir ws;
    // The name starts with "hook" like the depot's file, so the pattern would find both if the
    // server's copy were ever written.
    std::string mine = ws.Write("hook-mine.53.lua", zvtest::WithPaths(hook, {"user"}));
    zvtest::TestServer server("{}", {"--depot", depot});

    // Each command gets a new client, because one that has loaded its extensions would not look
    // again and so would miss a file that the sync had brought.
    auto run = [&](const char *cmd) {
        Enviro env;
        // A relative pattern, looked up from the directory set with SetCwd below, which is the
        // workspace the server writes into.
        env.Update("ZVEXTENSIONS", "hook");
        Client client(&env);
        client.SetPort(server.Address().c_str());
        client.SetCharset("none");
        client.SetCwd(ws.dir.c_str());
        // One error object goes through enabling and connecting, so the check after Init covers
        // both.
        Error e;
        client.EnableExtensions(&e);
        client.Init(&e);
        EXPECT_FALSE(e.Test()) << Text(e);
        RecordingUser ui;
        client.Run(cmd, &ui);
        client.Final(&e);
        std::string all;
        for (const std::string &call : ui.calls)
            all += call + "\n";
        return all;
    };
    std::string sync = run("sync");
    EXPECT_NE(sync.find("File " + ws.dir + "/hook.53.lua is protected"), std::string::npos) << sync;
    EXPECT_NE(sync.find("//depot/notes.txt#1 - added as "), std::string::npos) << sync;
    // The message alone would not prove it; the file must also be absent from the disk.
    EXPECT_FALSE(std::filesystem::exists(ws.dir + "/hook.53.lua"));
    EXPECT_EQ(ReadFile(ws.dir + "/notes.txt"), "notes\n");

    // Runs after the sync, when the depot's hook would be in the workspace had it been accepted.
    std::string files = run("files");
    EXPECT_NE(files.find("user hook, files"), std::string::npos) << files;
    EXPECT_EQ(files.find("server hook"), std::string::npos) << files;
    // The hook must not have run during the sync itself either.
    EXPECT_EQ(sync.find("server hook"), std::string::npos) << sync;
}

} // namespace
