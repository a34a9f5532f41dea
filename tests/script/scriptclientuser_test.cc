// The script ClientUser driven as the client library drives it: both calling conventions for
// every slot, error copies and shared errors, results read strictly, failures named by
// operation and reported, the File slot's hand-over and fallbacks, the protected entry when
// memory runs out, and the one-connection transfer.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "client/clientapi.h"
#include "client/clientuser.h"
#include "msgs/msgscript.h"
#include "rpc/testserver_helper.h"
#include "script/libs/zvapi/clienttransferlua.h"
#include "script/libs/zvapi/clientuserlua.h"
#include "script/libs/zvapi/filesyslua.h"
#include "script/luausertype.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"
#include "sys/filesys.h"

namespace {

std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Refuses every allocation while set; otherwise hands over to the runtime's allocator.
struct Refusing
{
    lua_Alloc next = nullptr;
    void *nextUd = nullptr;
    bool refuse = false;
    static void *Alloc(void *ud, void *ptr, size_t osize, size_t nsize)
    {
        auto *self = static_cast<Refusing *>(ud);
        if (self->refuse && nsize > 0 && nsize > (ptr ? osize : 0))
            return nullptr;
        return self->next(self->nextUd, ptr, osize, nsize);
    }
};

// A script at one API version whose global cu is a ClientUser; record() notes each call as
// "Name self|noself arg...", with errors as E:severity:text and tables as their sorted pairs.
class ScriptUser : public ::testing::Test
{
protected:
    void Make(int apiVersion)
    {
        calls.clear();
        scr = std::make_unique<zvscript>(1, apiVersion, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        L = scr->GetImpl()->getState();
        // The error-pause slot has no name: a host hook fills it from the global errorPause.
        Error ce;
        scr->ConfigBinding(SCR_BINDING_CLIENTUSER,
                           std::any(zvscript::ClientUserHook([](ClientUserLua &u) {
                               lua_State *S = u.State();
                               lua_getglobal(S, "errorPause");
                               u.slots[ClientUserLua::ERRORPAUSE] = LuaRef(S, -1);
                               lua_pop(S, 1);
                           })),
                           &ce);
        ASSERT_FALSE(ce.Test()) << Text(ce);
        Run("API = Vireon.Core.ZVAPI\n"
            "calls = {}\n"
            "local function show(a)\n"
            "  if type(a) == 'string' then return 's:' .. a:gsub('%z', '\\\\0') end\n"
            "  if type(a) == 'number' then return 'n:' .. a end\n"
            "  if type(a) == 'table' then\n"
            "    local kv = {} for k, v in pairs(a) do kv[#kv + 1] = k .. '=' .. v end\n"
            "    table.sort(kv) return 't:' .. table.concat(kv, ',') end\n"
            "  if type(a) == 'userdata' and a.Fmt then\n"
            "    return 'E:' .. a:GetSeverity() .. ':' .. a:Fmt():gsub('\\n', '') end\n"
            "  return type(a)\n"
            "end\n"
            "function record(name, ...)\n"
            "  local args = table.pack(...)\n"
            "  local parts = { name, args[1] == cu and 'self' or 'noself' }\n"
            "  for i = args[1] == cu and 2 or 1, args.n do parts[#parts + 1] = show(args[i]) end\n"
            "  calls[#calls + 1] = table.concat(parts, ' ')\n"
            "end\n"
            "errorPause = function(...) record('ErrorPause', ...) end\n"
            "cu = API.ClientUser.new()\n");
        user = Object<ClientUserLua>("cu");
        ASSERT_NE(user, nullptr);
    }
    void Run(const std::string &code)
    {
        Error run;
        EXPECT_TRUE(scr->doStr(code.c_str(), &run)) << code << "\n" << Text(run);
    }
    template <class T> T *Object(const char *name)
    {
        lua_getglobal(L, name);
        T *p = LuaIsObject(L, -1, LuaTypeOf<T>())
                   ? static_cast<T *>(LuaCheckObject(L, -1, LuaTypeOf<T>()))
                   : nullptr;
        lua_pop(L, 1);
        return p;
    }
    std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        lua_getglobal(L, "calls");
        for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i) {
            out.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
        Run("calls = {}");
        return out;
    }

    Error e;
    std::unique_ptr<zvscript> scr;
    lua_State *L = nullptr;
    ClientUserLua *user = nullptr;
    std::vector<std::string> calls;
};

// Every slot's arguments at both versions: the object first except at version 1.
TEST_F(ScriptUser, CallingConventionOfEverySlot)
{
    struct Case
    {
        const char *slot;
        const char *returns; // the Lua results of the recording function
        std::string args;    // as record() shows them, after self/noself
    };
    const std::vector<Case> cases = {
        {"InputData", "'typed'", "E:0:"},
        {"OutputText", "", "s:ab\\0cd n:5"},
        {"OutputBinary", "", "s:\\0\\0x n:3"},
        {"OutputInfo", "", "s:1 s:hello"},
        {"OutputStat", "", "t:a=1,b="},
        {"HandleError", "", "E:3:bad thing"},
        {"OutputError", "", "s:oops"},
        {"Message", "", "E:1:note"},
        {"Edit", "", "s:/nowhere/edited.txt E:0:"},
        {"Prompt", "'answer'", "E:1:Your name? s:old n:1 E:0:"},
        {"ErrorPause", "", "s:paused E:0:"},
        {"File", "API.FileSys.new(1)", "n:" + std::to_string(FTYPE_BINARY)},
    };
    for (int version : {1, 20191}) {
        SCOPED_TRACE(version);
        Make(version);
        std::string set;
        for (const Case &c : cases)
            if (std::string(c.slot) != "ErrorPause")
                set += std::string("cu.") + c.slot + " = function(...) record('" + c.slot +
                       "', ...) return " + (*c.returns ? c.returns : "nil") + " end\n";
        Run(set);

        Error ie;
        StrBuf input("before");
        user->InputData(&input, &ie);
        EXPECT_STREQ(input.Text(), "typed");
        user->OutputText("ab\0cd", 5);
        user->OutputBinary("\0\0x", 3);
        user->OutputInfo('1', "hello");
        StrBufDict dict;
        dict.SetVar("a", "1");
        dict.SetVar("func", "client-FstatInfo");
        dict.SetVar("specFormatted", "");
        dict.SetVar("altArg", "z");
        dict.SetVar("b", "");
        user->OutputStat(&dict);
        Error bad;
        bad.Set(ErrorId{ErrorOf(0, 0, E_FAILED, 0, 0), "bad thing"});
        user->HandleError(&bad);
        user->OutputError("oops");
        Error note;
        note.Set(ErrorId{ErrorOf(0, 0, E_INFO, 0, 0), "note"});
        user->Message(&note);
        auto edited = FileSys::CreateUPtr(FTYPE_TEXT);
        edited->Set(StrRef("/nowhere/edited.txt"));
        Error ee;
        user->Edit(edited.get(), &ee);
        Error question;
        question.Set(ErrorId{ErrorOf(0, 0, E_INFO, 0, 0), "Your name?"});
        StrBuf rsp("old");
        Error pe;
        user->Prompt(&question, rsp, 1, &pe);
        EXPECT_STREQ(rsp.Text(), "answer");
        char paused[] = "paused";
        Error pause;
        user->ErrorPause(paused, &pause);
        std::unique_ptr<FileSys> file(user->File(FTYPE_BINARY));
        EXPECT_NE(dynamic_cast<FileSysLua *>(file.get()), nullptr);
        for (Error *x : {&ie, &ee, &pe, &pause})
            EXPECT_FALSE(x->Test()) << Text(*x);

        std::vector<std::string> want;
        for (const Case &c : cases)
            want.push_back(std::string(c.slot) + (version == 1 ? " noself " : " self ") + c.args);
        EXPECT_EQ(Calls(), want);
    }
}

// Records one after another whose names change place, number and spelling: each table holds
// exactly its own record's pairs (func left out), whatever the records before it were called.
TEST_F(ScriptUser, OutputStatTablesFollowEachRecordsOwnNames)
{
    Make(20191);
    Run("cu.OutputStat = function(...) record('OutputStat', ...) end");
    std::string many; // more names than are remembered
    for (int i = 0; i < 70; ++i)
        many += "k" + std::to_string(i) + "=" + std::to_string(i) + " ";
    std::vector<std::string> records = {
        "a=1 b=2 c=3",
        "a=4 b=5 c=6",
        "a=7 bb=8 c=9",    // the same place, another length
        "a=1 x=2 c=3",     // the same length, another name
        "a=1 b=2",         // fewer
        "a=1 b=2 c=3 d=4", // more
        "func=f a=1 b=2",  // a hidden name moves the others along
        "b=1 a=2",         // swapped
        many,
        many,
        "k0=x k1=y",
    };
    // Names of 1 to 17 bytes, then the same with one byte changed (first, middle, last), each
    // after the plain ones: a name must differ from the one before it wherever the byte is.
    for (int changed : {-1, 0, 1, -1, 2, -1}) {
        std::string vars;
        for (size_t length = 1; length <= 17; ++length) {
            std::string name = std::string("abcdefghijklmnopq").substr(0, length);
            if (changed >= 0)
                name[changed == 0 ? 0 : changed == 1 ? length / 2 : length - 1] = 'Z';
            vars += name + "=" + std::to_string(length) + " ";
        }
        records.push_back(vars);
    }
    std::vector<std::string> want;
    for (const std::string &vars : records) {
        StrBufDict dict;
        std::vector<std::string> pairs;
        std::istringstream in(vars);
        for (std::string pair; in >> pair;) {
            size_t eq = pair.find('=');
            dict.SetVar(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
            if (pair.rfind("func=", 0) != 0)
                pairs.push_back(pair);
        }
        user->OutputStat(&dict);
        std::sort(pairs.begin(), pairs.end());
        std::string shown = "OutputStat self t:";
        for (size_t i = 0; i < pairs.size(); ++i)
            shown += (i ? "," : "") + pairs[i];
        want.push_back(shown);
    }
    EXPECT_EQ(Calls(), want);
}

// Copies (HandleError, Message) belong to the script; shared errors (InputData, Edit, ErrorPause,
// Prompt) come back into the operation's error from a warning upward, and then no result is read.
TEST_F(ScriptUser, ErrorCopiesAndSharedErrors)
{
    Make(20191);
    Run("cu.HandleError = function(self, e) kept = e e:Set(API.ErrorSeverity.E_FATAL, 'x') end\n"
        "cu.Message = function(self, e) keptMessage = e e:Clear() end\n");
    {
        std::string text = "server said no";
        Error bad;
        bad.Set(ErrorId{ErrorOf(0, 0, E_FAILED, 0, 0), text.c_str()});
        user->HandleError(&bad);
        Error note;
        note.Set(ErrorId{ErrorOf(0, 0, E_INFO, 0, 0), text.c_str()});
        user->Message(&note);
        EXPECT_EQ(bad.GetSeverity(), E_FAILED);
        EXPECT_EQ(bad.GetErrorCount(), 1);
        EXPECT_EQ(note.GetSeverity(), E_INFO);
        text.assign(text.size(), '#'); // the copies own their texts
    }
    Run("assert(kept:GetErrorCount() == 2 and kept:IsFatal() == 1)\n"
        "assert(kept:Fmt() == 'x\\nserver said no\\n', kept:Fmt())\n"
        "assert(keptMessage:GetSeverity() == 0)\n");

    struct Case
    {
        const char *severity; // what the callback sets on its error object
        bool merged;
    };
    for (Case c : {Case{"E_INFO", false}, Case{"E_WARN", true}, Case{"E_FAILED", true}}) {
        SCOPED_TRACE(c.severity);
        Run(std::string("local s = API.ErrorSeverity.") + c.severity + "\n" +
            "cu.InputData = function(self, e) e:Set(s, 'no input') return 'typed' end\n"
            "cu.Prompt = function(self, m, old, noecho, e) e:Set(s, 'no answer') return 'x' end\n"
            "cu.Edit = function(self, path, e) e:Set(s, 'no editor') end\n"
            "errorPause = function(self, text, e) e:Set(s, 'no pause') end\n"
            "cu.InputData = cu.InputData\n");
        // ErrorPause's slot was filled at new: refill it from the new global.
        lua_getglobal(L, "errorPause");
        user->slots[ClientUserLua::ERRORPAUSE] = LuaRef(L, -1);
        lua_pop(L, 1);

        Error ie, pe, ee, ze;
        StrBuf input("before"), rsp("old");
        user->InputData(&input, &ie);
        Error question;
        user->Prompt(&question, rsp, 0, &pe);
        auto f = FileSys::CreateUPtr(FTYPE_TEXT);
        user->Edit(f.get(), &ee);
        char text[] = "t";
        user->ErrorPause(text, &ze);
        EXPECT_STREQ(input.Text(), c.merged ? "before" : "typed");
        EXPECT_STREQ(rsp.Text(), c.merged ? "old" : "x");
        const char *want[] = {"no input", "no answer", "no editor", "no pause"};
        Error *got[] = {&ie, &pe, &ee, &ze};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i]->Test(), c.merged) << want[i];
            if (c.merged) {
                EXPECT_EQ(Text(*got[i]), want[i]);
            }
        }
    }
}

// A raise, an uncallable slot or a result of the wrong kind is named by its operation; where the
// library has an Error it is set, elsewhere the failure goes to the user's HandleError (and from
// a failing HandleError or OutputError to the console), and the operation returns normally.
TEST_F(ScriptUser, FailuresAreNamedAndReported)
{
    Make(20191);
    Run("reported = {}\n"
        "function boom() error('boom', 0) end\n"
        "cu.HandleError = function(self, e) reported[#reported + 1] = e:Fmt() end\n");
    struct Case
    {
        const char *slot;
        const char *value; // the slot's Lua value
        const char *text;  // the failure's text
    };
    const Case cases[] = {
        {"OutputText", "boom", "ClientUserLua::OutputText: boom"},
        {"OutputBinary", "boom", "ClientUserLua::OutputBinary: boom"},
        {"OutputInfo", "{}", "ClientUserLua::OutputInfo: attempt to call a table value"},
        {"OutputStat", "boom", "ClientUserLua::OutputStat: boom"},
        {"OutputError", "boom", ""}, // to the console: nothing reaches HandleError
        {"Message", "boom", "ClientUserLua::Message: boom"},
        {"File", "function() return 5 end",
         "ClientUserLua::File: bad result #1 (an unused FileSys expected, got number)"},
        {"InputData", "boom", "ClientUserLua::InputData: boom"},
        {"InputData", "function() return 5 end",
         "ClientUserLua::InputData: bad result #1 (string expected, got number)"},
        {"Prompt", "function() end",
         "ClientUserLua::Prompt: bad result #1 (string expected, got nil)"},
        {"Edit", "42", "ClientUserLua::Edit: attempt to call a number value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.slot) + " = " + c.value);
        Run(std::string("reported = {} cu.") + c.slot + " = " + c.value);
        Error e;
        StrBuf buf("kept");
        std::string slot = c.slot;
        if (slot == "OutputText")
            user->OutputText("t", 1);
        else if (slot == "OutputBinary")
            user->OutputBinary("t", 1);
        else if (slot == "OutputInfo")
            user->OutputInfo('0', "t");
        else if (slot == "OutputStat") {
            StrBufDict d;
            user->OutputStat(&d);
        } else if (slot == "OutputError")
            user->OutputError("t");
        else if (slot == "Message") {
            Error m;
            m.Set(ErrorId{ErrorOf(0, 0, E_INFO, 0, 0), "m"});
            user->Message(&m);
        } else if (slot == "File")
            delete user->File(FTYPE_TEXT);
        else if (slot == "InputData")
            user->InputData(&buf, &e);
        else if (slot == "Prompt") {
            Error m;
            user->Prompt(&m, buf, 0, &e);
        } else if (slot == "Edit") {
            auto f = FileSys::CreateUPtr(FTYPE_TEXT);
            user->Edit(f.get(), &e);
        }
        EXPECT_STREQ(buf.Text(), "kept");
        std::string got;
        if (e.Test()) {
            EXPECT_TRUE(e.CheckId(MsgScript::ScriptRuntimeError));
            got = Text(e);
        } else {
            lua_getglobal(L, "reported");
            if (lua_rawgeti(L, -1, 1) == LUA_TSTRING)
                got = lua_tostring(L, -1);
            lua_pop(L, 2);
        }
        std::string want = *c.text ? std::string("Lua runtime error:  ") + c.text : "";
        // A raise carries the traceback after its message.
        EXPECT_EQ(got.substr(0, want.size()), want) << got;
        if (*c.text) {
            EXPECT_NE(got, "");
        }
        if (*c.text && std::string(c.value) == "boom") {
            EXPECT_NE(got.find("stack traceback:"), std::string::npos) << got;
        }
        Run("cu." + slot + " = nil");
    }
    // A failing HandleError and OutputError end on the console, not in a loop.
    Run("cu.HandleError = boom cu.OutputError = boom cu.OutputInfo = boom");
    user->OutputInfo('0', "t");
    Error m;
    m.Set(ErrorId{ErrorOf(0, 0, E_FAILED, 0, 0), "m"});
    user->HandleError(&m);
}

// File hands the script's FileSys over, once: a file the library took, anything else, or a
// failing function gives an ordinary file of the asked type.
TEST_F(ScriptUser, FileHandsOverOnlyAnUnusedScriptFile)
{
    Make(20191);
    Run("f = API.FileSys.new(1)\n"
        "cu.File = function(self, t) return f end\n"
        "fallbacks = 0 cu.HandleError = function() fallbacks = fallbacks + 1 end\n");
    std::unique_ptr<FileSys> first(user->File(FTYPE_BINARY));
    EXPECT_NE(dynamic_cast<FileSysLua *>(first.get()), nullptr);
    Error run;
    EXPECT_FALSE(scr->doStr("f:Path()", &run));
    EXPECT_NE(Text(run).find("handed over to the host"), std::string::npos) << Text(run);

    for (const char *fn :
         {"function() return f end", "function() return nil end", "function() error('no file') end",
          "function() return API.Error.new() end"}) {
        SCOPED_TRACE(fn);
        Run(std::string("cu.File = ") + fn);
        for (FileSysType type : {FTYPE_TEXT, FTYPE_BINARY, FTYPE_UNICODE}) {
            std::unique_ptr<FileSys> other(user->File(type));
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(dynamic_cast<FileSysLua *>(other.get()), nullptr);
            EXPECT_EQ(other->type, type);
        }
    }
    Run("assert(fallbacks == 12, fallbacks)"); // each fallback is reported
    first.reset();                             // the library is done with it: its references go
    Run("collectgarbage()");
}

// Out of memory while a callback's arguments are built: the callback is not reached, the
// library's frame is untouched, the failure is reported, and the next call works.
TEST_F(ScriptUser, ProtectedEntryWhenMemoryRunsOut)
{
    Make(20191);
    Refusing heap;
    heap.next = lua_getallocf(L, &heap.nextUd);
    lua_setallocf(L, &Refusing::Alloc, &heap);
    Run("stats = 0 cu.OutputStat = function(self, t) stats = stats + 1 end\n"
        "cu.InputData = function(self, e) return 'typed' end");
    int top = lua_gettop(L);
    StrBufDict dict;
    for (int i = 0; i < 50; ++i)
        dict.SetVar(("name" + std::to_string(i)).c_str(), std::string(100, 'v').c_str());
    std::vector<std::string> alive(1000, "the library's own frame");
    heap.refuse = true;
    user->OutputStat(&dict);
    Error ie;
    StrBuf input("before");
    user->InputData(&input, &ie);
    heap.refuse = false;
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_TRUE(ie.CheckId(MsgScript::ScriptRuntimeError));
    EXPECT_NE(Text(ie).find("ClientUserLua::InputData: not enough memory"), std::string::npos)
        << Text(ie);
    EXPECT_STREQ(input.Text(), "before");
    EXPECT_EQ(alive.back(), "the library's own frame");
    user->OutputStat(&dict);
    Run("assert(stats == 1, stats)");
    lua_setallocf(L, heap.next, heap.nextUd);
}

// With no slot set every operation is the default ClientUser's.
TEST_F(ScriptUser, NoSlotBehavesAsTheDefault)
{
    Make(20191);
    auto drive = [](ClientUser &u) {
        StrBufDict dict;
        dict.SetVar("func", "client-FstatInfo");
        dict.SetVar("depotFile", "//depot/a");
        dict.SetVar("otherOpen", "2");
        u.OutputStat(&dict);
        Error note;
        note.Set(ErrorId{ErrorOf(0, 0, E_INFO, 2, 0), "a note"});
        u.Message(&note);
        u.OutputText("text\n", 5);
        u.OutputInfo('1', "info");
        std::unique_ptr<FileSys> f(u.File(FTYPE_BINARY));
        return f && f->type == FTYPE_BINARY;
    };
    ClientUser plain;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(drive(plain));
    std::string want = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(drive(*user));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
    EXPECT_NE(want.find("//depot/a"), std::string::npos);
}

// new takes no arguments, also through a colon; at version 1 Zorvane holds the aliases.
TEST_F(ScriptUser, NewRefusesArgumentsAndVersionOneAliases)
{
    Make(1);
    for (const char *code : {"API.ClientApi.new(1)", "API.ClientApi:new()",
                             "API.ClientUser.new({})", "API.ClientUser:new()"}) {
        Error run;
        EXPECT_FALSE(scr->doStr((std::string("made = ") + code).c_str(), &run)) << code;
        EXPECT_NE(Text(run).find("wrong number of arguments"), std::string::npos) << Text(run);
    }
    Run("assert(made == nil)\n"
        "assert(Zorvane.ClientApiLua == API.ClientApi and Zorvane.ClientUserLua == "
        "API.ClientUser)\n"
        "local u = Zorvane.ClientUserLua.new()\n"
        "u.data = { n = 1 } assert(u.data.n == 1 and u.OutputInfo == nil)\n"
        "local api = Zorvane.ClientApiLua.new()\n"
        "api:SetPort('127.0.0.1:1') assert(api:GetPort() == '127.0.0.1:1')\n"
        "api:SetUser('someone') assert(api:GetUser() == 'someone')\n"
        "assert(api:Null() == '' and api:IsUnicode() == 0)\n"
        "assert(not pcall(api.SetPort, api, 5))\n");
}

// A user that records what reaches it, for the transfer's checked cast.
class PlainUser : public ClientUser
{
public:
    void HandleError(Error *err) override { errors.push_back(Text(*err)); }
    std::vector<std::string> errors;
};

// The transfer runs as one command on one extra connection whatever the thread count, reporting
// to the script user; a user that is not a script user is refused.
TEST_F(ScriptUser, TransferOpensOneConnection)
{
    zvtest::TestServer server(R"({"commands": {"user-transmit": [
        {"send": "client-OutputInfo", "vars": {"level": "0", "data": "transmitted"}}]}})");
    ASSERT_FALSE(server.Address().empty());
    Make(20191);
    Run("infos = {} cu.OutputInfo = function(self, l, t) infos[#infos + 1] = t end");
    ClientTransfer *t = user->DisableParallelTransfer();
    EXPECT_EQ(user->GetTransfer(), t);

    ClientApi main;
    main.SetPort(server.Address().c_str());
    main.SetUser("mover");
    main.SetClient("ws");
    main.SetProg("prog");
    Error ie;
    main.Init(&ie);
    ASSERT_FALSE(ie.Test()) << Text(ie);
    StrArray args;
    args.Put()->Set("-t");
    args.Put()->Set("4");
    StrBufDict pv;
    pv.SetVar("client", "82");
    Error te;
    EXPECT_EQ(t->Transfer(&main, user, "transmit", args, pv, 4, &te), 0);
    EXPECT_FALSE(te.Test()) << Text(te);
    Run("assert(#infos == 1 and infos[1] == 'transmitted', #infos)");

    // A connection that cannot be made is reported to the user.
    Run("reports = {} cu.HandleError = function(self, e) reports[#reports + 1] = e:Fmt() end");
    ClientApi nowhere;
    nowhere.SetPort("127.0.0.1:1");
    Error ne;
    EXPECT_EQ(t->Transfer(&nowhere, user, "transmit", args, pv, 4, &ne), 1);
    EXPECT_TRUE(ne.Test());
    Run("assert(#reports == 1 and #reports[1] > 0)");

    PlainUser plain;
    EXPECT_EQ(t->Transfer(&main, &plain, "transmit", args, pv, 4, &te), 1);
    ASSERT_EQ(plain.errors.size(), 1u);
    EXPECT_NE(plain.errors[0].find("script ClientUser"), std::string::npos);
    Error fe;
    main.Final(&fe);

    ASSERT_TRUE(server.WaitEnded(2));
    EXPECT_TRUE(server.Messages(3).empty());
    int transmits = 0;
    for (auto &m : server.Messages(2)) {
        if (m.func != "user-transmit")
            continue;
        ++transmits;
        std::vector<std::string> positional;
        for (auto &v : m.vars)
            if (v.first.empty())
                positional.push_back(v.second);
        EXPECT_EQ(positional, (std::vector<std::string>{"-t", "4"}));
        EXPECT_EQ(m.Get("user") ? *m.Get("user") : "", "mover");
    }
    EXPECT_EQ(transmits, 1);
    bool api = false, tag = false;
    for (auto &m : server.Messages(2))
        if (m.func == "protocol") {
            api = api || (m.Get("api") && *m.Get("api") == "99999");
            tag = tag || m.Get("tag");
        }
    EXPECT_TRUE(api);
    EXPECT_TRUE(tag);
}

} // namespace
