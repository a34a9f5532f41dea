// Script connections end to end: a Lua script makes a ClientApi and a ClientUser, connects to the
// stand-in server, runs commands whose output, messages, prompts, input, edits and files reach
// its callbacks, and closes; failures of callbacks are reported and never stop the command.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "client/clientapi.h"
#include "rpc/testserver_helper.h"
#include "script/libs/zvapi/clienttransferlua.h"
#include "script/libs/zvapi/clientuserlua.h"
#include "script/luausertype.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

namespace {

std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// A script runtime at one API version with the server's address in the global port.
class ScriptClient : public ::testing::Test
{
protected:
    void Make(const zvtest::TestServer &server, int apiVersion = 20191)
    {
        // The scripts connect to this address, so without one nothing below could work.
        ASSERT_FALSE(server.Address().empty());
        scr = std::make_unique<zvscript>(1, apiVersion, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        // The state belongs to scr and is only borrowed here, so the fixture does not close it.
        L = scr->GetImpl()->getState();
        // Sets globals that later Run calls on the same runtime can use: API, port and connect(),
        // which returns an initialized ClientApi or raises with the text of the connection error.
        Run("API = Vireon.Core.ZVAPI\nport = '" + server.Address() + "'\n" +
            "function connect()\n"
            "  local api = API.ClientApi.new()\n"
            "  api:SetPort(port) api:SetUser('scripter') api:SetClient('ws')\n"
            "  local e = API.Error.new()\n"
            "  assert(api:Init(e) == 0, tostring(e))\n"
            "  return api\n"
            "end\n");
    }
    // Asserts inside a script surface here as a failed doStr. The check does not end the test, so
    // what the server recorded is still examined afterwards.
    void Run(const std::string &code)
    {
        Error run;
        EXPECT_TRUE(scr->doStr(code.c_str(), &run)) << code << "\n" << Text(run);
    }
    std::string Global(const char *name)
    {
        lua_getglobal(L, name);
        // Looks at the real type, because lua_tostring would also accept a number and convert it
        // in place. The text is copied into out before the pop, while Lua still holds the string.
        std::string out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(not a string)";
        lua_pop(L, 1);
        return out;
    }

    Error e;
    std::unique_ptr<zvscript> scr;
    lua_State *L = nullptr;
};

TEST_F(ScriptClient, InfoReachesOutputStatWithoutTheHiddenVariables)
{
    // Of the six variables sent, specFormatted and altArg must not reach the script, while the
    // empty one must arrive with an empty value.
    zvtest::TestServer server(R"({"commands": {"user-info": [
        {"send": "client-FstatInfo", "vars": [["userName", "scripter"], ["clientName", "ws"],
          ["specFormatted", ""], ["altArg", "x"], ["serverVersion", "ZV/TEST/1"],
          ["empty", ""]]}]}})");
    Make(server);
    // Builds its own ClientApi and not one from connect(), since the program name and protocol
    // variables are set before Init. SetProtocol is called with a value, with none and with nil.
    Run("local api = API.ClientApi.new()\n"
        "api:SetPort(port) api:SetUser('scripter') api:SetClient('ws') api:SetProg('lua-test')\n"
        "api:SetProtocol('zvtest', 'v') api:SetProtocol('zvflag') api:SetProtocol('zvnil', nil)\n"
        "assert(api:Init(API.Error.new()) == 0)\n"
        "local cu = API.ClientUser.new()\n"
        "records = {}\n"
        "cu.OutputStat = function(self, t) assert(self == cu) records[#records + 1] = t end\n"
        "api:SetVar('tag', '')\n"
        "api:Run('info', cu)\n"
        "final = api:Final()\n"
        "assert(#records == 1, #records)\n"
        "local names = {}\n"
        "for k, v in pairs(records[1]) do names[#names + 1] = k .. '=' .. v end\n"
        "table.sort(names)\n"
        "seen = table.concat(names, ' ')\n");
    // The script sorts the pairs before joining them, because pairs() gives no fixed order.
    EXPECT_EQ(Global("seen"), "clientName=ws empty= serverVersion=ZV/TEST/1 userName=scripter");
    lua_getglobal(L, "final");
    EXPECT_EQ(lua_tointeger(L, -1), 0);
    lua_pop(L, 1);
    // The server's messages are read only after its session has ended, so the record is complete.
    ASSERT_TRUE(server.WaitEnded());
    bool ran = false;
    std::string protocol;
    for (auto &m : server.Messages()) {
        // Without this flag, a run in which the command never reached the server would skip the
        // checks in the loop and pass.
        ran = ran || m.func == "user-info";
        // "-" stands for a variable that was not sent, which keeps it apart from one sent empty.
        // Both the missing and the nil value must arrive as empty.
        if (m.func == "protocol")
            for (const char *name : {"zvtest", "zvflag", "zvnil"})
                protocol += std::string(name) + "=" + (m.Get(name) ? *m.Get(name) : "-") + " ";
        if (m.func == "user-info") {
            EXPECT_EQ(m.Get("prog") ? *m.Get("prog") : "", "lua-test");
            // The tag was set to '', so the test asks whether it was sent at all and not what it
            // holds.
            EXPECT_NE(m.Get("tag"), nullptr);
        }
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(protocol, "zvtest=v zvflag= zvnil= ");
}

// Looks up a variable in the first message of the given function. Null means that either the
// message or the variable is absent.
const std::string *Received(const zvtest::TestServer &server, const char *func, const char *var)
{
    // Static so that the returned pointer stays valid after the return. The next call replaces the
    // list, so a result must be used before then.
    static std::vector<zvtest::RecordedMessage> keep;
    keep = server.Messages();
    for (auto &m : keep)
        if (m.func == func)
            return m.Get(var);
    return nullptr;
}

// A callback that raises is reported through HandleError; the command goes on to its end, here
// a prompt the script answers, which the server checks.
TEST_F(ScriptClient, RaisingCallbackDoesNotStopTheCommand)
{
    // The second text and the prompt come after the one whose callback raises, so they arrive only
    // if the command carried on.
    zvtest::TestServer server(R"({"commands": {"user-go": [
        {"send": "client-OutputInfo", "vars": {"level": "0", "data": "first"}},
        {"send": "client-OutputInfo", "vars": {"level": "0", "data": "second"}},
        {"prompt": {"code0": "268435456", "fmt0": "Name?"}, "answer": "scripted",
         "confirm": "dm-Prompted"}]}})");
    Make(server);
    // The callback raises on 'first' and on 'second' tries api:Final() from inside the running
    // command, which must fail; pcall stores that as false in finalInside. Exactly one report is
    // expected, so the caught failure of Final is not reported as well.
    Run("api = connect()\n"
        "local cu = API.ClientUser.new()\n"
        "infos, reports, prompts = {}, {}, {}\n"
        "cu.OutputInfo = function(self, level, text)\n"
        "  infos[#infos + 1] = text\n"
        "  if text == 'first' then error('boom') end\n"
        "  if text == 'second' then finalInside = pcall(api.Final, api) end\n"
        "end\n"
        "cu.HandleError = function(self, e) reports[#reports + 1] = e:Fmt() end\n"
        "cu.Prompt = function(self, m, old, noecho, e) prompts[#prompts + 1] = m:Fmt()\n"
        "  return 'scripted' end\n"
        "api:Run('go', cu)\n"
        "assert(api:Final() == 0)\n"
        "assert(table.concat(infos, ',') == 'first,second,prompt ok', table.concat(infos, ','))\n"
        "assert(#reports == 1, #reports)\n"
        "report = reports[1]\n"
        "assert(prompts[1] == 'Name?\\n', prompts[1])\n"
        "assert(finalInside == false)\n");
    // rfind with position 0 tests only the start of the text, so the report has to begin with this
    // prefix and name the callback that failed.
    EXPECT_EQ(Global("report").rfind("Lua runtime error:  ClientUserLua::OutputInfo: ", 0), 0u)
        << Global("report");
    EXPECT_NE(Global("report").find("boom"), std::string::npos);
    ASSERT_TRUE(server.WaitEnded());
    const std::string *answer = Received(server, "dm-Prompted", "data");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(*answer, "scripted");
}

// An edit through a file of the script's own: File hands it over, the library writes the text
// into it, Edit changes it and the library reads it back for the server. An Edit that sets its
// error object declines, and the error reaches HandleError.
TEST_F(ScriptClient, EditThroughTheScriptsFile)
{
    zvtest::TestServer server(R"({"commands": {"user-edit": [
        {"send": "client-EditData", "vars": {"data": "hello\n", "confirm": "dm-Edited",
                                             "decline": "dm-EditFailed"}},
        {"reply": ["dm-Edited", "dm-EditFailed"], "timeout": 5}]}})");
    Make(server);
    // In the first run "hello\n" is written into content.buf, Edit turns it into "HELLO\n", and
    // Read hands it out from pos onwards. Open clears the buffer for any mode but 0, so reopening
    // to read keeps the text. After the command the script's file object must refuse use, which
    // the pcall on handed.Path checks. No report exists yet at that point, so reports[1] comes
    // from the second, declined edit.
    Run("local api = connect()\n"
        "local cu = API.ClientUser.new()\n"
        "reports, paths = {}, {}\n"
        "cu.File = function(self, t)\n"
        "  content = { buf = '' }\n"
        "  local f = API.FileSys.new(t, content)\n"
        "  f.Open = function(self, mode, e) if mode ~= 0 then self.data.buf = '' end\n"
        "    self.data.pos = 0 end\n"
        "  f.Write = function(self, s, n, e) self.data.buf = self.data.buf .. s end\n"
        "  f.Read = function(self, size, e) local d = self.data\n"
        "    local c = d.buf:sub(d.pos + 1, d.pos + size) d.pos = d.pos + #c return c, #c end\n"
        "  handed = f\n"
        "  return f\n"
        "end\n"
        "cu.Edit = function(self, path, e) paths[#paths + 1] = path\n"
        "  content.buf = content.buf:upper() end\n"
        "cu.HandleError = function(self, e) reports[#reports + 1] = e:Fmt() end\n"
        "api:Run('edit', cu)\n"
        "assert(#paths == 1 and #paths[1] > 0 and #reports == 0, #reports)\n"
        "assert(not pcall(handed.Path, handed))\n"
        "cu.Edit = function(self, path, e) e:Set(API.ErrorSeverity.E_FAILED, 'no editor') end\n"
        "api:Run('edit', cu)\n"
        "assert(api:Final() == 0)\n"
        "report = reports[1]\n");
    EXPECT_EQ(Global("report"), "no editor\n");
    ASSERT_TRUE(server.WaitEnded());
    // Collects the answers in order, one for each edit. The declined one carries an empty data
    // variable; a missing one would show as "-".
    std::vector<std::string> replies;
    for (auto &m : server.Messages())
        if (m.func == "dm-Edited" || m.func == "dm-EditFailed")
            replies.push_back(m.func + " " + (m.Get("data") ? *m.Get("data") : "-"));
    EXPECT_EQ(replies, (std::vector<std::string>{"dm-Edited HELLO\n", "dm-EditFailed "}));
}

// InputData's string goes to the server; Final reports 1 when the connection broke.
TEST_F(ScriptClient, InputDataAndABrokenConnection)
{
    // The first command completes normally and the second is cut off by the server, so one session
    // covers both the input and the broken connection.
    zvtest::TestServer server(R"({"commands": {
        "user-input": [{"send": "client-InputData", "vars": {"confirm": "dm-SpecIn"}},
                       {"reply": ["dm-SpecIn"], "timeout": 5}],
        "user-info": [{"drop": true}]}})");
    Make(server);
    // Message and HandleError share one counter, so the test accepts the report of the lost
    // connection through either callback.
    Run("local api = connect()\n"
        "local cu = API.ClientUser.new()\n"
        "messages = 0\n"
        "cu.InputData = function(self, e) return 'from the script\\0and on' end\n"
        "cu.Message = function(self, e) messages = messages + 1 end\n"
        "cu.HandleError = function(self, e) messages = messages + 1 end\n"
        "api:Run('input', cu)\n"
        "api:Run('info', cu)\n"
        "assert(messages >= 1)\n"
        "final = api:Final()\n");
    lua_getglobal(L, "final");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
    ASSERT_TRUE(server.WaitEnded());
    const std::string *data = Received(server, "dm-SpecIn", "data");
    ASSERT_NE(data, nullptr);
    // The length is 15 for "from the script", 1 for the NUL and 6 for "and on", 22 in all. Without
    // it the expected string would end at the NUL and could not show that the rest arrived.
    EXPECT_EQ(*data, std::string("from the script\0and on", 22));
}

} // namespace
