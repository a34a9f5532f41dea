// The client bindings of an extension: Vireon.Core.Client's Action table, ClientMsg, ClientError
// and ClientPrompt reaching the running command's user (and refused with none running), GetVar
// for every name, the argument checks, and single sign-on through an extension's loginSSO, on
// its own and end to end against the stand-in server.
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "common/hermetic.h"
#include "dmec/clientscriptloader.h"
#include "dmec/extensionclient.h"
#include "dmec/extfixture_helper.h"
#include "rpc/testserver_helper.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "sys/enviro.h"

namespace {

using zvtest::ExtDir;
using zvtest::RecordingUser;
using Names = std::vector<std::string>;

// Passes the address on, so failure output and the searched texts take the same plain form,
// without trailing newlines, that RecordingUser records.
std::string Text(const Error &e)
{
    return RecordingUser::Text(&e);
}

// One script "ext.53.lua" loaded for an unconnected client.
struct OneExt
{
    // The script's top level runs inside LoadScripts, so a failed load shows up in e and each test
    // has to check it. With load false the script is only written and the pattern set, which lets
    // a test configure client before calling LoadScripts itself.
    explicit OneExt(const std::string &code, bool load = true)
    {
        path = dir.Write("ext.53.lua", code);
        // The pattern leaves off the ".53.lua" ending: "<dir>/ext" finds "<dir>/ext.53.lua".
        loader.SetSearchPattern((dir.dir + "/ext").c_str());
        if (load)
            loader.LoadScripts(false, &e);
    }
    int Run(const char *hook, const char *cmd, RecordingUser *ui, Error *re)
    {
        // Only the low 32 bits of the loader's result are kept, as these hold the CSA_ value that
        // the tests compare.
        return static_cast<int>(loader.Run(hook, cmd, ui, false, re) & 0xFFFFFFFF);
    }
    ExtDir dir;
    std::string path;
    Client client;
    // Takes the address of client, so it must stay declared after it: members are destroyed in
    // reverse order, and the loader then goes first.
    ClientScriptLoader loader{&client, false};
    Error e;
};

TEST(ExtensionClient, ActionTableIsReadOnly)
{
    // The asserts run while loading, so a wrong action number would surface in x.e. The assignment
    // sits inside the hook and raises only when the hook runs.
    OneExt x("local A = Vireon.Core.Client.Action\n"
             "assert(A.FAIL == 1 and A.PASS == 2 and A.REPLACE == 3 and A.PRE_DEBUG == 4 and\n"
             "       A.ABORT == 5 and A.EARLY_RETURN == 6)\n"
             "function preCommand() Vireon.Core.Client.Action.FAIL = 9 return 2 end\n");
    ASSERT_FALSE(x.e.Test()) << Text(x.e);
    Error e;
    // The raise comes before "return 2", which would have been a pass, so CSA_FAIL shows that the
    // write was stopped.
    EXPECT_EQ(x.Run("preCommand", "x", nullptr, &e), CSA_FAIL);
    EXPECT_NE(Text(e).find("read-only"), std::string::npos) << Text(e);
}

TEST(ExtensionClient, MessagesErrorsAndPromptsGoToTheRunningCommandsUser)
{
    OneExt x("function preCommand()\n"
             "  local C = Vireon.Core.Client\n"
             "  C.ClientMsg('hello')\n"
             "  C.ClientError('bad')\n"
             "  local secret = C.ClientPrompt('Secret?', true)\n"
             "  local name = C.ClientPrompt('Name?', false)\n"
             "  C.ClientMsg(secret .. '/' .. name)\n"
             "  return C.Action.PASS\n"
             "end\n");
    ASSERT_FALSE(x.e.Test()) << Text(x.e);
    RecordingUser ui;
    // Handed out in the order of the prompts: "s3cret" for 'Secret?', then "ann" for 'Name?'. The
    // script's last message joins them to "s3cret/ann", which shows that ClientPrompt returns the
    // user's answers.
    ui.answers = {"s3cret", "ann"};
    Error e;
    EXPECT_EQ(x.Run("preCommand", "x", &ui, &e), CSA_PASS);
    EXPECT_FALSE(e.Test()) << Text(e);
    // Comparing the whole list also checks the order and that each text carries the path of the
    // script. The script's true and false arrive as the noEcho values 1 and 0.
    EXPECT_EQ(ui.calls,
              (Names{"Message:info:Client Extension message (" + x.path + "): hello",
                     "HandleError:error:Client Extension message (" + x.path + "): bad",
                     "Prompt:1:Client Extension prompt (" + x.path + "): Secret?",
                     "Prompt:0:Client Extension prompt (" + x.path + "): Name?",
                     "Message:info:Client Extension message (" + x.path + "): s3cret/ann"}));
}

TEST(ExtensionClient, WithNoCommandRunningTheUserFunctionsRaise)
{
    for (const char *call :
         {"Vireon.Core.Client.ClientMsg('x')", "Vireon.Core.Client.ClientError('x')",
          "Vireon.Core.Client.ClientPrompt('x', false)"}) {
        SCOPED_TRACE(call);
        // The call is the whole script, so it runs at load time, before any Run has supplied a
        // user.
        OneExt x(call);
        EXPECT_NE(Text(x.e).find("no command is running"), std::string::npos) << Text(x.e);
        // The raise makes the load fail, and a script that failed to load isn't counted as an
        // extension.
        EXPECT_EQ(x.loader.ExtensionCount(), 0);
    }
}

// A finaliser that runs while the extension goes finds no command either (nothing freed).
TEST(ExtensionClient, AFinaliserRunningAtTheEndFindsNoCommand)
{
    // A folder of its own, declared outside the inner block, so that the mark can be read after x
    // is gone.
    ExtDir marks;
    std::string mark = marks.dir + "/finalised";
    {
        // The global "keep" holds the table reachable until the Lua state closes, so __gc runs
        // when x is destroyed. There pcall turns the raise into false plus the error text, and
        // both are written to the mark.
        OneExt x("keep = setmetatable({}, {__gc = function()\n"
                 "  local ok, err = pcall(Vireon.Core.Client.ClientMsg, 'late')\n"
                 "  io.open('" +
                 mark +
                 "', 'w'):write(tostring(ok) .. ' ' .. err):close()\n"
                 "end})\n"
                 "function preCommand() return 2 end\n");
        ASSERT_FALSE(x.e.Test()) << Text(x.e);
        RecordingUser ui;
        Error e;
        // A command has to run first, so that the loader has had a user to forget. At the end of
        // the block ui is destroyed before x, so a pointer kept to it would be dangling when the
        // finaliser calls ClientMsg.
        EXPECT_EQ(x.Run("preCommand", "x", &ui, &e), CSA_PASS);
    }
    // Opened only after the block has ended and the finaliser has run. If it never ran, text stays
    // empty and both checks below fail.
    std::ifstream in(mark);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("false"), std::string::npos) << text;
    EXPECT_NE(text.find("no command is running"), std::string::npos) << text;
}

TEST(ExtensionClient, ArgumentsOfTheWrongTypeRaise)
{
    // Covers missing arguments and wrong types. Lua's own string functions would accept the number
    // 5 as a string and any value as a truth value; these bindings refuse both.
    for (const char *call : {"C.ClientPrompt('question alone')", "C.ClientMsg(5)",
                             "C.ClientError()", "C.GetVar()", "C.ClientPrompt('q', 'yes')"}) {
        SCOPED_TRACE(call);
        OneExt x(std::string("function preCommand() local C = Vireon.Core.Client ") + call +
                 " return 2 end");
        RecordingUser ui;
        Error e;
        EXPECT_EQ(x.Run("preCommand", "x", &ui, &e), CSA_FAIL);
        EXPECT_NE(Text(e).find("bad argument #"), std::string::npos) << Text(e);
        // The arguments are checked before the user is called: even ClientPrompt('q', 'yes'),
        // whose first argument is good, shows no prompt.
        EXPECT_EQ(ui.calls, Names{});
    }
}

TEST(ExtensionClient, TheSwitchesAreRemovedAndScriptConnectionsStartWithTheClientsSettings)
{
    Error e;
    // Built directly, without the loader, to see the binding both before and after the switches
    // are removed.
    ExtensionClient ext(1, 20191, std::make_unique<ExtensionCallerDataC>(), &e);
    ext.doStr("local api = Vireon.Core.ZVAPI.ClientApi.new()\n"
              "assert(api:EnableExtensions() == false)\n"
              "api:DisableExtensions()",
              &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    // Takes both functions out of the class table itself, so scripts run later in this state find
    // nil there.
    ext.DisableExtensionBinding();
    ext.doStr("local A = Vireon.Core.ZVAPI.ClientApi\n"
              "assert(A.EnableExtensions == nil and A.DisableExtensions == nil)",
              &e);
    EXPECT_FALSE(e.Test()) << Text(e);

    // Through the loader the switches are already gone when the script's first line runs. Loading
    // is put off because the script reads port and user at its top level, so both must be set on
    // the client before that.
    OneExt x("local api = Vireon.Core.ZVAPI.ClientApi.new()\n"
             "assert(api.EnableExtensions == nil and api.DisableExtensions == nil)\n"
             "assert(api:GetPort() == 'zv.example:1666' and api:GetUser() == 'ann')\n",
             false);
    x.client.SetPort("zv.example:1666");
    x.client.SetUser("ann");
    x.loader.LoadScripts(false, &x.e);
    EXPECT_FALSE(x.e.Test()) << Text(x.e);
    EXPECT_EQ(x.loader.ExtensionCount(), 1);
}

TEST(ExtensionClient, GetVarForEveryName)
{
    // One function serves as both hooks and sends everything as a single message joined by '|'.
    // 'Port' is in the list of unknown names to show that names are case-sensitive: it gives nil
    // where 'port' gives the address.
    OneExt x("local C = Vireon.Core.Client\n"
             "local function all()\n"
             "  local V, out = C.GetVar, {}\n"
             "  for _, n in ipairs({'sourcePath', 'client', 'cwd', 'port', 'user', 'func',\n"
             "                      'ticket'}) do out[#out + 1] = n .. '=' .. V(n) end\n"
             "  local argv = V('argv')\n"
             "  out[#out + 1] = 'argc=' .. math.type(V('argc')) .. ' ' .. V('argc')\n"
             "  out[#out + 1] = 'argv=' .. #argv .. ' ' .. argv[1] .. ' ' .. argv[2]\n"
             "  for _, n in ipairs({'zerosync', 'Port', 'other'}) do\n"
             "    out[#out + 1] = n .. '=' .. tostring(V(n)) end\n"
             "  C.ClientMsg(table.concat(out, '|'))\n"
             "  return C.Action.PASS\n"
             "end\n"
             "preCommand, zeroSync = all, all\n");
    ASSERT_FALSE(x.e.Test()) << Text(x.e);
    std::string cwd = zvtest::MakeTempDir("cwd");
    // Set after the script was loaded, so the values expected below show that GetVar reads the
    // client when it is called, not at load time.
    x.client.SetClient("ws");
    x.client.SetCwd(cwd.c_str());
    x.client.SetPort("zv.example:1666");
    x.client.SetUser("bob");
    x.client.SetPassword("tkt-1");
    char a0[] = "-a", a1[] = "//depot/f";
    char *argv[] = {a0, a1};
    x.client.SetArgv(2, argv);
    // Only func differs between the three runs. The ticket is what SetPassword was given, and argc
    // must be a Lua integer, since a float would print as "2.0".
    auto expect = [&](const std::string &func) {
        return "Message:info:Client Extension message (" + x.path + "): sourcePath=" + x.path +
               "|client=ws|cwd=" + cwd + "|port=zv.example:1666|user=bob|func=" + func +
               "|ticket=tkt-1|argc=integer 2|argv=2 -a //depot/f|zerosync=nil|Port=nil|other=nil";
    };
    RecordingUser ui;
    Error e;
    // A hook run without a command name sees the one before: "" at first.
    EXPECT_EQ(static_cast<int>(x.loader.Run("zeroSync", nullptr, &ui, true, &e)), CSA_PASS);
    EXPECT_EQ(x.Run("preCommand", "files", &ui, &e), CSA_PASS);
    // No command name is given again, so func is still "files" from the preCommand run.
    EXPECT_EQ(static_cast<int>(x.loader.Run("zeroSync", nullptr, &ui, true, &e)), CSA_PASS);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(ui.calls, (Names{expect(""), expect("files"), expect("files")}));
}

TEST(ExtensionClient, GetVarZerosyncDuringAZeroSyncRequest)
{
    ExtDir d;
    std::string path = d.Write("ext.53.lua", "function zeroSync()\n"
                                             "  Vireon.Core.Client.ClientMsg('zs=' .. "
                                             "Vireon.Core.Client.GetVar('zerosync'))\n"
                                             "  return 2\nend\n");
    // The reply to "save" carries a message and a "zerosync" argument, and that argument is the
    // value the hook must get from GetVar.
    zvtest::TestServer server(
        R"({"commands": {"user-save": [{"error": [{"code": 268441826, "fmt": "saved."}],
            "args": {"zerosync": "zs-value"}}]}})");
    Enviro env;
    env.Update("ZVEXTENSIONS", (d.dir + "/ext").c_str());
    Client client(&env);
    client.SetPort(server.Address().c_str());
    client.SetCharset("none");
    Error e;
    // Comes after the variable is set in env and before Init. Both calls share e, so the single
    // check after them covers the two.
    client.EnableExtensions(&e);
    client.Init(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    RecordingUser ui;
    client.Run("save", &ui);
    client.Final(&e);
    // The server's own message is shown first and the hook's second, so the hook ran after that
    // message was handled.
    EXPECT_EQ(ui.calls, (Names{"Message:info:saved.", "Message:info:Client Extension message (" +
                                                          path + "): zs=zs-value"}));
}

TEST(ExtensionClient, LoginSSOAnswersOnlyATrueResultWithAString)
{
    struct Case
    {
        const char *name;
        std::string body; // of loginSSO(count, args, vars, data)
        int answer;
        std::string result;
        std::string error; // a part of the formatted Error; "" none
    };
    // Only a boolean true followed by a string counts as an answer. 'yes' is refused although Lua
    // treats it as true, and 5 is refused although Lua could convert it.
    const std::vector<Case> cases = {
        {"signed on", "return true, table.concat({count, args[1], args[2], vars.user, data}, ';')",
         1, "3;-x;y;bob;payload", ""},
        {"refused", "return false, 'ignored'", 0, "kept", ""},
        {"true and a number", "return true, 5", 0, "kept",
         "Lua runtime error:  loginSSO: the second result is a number, not a string."},
        {"a string first", "return 'yes'", 0, "kept",
         "Lua runtime error:  loginSSO: the first result is a string, not a boolean."},
        {"raises", "error('no way')", 0, "kept", "no way"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OneExt x("function loginSSO(count, args, vars, data) " + c.body + " end");
        ASSERT_FALSE(x.e.Test()) << Text(x.e);
        // result starts as "kept", so the failing cases also show that LoginSSO leaves the
        // caller's buffer untouched unless it answers 1.
        StrBuf data("payload"), result("kept");
        Error e;
        // The count of 3 is passed on as given, although args holds two entries. The first case
        // thus joins 3, "-x", "y", "bob" and "payload" to "3;-x;y;bob;payload".
        int answer = x.loader.LoginSSO(data, result, 3, {"-x", "y"}, {{"user", "bob"}}, &e);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(std::string(result.Text()), c.result);
        if (c.error.empty()) {
            EXPECT_FALSE(e.Test()) << Text(e);
        } else {
            EXPECT_NE(Text(e).find(c.error), std::string::npos) << Text(e);
        }
    }
    // An extension that has no loginSSO gives 0 together with an error, unlike a plain refusal,
    // which sets none.
    OneExt none("function preCommand() return 2 end");
    StrBuf data, result;
    Error e;
    EXPECT_EQ(none.loader.LoginSSO(data, result, 1, {}, {}, &e), 0);
    EXPECT_NE(Text(e).find("loginSSO: "), std::string::npos) << Text(e);
}

// The server's "client-SSO" answered by the extension that ZVLOGINSSO names: "pass" only when
// loginSSO answered true without an error. The command hooks of ZVEXTENSIONS play no part.
TEST(ExtensionClient, SingleSignOnThroughAnExtensionEndToEnd)
{
    struct Case
    {
        const char *name;
        std::string body;
        const char *status;
        std::string sso;
        bool userError;
    };
    const std::vector<Case> cases = {
        {"signed on", "return true, 'cred:' .. vars.user .. ':' .. data .. ':' .. args[1]", "pass",
         "cred:bob:payload:--flag", false},
        {"refused", "return false", "fail", "", false},
        {"broken", "return true, {}", "fail", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExtDir sso, hooks;
        sso.Write("login.53.lua", "function loginSSO(count, args, vars, data) " + c.body + " end");
        // This hook extension would sign on with 'wrong one', so that text in a reply would show
        // that the wrong script had been asked.
        hooks.Write("hook.53.lua", "function loginSSO() return true, 'wrong one' end");
        zvtest::TestServer server(R"({"protocol": {"server2": "50"}, "commands": {"user-sso":
            [{"sso": {"user": "bob", "data": "payload"}}]}})");
        Enviro env;
        env.Update("ZVEXTENSIONS", (hooks.dir + "/hook").c_str());
        Client client(&env);
        client.SetPort(server.Address().c_str());
        client.SetCharset("none");
        client.SetUser("bob");
        // The first word is the script's pattern and the rest its arguments, so loginSSO sees
        // "--flag" as args[1].
        client.SetLoginSSO((sso.dir + "/login --flag").c_str());
        Error e;
        client.EnableExtensions(&e);
        client.Init(&e);
        ASSERT_FALSE(e.Test()) << Text(e);
        RecordingUser ui;
        client.Run("sso", &ui);
        client.Final(&e);
        // Waits for the server to finish, so that Messages() is complete before it is read.
        ASSERT_TRUE(server.WaitEnded());
        std::vector<std::pair<std::string, std::string>> replies;
        // A reply without an "sso" field is recorded as "(none)", so the empty string expected on
        // failure means the field was sent, but empty.
        for (auto &m : server.Messages())
            if (m.func == "dm-SSO")
                replies.emplace_back(*m.Get("status"), m.Get("sso") ? *m.Get("sso") : "(none)");
        EXPECT_EQ(replies, (std::vector<std::pair<std::string, std::string>>{{c.status, c.sso}}));
        bool reported = false;
        // The text is looked for in every recorded call, whichever way it reached the user. Only
        // the broken script may cause it; a plain refusal stays silent.
        for (auto &call : ui.calls)
            reported = reported || call.find("loginSSO: the second result") != std::string::npos;
        EXPECT_EQ(reported, c.userError);
    }
}

} // namespace
