// The script runtime: what a script sees of the standard library and the package searchers, the
// changed os functions, running files, texts and global functions into an Error, the time and
// memory limits, the trace file and the per-thread charset.
#include <any>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/hermetic.h"
#include "i18n/globalcharset.h"
#include "msgs/msgdm.h"
#include "msgs/msgscript.h"
#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luaref.h"
#include "script/zvscript.h"
#include "script/zvscriptimpl53.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// Returns the formatted message as a std::string, so the text outlives the local StrBuf and the
// tests can compare it whole or search it.
std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

void WriteFile(const std::string &path, const std::string &text)
{
    // Binary mode keeps the bytes as given, and an existing file is replaced. The stream is a
    // temporary, so the file is closed at the end of this statement and is complete before a
    // script opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file byte for byte, zero bytes included. A file that cannot be opened gives an
// empty string and no error, so callers notice it only through what they check next.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ZvScript, WhatAScriptSees)
{
    std::string dir = zvtest::MakeTempDir("mods");
    // Files in the search path: one module of their own, one trying to stand in for argparse.
    WriteFile(dir + "/localmod.lua", "return 'local module'");
    WriteFile(dir + "/argparse.lua", "return 'impostor'");
    std::string path = "package.path = '" + dir + "/?.lua'\n";

    struct Case
    {
        const char *code;
        const char *error; // "" when the script must succeed
    } cases[] = {
        {"assert(debug == nil and utf8 == nil and bit32 == nil)", ""},
        {"assert(string and table and math and io and os and coroutine and package)", ""},
        {"assert(os.execute() == true and select('#', os.execute()) == 1)", ""},
        {"local ok, how, code = os.execute('exit 3')\n"
         "assert(ok == nil and how == 'exit' and code == 3)",
         ""},
        {"local ok, how, code = os.execute('  true  ')\n"
         "assert(ok == true and how == 'exit' and code == 0)",
         ""},
        {"local ok, how, sig = os.execute('kill -KILL $$')\n"
         "assert(ok == nil and how == 'signal' and sig == 9)",
         ""},
        {"assert(os.execute('cat') == true)", ""}, // its input is closed: cat ends
        {"local ok, how, code = os.execute(7) assert(how == 'exit' and code == 127)", ""},
        {"os.execute({})", "string expected"},
        {"os.setlocale('C')", "The os_setlocale() function is unavailable."},
        {"local ok, msg = pcall(os.exit, 0)\n"
         "assert(not ok and msg == 'The os_exit() function is unavailable.')",
         ""},
        {"assert(#package.searchers == 3)", ""},
        {"local f, msg, where = package.loadlib('libc.so.6', 'puts')\n"
         "assert(f == nil and where == 'absent')",
         ""},
        {"local loader, chunk = package.searchers[3]('argparse')\n"
         "assert(type(loader) == 'function' and chunk == '@Internal/argparse')",
         ""},
        {"assert(type(require('argparse')) == 'table')", ""},
        {"require 'nosuch'", "module 'nosuch' not found"},
        {"local loader, chunk = package.searchers[3]('cURL')\n"
         "assert(type(loader) == 'function' and chunk == '@Internal/cURL')\n"
         "assert(type(require('cURL').easy) == 'function')",
         ""},
        {"package.loaded.lsqlite3 = nil\n"
         "assert(require('lsqlite3') ~= lsqlite3 and require('lsqlite3').open_memory())",
         ""},
        {"assert(require('lsqlite3') == lsqlite3 and type(lsqlite3.open) == 'function')", ""},
        {"assert(cjson.encode({1, 2}) == '[1,2]' and require('cjson') == cjson)", ""},
        {"assert(_G['cjson.safe'].decode('[') == nil)", ""},
        {"assert(package.path:find('./?.lua', 1, true))\n"
         "assert(package.cpath == '/usr/local/lib/lua/5.3/?.so;'..\n"
         "      '/usr/local/lib/lua/5.3/loadall.so;./?.so')",
         ""},
        {"assert(type(Vireon.Core.ZVAPI) == 'table' and type(ZV) == 'table')", ""},
        {"assert(Zorvane == nil)", ""}, // script API version 1 only
    };
    // A new runtime for each row: what one script changes, such as clearing
    // package.loaded.lsqlite3, cannot reach the next row.
    for (const Case &c : cases) {
        Error e;
        zvscript scr(1, 20191, &e);
        // Stops the whole test here, because the same Error goes on to doStr, and a call that gets
        // an Error already set does nothing.
        ASSERT_FALSE(e.Test()) << Text(e);
        bool ok = scr.doStr(c.code, &e);
        if (!*c.error) {
            EXPECT_TRUE(ok) << c.code << "\n" << Text(e);
        } else {
            EXPECT_FALSE(ok) << c.code;
            // The failing rows share this one message id, so the text searched for below is what
            // tells one failure from another.
            EXPECT_TRUE(e.CheckId(MsgScript::ScriptRuntimeError)) << c.code;
            EXPECT_NE(Text(e).find(c.error), std::string::npos) << c.code << "\n" << Text(e);
        }
    }

    // Files along package.path still load; a file cannot stand in for a module of the program.
    Error e;
    // The path line is put in front of the asserts so that it is in force when require runs. The
    // directory holds an argparse.lua that returns a string, so getting a table proves that the
    // built-in module won.
    zvscript scr(1, 20191, &e);
    EXPECT_TRUE(scr.doStr((path + "assert(require('localmod') == 'local module')\n"
                                  "assert(type(require('argparse')) == 'table')")
                              .c_str(),
                          &e))
        << Text(e);
    // package.path stays changed in the same runtime, so this search also goes through the
    // temporary directory before it fails.
    Error e2;
    EXPECT_FALSE(scr.doStr("require 'nosuch'", &e2));
    std::string msg = Text(e2);
    EXPECT_NE(msg.find("nosuch."), std::string::npos) << msg; // ends with the name
}

TEST(ZvScript, ApiVersionOneHasTheAliasTable)
{
    Error e;
    zvscript scr(1, 1, &e);
    EXPECT_TRUE(scr.doStr("assert(type(Zorvane) == 'table')", &e)) << Text(e);
    EXPECT_EQ(scr.getAPIVersion(), 1);
    EXPECT_STREQ(scr.getImplName(), "Lua");
    EXPECT_STREQ(scr.getImplVersion(), "5.3.6");
}

TEST(ZvScript, BadVersionAndBadBindingAreDevErrors)
{
    Error e;
    // An unknown first argument does not throw: the constructor reports it through the Error and
    // leaves the object without an implementation. Code that uses GetImpl() must therefore expect
    // null after a failed construction.
    zvscript none(2, 1, &e);
    EXPECT_TRUE(e.CheckId(MsgDm::DevErr));
    EXPECT_NE(Text(e).find("zvscript::zvscript() bad case!"), std::string::npos);
    EXPECT_EQ(none.GetImpl(), nullptr);
    // A fresh Error, so the false result comes from the missing implementation and not from the
    // Error that the constructor filled.
    Error run;
    EXPECT_FALSE(none.doStr("x = 1", &run));

    Error e2;
    zvscript scr(1, 20191, &e2);
    // This binding does not accept an int inside the std::any, and the mismatch comes back as an
    // Error, not as a std::bad_any_cast.
    scr.ConfigBinding(SCR_BINDING_CLIENTAPI, std::any(42), &e2);
    EXPECT_TRUE(e2.CheckId(MsgDm::DevErr));
    EXPECT_NE(Text(e2).find("zvscript::ConfigBinding() error! "), std::string::npos);
    Error e3;
    // std::any remembers the exact type put into it. The lambda is therefore turned into an
    // OptionHook first; stored as it is, it would have its own closure type.
    scr.ConfigBinding(SCR_BINDING_LUA_OPTIONS,
                      std::any(zvscript::OptionHook([](SCR_BINDING_LUA_OPTS) { return true; })),
                      &e3);
    EXPECT_FALSE(e3.Test());
    EXPECT_EQ(scr.OptionHooks().size(), 1u);
    // The value 7 has no case in the switch over bindings. Until this call e3 was still empty, so
    // the text checked next can only come from here.
    scr.ConfigBinding(static_cast<SCR_BINDING_LIBNAME>(7), std::any(), &e3);
    EXPECT_NE(Text(e3).find("zvscript::ConfigBinding() bad case!"), std::string::npos);
}

TEST(ZvScript, RunsAndTheirErrors)
{
    Error e;
    zvscript scr(1, 20191, &e);
    std::string dir = zvtest::MakeTempDir("run");

    // A call with the Error set already does nothing.
    Error set;
    set.Set(MsgScript::GenericFatal) << "earlier";
    EXPECT_FALSE(scr.doStr("ran = true", &set));
    // The refused call leaves its mark: the Error was set with GenericFatal alone and now also
    // carries DoNotBlameTheScript.
    EXPECT_TRUE(set.CheckIds(MsgScript::DoNotBlameTheScript));
    EXPECT_FALSE(scr.fnExists("ran"));
    // print does exist in the state, so the empty result is due to the Error that was already set
    // and not to a missing function.
    EXPECT_FALSE(scr.doScriptFn("print", &set).has_value());

    // A plain script error: Lua's message, with the chunk named after the text.
    Error e1;
    EXPECT_FALSE(scr.doStr("local x = 1\nerror('broken here')", &e1));
    EXPECT_TRUE(e1.CheckId(MsgScript::ScriptRuntimeError));
    // Lua names a chunk loaded from a string after its first line, and adds dots when more text
    // follows. The error is raised on the second line, hence ":2:". The final full stop belongs to
    // the message format, not to the script's text.
    EXPECT_EQ(Text(e1), "Lua runtime error:  [string \"local x = 1...\"]:2: broken here.");

    // Functions by name: their first result, nil for none; a missing one is Lua's error.
    ASSERT_TRUE(scr.doStr("function answer() return 42, 'more' end\n"
                          "function nothing() end\n"
                          "function quits() os.exit(0) end",
                          &e));
    EXPECT_TRUE(scr.fnExists("answer"));
    EXPECT_FALSE(scr.fnExists("nosuch"));
    // answer returns 42 and 'more'; the std::any holds just the first of them, wrapped in a
    // LuaValue.
    std::any got = scr.doScriptFn("answer", &e);
    ASSERT_TRUE(got.has_value());
    {
        LuaValue v = std::any_cast<LuaValue>(got);
        lua_State *L = scr.GetImpl()->getState();
        // Push puts the value on top of the Lua stack, so it is read at index -1 and popped again
        // to leave the stack as it was.
        v->Push(L);
        EXPECT_EQ(lua_tointeger(L, -1), 42);
        lua_pop(L, 1);
        // Drops the copy held by the std::any; v, the other copy, goes at the closing brace. Both
        // are gone well before scr and its Lua state.
        got.reset();
    }
    // A function without results still gives a std::any with a value, whose LuaValue is not valid.
    // An empty std::any means that the call failed, as with nosuch below, so callers have to tell
    // the two apart.
    std::any none = scr.doScriptFn("nothing", &e);
    EXPECT_FALSE(std::any_cast<LuaValue>(none)->Valid());

    Error e2;
    EXPECT_FALSE(scr.doScriptFn("nosuch", &e2).has_value());
    EXPECT_TRUE(e2.CheckId(MsgScript::ScriptRuntimeError));
    EXPECT_NE(Text(e2).find("attempt to call a nil value"), std::string::npos) << Text(e2);
    EXPECT_NE(Text(e2).find("stack traceback:"), std::string::npos);

    // os.exit: in a called function the caller learns of it; at a file's top level the load
    // only stops.
    Error e3;
    EXPECT_FALSE(scr.doScriptFn("quits", &e3).has_value());
    EXPECT_TRUE(e3.CheckId(MsgScript::OsExitRealError)) << Text(e3);
    WriteFile(dir + "/exits.lua", "before = true\nos.exit(1)\nafter = true\n");
    Error e4;
    // False with an empty Error is a result of its own: the file ended itself early through
    // os.exit. A caller that looks only at the Error would take this for a full run.
    EXPECT_FALSE(scr.doFile((dir + "/exits.lua").c_str(), &e4));
    EXPECT_FALSE(e4.Test()) << Text(e4);
    // The stopped load does not harm the state: functions defined earlier are still there and new
    // text still runs.
    EXPECT_TRUE(scr.fnExists("answer"));
    EXPECT_TRUE(scr.doStr("assert(before and not after)", &e4)) << Text(e4);

    // A file that is not there.
    Error e5;
    EXPECT_FALSE(scr.doFile((dir + "/missing.lua").c_str(), &e5));
    EXPECT_NE(Text(e5).find("cannot open"), std::string::npos);
}

TEST(ZvScript, RealErrorAndItsOptionHook)
{
    Error e;
    zvscript scr(1, 20191, &e);
    bool replace = false;
    // The hook captures replace by reference, so setting the variable later changes its answer
    // without another binding.
    scr.ConfigBinding(
        SCR_BINDING_LUA_OPTIONS,
        std::any(zvscript::OptionHook([&replace](SCR_BINDING_LUA_OPTS) { return replace; })), &e);
    // pcall catches the Lua error of os.exit, but the real error behind it stays recorded.
    // record() then offers a second one, and error('x') makes the call fail, so that the recorded
    // error is reported in place of 'x'. The function record may be defined later, since Lua looks
    // up the global when f runs.
    ASSERT_TRUE(scr.doStr("function f() pcall(os.exit) record() error('x') end", &e));
    lua_State *L = scr.GetImpl()->getState();
    LuaPushFunction(L, [&scr](lua_State *) {
        Error other;
        other.Set(MsgScript::GenericFatal) << "recorded";
        // Offers a competing real error. Whether it replaces the one recorded by os.exit is
        // decided by the option hook bound above.
        scr.SetRealError(&other, nullptr);
        return 0;
    });
    lua_setglobal(L, "record");
    // The hook refuses: the os.exit error stays.
    Error e1;
    scr.doScriptFn("f", &e1);
    EXPECT_TRUE(e1.CheckId(MsgScript::OsExitRealError)) << Text(e1);
    // The hook allows it: the later error replaces it.
    replace = true;
    Error e2;
    scr.doScriptFn("f", &e2);
    EXPECT_TRUE(e2.CheckId(MsgScript::GenericFatal)) << Text(e2);
}

TEST(ZvScript, TimeLimit)
{
    struct Case
    {
        const char *name;
        const char *code;
    } cases[] = {
        {"loop", "while true do end"},
        // pcall cannot swallow the limit: the error comes again right after it.
        {"pcall", "while true do pcall(function() while true do end end) end"},
        {"coroutine", "while true do coroutine.resume(coroutine.create(function() "
                      "while true do end end)) end"},
        // A child that ignores SIGTERM is killed.
        {"child", "os.execute(\"trap '' TERM; while :; do :; done\")"},
    };
    for (const Case &c : cases) {
        Error e;
        zvscript scr(1, 20191, &e);
        // The limit is in seconds: 1 appears as 00:00:01 in the message.
        scr.SetMaxTime(1);
        EXPECT_FALSE(scr.doStr(c.code, &e)) << c.name;
        EXPECT_TRUE(e.CheckId(MsgScript::ScriptMaxRunErr)) << c.name << ": " << Text(e);
        EXPECT_EQ(Text(e), "Script ran over time limit of 00:00:01.") << c.name;
        // It stopped at the limit, not long after (the script's own clock; a loaded machine
        // may add a second or two, never the run going on).
        EXPECT_LE(scr.getElapsedTime(), std::string("00:00:04")) << c.name;
        // Stopped for good.
        Error again;
        // The loop is far too short to hit the limit and the Error is new, so the refusal comes
        // from what the runtime remembers of the earlier run.
        EXPECT_FALSE(scr.doStr("for i = 1, 10 do end", &again)) << c.name;
        EXPECT_EQ(Text(again), "Script ran over time limit of 00:00:01.") << c.name;
    }
}

TEST(ZvScript, MemoryLimit)
{
    Error e;
    zvscript scr(1, 20191, &e);
    // The argument counts in MiB, while maxMem is kept in bytes: 1 becomes 1048576.
    scr.SetMaxMem(1);
    EXPECT_EQ(scr.maxMem, 1048576u);
    EXPECT_FALSE(scr.doStr("local t = {} for i = 1, 1e8 do t[i] = {} end", &e));
    EXPECT_EQ(Text(e), "Script ran over memory limit of 1048576 bytes.");
    // Large limits stay limits: 4096 MiB does not wrap to "none".
    scr.SetMaxMem(4096);
    // 4096 MiB is 4294967296 bytes, exactly 2 to the power of 32. In 32 bits that would be 0, so
    // both maxMem and the expected value need 64 bits.
    EXPECT_EQ(scr.maxMem, 4096ull << 20);
}

// Past the limit no growth is granted again: a refusal caught by pcall, inside a coroutine or
// not, is not a way on, and the run ends with the limit's message.
TEST(ZvScript, MemoryLimitHoldsAfterTheFirstRefusal)
{
    // The limit below is 4 MiB. A single string of 8 MiB exceeds it at once, while the loops get
    // there after a few strings of 1 MiB and then go on trying inside pcall.
    const char *cases[] = {
        "pcall(string.rep, 'x', 8 * 2^20) local s = string.rep('x', 64 * 2^20)",
        "local t = {} for i = 1, 300 do pcall(function() t[i] = string.rep('x', 2^20) end) end",
        ("local t = {} pcall(coroutine.wrap(function()\n"
         "  for i = 1, 300 do pcall(function() t[i] = string.rep('x', 2^20) end) end end))"),
        // The limit passed in the last step of a hook still fails it.
        "function hook() pcall(string.rep, 'x', 8 * 2^20) end",
    };
    for (const char *code : cases) {
        Error e;
        zvscript scr(1, 20191, &e);
        scr.SetMaxMem(4);
        bool ran = scr.doStr(code, &e);
        // Only the last text defines hook. Loading it must succeed, and the limit is passed in the
        // call; the other texts must already fail in doStr.
        if (scr.fnExists("hook")) {
            ASSERT_TRUE(ran) << Text(e);
            // The function itself returns normally, because its pcall swallows the refusal. The
            // Error checked below must be set all the same.
            scr.doScriptFn("hook", &e);
        } else {
            EXPECT_FALSE(ran) << code;
        }
        EXPECT_EQ(Text(e), "Script ran over memory limit of 4194304 bytes.") << code;
        // Refused blocks are not added to the count, so it stays below the limit even after many
        // failed requests.
        EXPECT_LT(scr.bytesInUse, scr.maxMem) << code;
        Error again;
        EXPECT_FALSE(scr.doStr("local x = 1", &again)) << code;
        EXPECT_EQ(Text(again), "Script ran over memory limit of 4194304 bytes.") << code;
    }
}

// Lua does not verify precompiled chunks: every way a script or an extension file loads code
// takes text only. The chunk here would read far past its constants.
TEST(ZvScript, TextChunksOnly)
{
    std::string dir = zvtest::MakeTempDir("chunks");
    Error e;
    zvscript scr(1, 20191, &e);
    // Builds the bad chunk inside Lua. The pattern found is 8 bytes long: sub(1, at + 3) keeps its
    // first four, the packed word takes the place of the next four, and sub(at + 8) goes on right
    // behind them, so the length does not change. The assert stops the test if the dump lacks the
    // pattern. dir and bad are globals because the later texts use them.
    ASSERT_TRUE(
        scr.doStr(("dir = '" + dir +
                   "'\n"
                   "local d = string.dump(function() return 'k' end)\n"
                   "local at = assert(d:find(string.pack('<i4I4', 3, 1), 1, true))\n"
                   "bad = d:sub(1, at + 3) .. string.pack('<I4', 1 | (262143 << 14)) .. "
                   "d:sub(at + 8)\n"
                   "for _, name in ipairs{'bad.lua', 'badmod.lua'} do\n"
                   "  local f = io.open(dir .. '/' .. name, 'wb') f:write(bad) f:close()\n"
                   "end\n"
                   "local f = io.open(dir .. '/good.lua', 'w') f:write('return 7') f:close()")
                      .c_str(),
                  &e))
        << Text(e);
    // Covers load from a string and from a reader function, loadfile, dofile and require. The
    // reader hands out the chunk once and then nil, which ends the input. The assert turns the nil
    // and message of a failed load into an error that doStr reports.
    const char *refused[] = {
        "assert(load(bad))()",
        "assert(load(bad, 'bad', 'b'))()",
        "local parts = { bad } assert(load(function() return table.remove(parts) end))()",
        "assert(loadfile(dir .. '/bad.lua'))()",
        "assert(loadfile(dir .. '/bad.lua', 'bt'))()",
        "dofile(dir .. '/bad.lua')",
        "package.path = dir .. '/?.lua' require('badmod')",
    };
    for (const char *code : refused) {
        Error run;
        EXPECT_FALSE(scr.doStr(code, &run)) << code;
        // The message names mode 't' even for the rows that ask for 'b' or 'bt': the mode given by
        // the script does not widen what is accepted.
        EXPECT_NE(Text(run).find("attempt to load a binary chunk (mode is 't')"), std::string::npos)
            << code << "\n"
            << Text(run);
    }
    // The same rule for the entry points used from C++: doFile here and doStr below.
    Error file;
    EXPECT_FALSE(scr.doFile((dir + "/bad.lua").c_str(), &file));
    EXPECT_NE(Text(file).find("attempt to load a binary chunk"), std::string::npos) << Text(file);
    Error str;
    // doStr gets a plain char pointer, so the zero bytes in the dump may cut it short. The
    // signature at its start is enough for Lua to see a binary chunk.
    EXPECT_FALSE(scr.doStr(ReadFile(dir + "/bad.lua").c_str(), &str));
    EXPECT_NE(Text(str).find("attempt to load a binary chunk"), std::string::npos) << Text(str);

    // Text goes on loading as before, in every form.
    Error text;
    // The second assert asks for mode 'b' and still loads text, so the script's mode is not
    // applied. The last asserts check that the replaced functions keep Lua's own messages: load is
    // named in the argument error, and require still lists the files it tried.
    EXPECT_TRUE(
        scr.doStr("assert(load('return 1')() == 1)\n"
                  "assert(load('return x', 'c', 'b', { x = 2 })() == 2)\n"
                  "local parts = { 'return 3' }\n"
                  "assert(load(function() return table.remove(parts) end)() == 3)\n"
                  "assert(loadfile(dir .. '/good.lua')() == 7)\n"
                  "assert(dofile(dir .. '/good.lua') == 7)\n"
                  "package.path = dir .. '/?.lua' assert(require('good') == 7)\n"
                  "local ok, err = pcall(load, {})\n"
                  "assert(err:find(\"bad argument #1 to 'load'\", 1, true), err)\n"
                  "assert(select(2, pcall(require, 'nosuch')):find(\"no file '\" .. dir, 1, true))",
                  &text))
        << Text(text);
}

// An error object that is not a string tells its own text through __tostring.
TEST(ZvScript, UncaughtErrorObjectShowsItsText)
{
    Error e;
    zvscript scr(1, 20191, &e);
    // Used twice, as the top level of a text and as the body of hook, because doStr and doScriptFn
    // must both show the object's text.
    const char *raise = "local x = Vireon.Core.ZVAPI.Error.new() x:Set(3, 'told by the object')\n"
                        "error(x)";
    Error run;
    EXPECT_FALSE(scr.doStr(raise, &run));
    EXPECT_NE(Text(run).find("told by the object"), std::string::npos) << Text(run);
    ASSERT_TRUE(scr.doStr((std::string("function hook() ") + raise +
                           " end\n"
                           "function table_hook() error(setmetatable({}, { __tostring = "
                           "function() return 'a table says so' end })) end\n"
                           "function plain() error(io.stdout) end")
                              .c_str(),
                          &e))
        << Text(e);
    struct Case
    {
        const char *fn, *text;
    } cases[] = {
        {"hook", "told by the object"},
        {"table_hook", "a table says so"},
        {"plain", "file ("},
    };
    // The plain row raises io.stdout, whose __tostring gives "file (" and then an address. The
    // address changes from run to run, so only the start is compared.
    for (const Case &c : cases) {
        Error call;
        scr.doScriptFn(c.fn, &call);
        EXPECT_NE(Text(call).find(c.text), std::string::npos) << c.fn << ": " << Text(call);
    }
    // With a metatable but no __tostring there is no text to ask for, and the message falls back
    // to naming the type.
    Error bare;
    EXPECT_FALSE(scr.doStr("error(setmetatable({}, {}))", &bare));
    EXPECT_NE(Text(bare).find("(error object is a table value)"), std::string::npos) << Text(bare);
}

TEST(ZvScript, AllocatorRefusesOnlyGrowth)
{
    Error e;
    zvscript scr(1, 20191, &e);
    // Set directly, since SetMaxMem counts in MiB. The open state already uses more than one byte,
    // so any growth is now over the limit.
    scr.maxMem = 1;
    void *ud = &scr;
    uint64_t before = scr.bytesInUse;
    // The limit is reached: a new block is refused and the run marked stopped ...
    EXPECT_EQ(zvscript::impl53::Allocator(ud, nullptr, LUA_TTABLE, 64), nullptr);
    EXPECT_TRUE(scr.stopped);
    EXPECT_EQ(scr.bytesInUse, before);
    // ... while shrinking and freeing always work and keep the count right.
    scr.stopped = false;
    void *block = malloc(128);
    // The block comes from malloc and not from the Allocator, so its 128 bytes are added by hand.
    // The count then goes from before + 128 to before + 32 on shrinking, and back to before on
    // freeing.
    scr.bytesInUse += 128;
    void *smaller = zvscript::impl53::Allocator(ud, block, 128, 32);
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(scr.bytesInUse, before + 32);
    // A refused growth must leave the old block valid and still counted, as realloc does; the next
    // call frees that same block.
    EXPECT_EQ(zvscript::impl53::Allocator(ud, smaller, 32, 64), nullptr); // growth: refused
    // A new size of 0 frees the block, and null is the normal result here, not a refusal. The
    // count below tells the two apart.
    EXPECT_EQ(zvscript::impl53::Allocator(ud, smaller, 32, 0), nullptr);
    EXPECT_EQ(scr.bytesInUse, before);
    // Takes the limit off again before scr is destroyed, so that closing the state does not run
    // under a limit of one byte.
    scr.maxMem = 0;
}

TEST(ZvScript, WithoutLimitsALongRunFinishes)
{
    Error e;
    zvscript scr(1, 20191, &e);
    // The index keeps the table at 1000 entries at most: with #t at 999 the next slot is 1000,
    // with #t at 1000 it is 1 again. The loop makes garbage all the time, yet memory does not grow
    // with its length.
    EXPECT_TRUE(scr.doStr("local t0 = os.clock() local t = {}\n"
                          "while os.clock() - t0 < 2 do t[#t % 1000 + 1] = {} end",
                          &e))
        << Text(e);
    EXPECT_GE(scr.getElapsedTime(), "00:00:02");
}

TEST(ZvScript, Formats)
{
    struct Case
    {
        int64_t ns;
        const char *text;
    } cases[] = {
        {0, "00:00:00"},
        {5000000000LL, "00:00:05"},
        {3661000000000LL, "01:01:01"},
        {360000000000000LL, "100:00:00"},
    };
    // 3661 seconds are one hour, one minute and one second. 360000 seconds are 100 hours: the
    // hours take a third digit and do not turn into days.
    for (const Case &c : cases)
        EXPECT_EQ(zvscript::fmtDuration(c.ns), c.text);
    EXPECT_EQ(zvscript::fmtMem(1048576), "1048576");

    const char *names[] = {"none", "tracing", "crystal_ball"};
    for (int i = 0; i < 3; ++i) {
        zvscript::DEBUG d = zvscript::NONE;
        EXPECT_TRUE(zvscript::DebugStrToEnum(names[i], d));
        // Ties the names to the enum's values 0, 1 and 2; the array above has to stay in that
        // order.
        EXPECT_EQ(d, i);
        std::string back;
        EXPECT_TRUE(zvscript::DebugEnumToStr(d, back));
        EXPECT_EQ(back, names[i]);
    }
    // Starts from a value other than NONE to show that an unknown name leaves the variable as it
    // was and does not reset it.
    zvscript::DEBUG d = zvscript::TRACING;
    EXPECT_FALSE(zvscript::DebugStrToEnum("loud", d));
    EXPECT_EQ(d, zvscript::TRACING);
}

TEST(ZvScript, TraceOfAScript)
{
    std::string dir = zvtest::MakeTempDir("trace");
    std::string script = dir + "/three.lua";
    WriteFile(script, "local function f()\n  return 1\nend f()\n");
    {
        Error e;
        zvscript scr(1, 20191, &e);
        StrBuf name("three");
        StrBuf where(dir.c_str());
        EXPECT_TRUE(scr.SupportsDebugType(zvscript::TRACING));
        EXPECT_FALSE(scr.SupportsDebugType(zvscript::CRYSTAL_BALL));
        scr.SetDebug(zvscript::TRACING, &name, where, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        EXPECT_TRUE(scr.doFile(script.c_str(), &e)) << Text(e);
    }
    // Read after the block above has destroyed scr, so that whatever is written or flushed at its
    // end is in the file.
    std::string trace = ReadFile(dir + "/.zv-debug-tracing.txt");
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // Each line starts with a time as seconds and fraction, the process id and the name given to
    // SetDebug.
    const std::string head = "[0-9]+\\.[0-9]+ " + std::to_string(getpid()) + " three ";
    // These are regular expressions, matched against whole lines. The dots in the script's path
    // are escaped so that they match only dots.
    std::vector<std::string> want = {
        head + "Start of script",
        head + std::regex_replace(script, std::regex("[.]"), "\\."),
        head + "    1 >>>  local function f\\(\\)", // call
        head + "    2 >>>    return 1",             // line
        head + "    3 >>>  end f\\(\\)",            // return
        head + "End of script",
    };
    // getline gives no extra line for a single newline at the end, so the empty last line means
    // that the file ends with two. The count is asserted because the loop below indexes lines by
    // the same positions.
    ASSERT_EQ(lines.size(), want.size() + 1) << trace; // and the closing empty line
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i])))
            << "line " << i << ": " << lines[i];
    EXPECT_EQ(lines.back(), "");
}

TEST(ZvScript, TraceFailsWhenTheSourceCannotBeRead)
{
    std::string dir = zvtest::MakeTempDir("trace2");
    std::string script = dir + "/gone.lua";
    WriteFile(script, "function g() return 1 end");
    Error e;
    zvscript scr(1, 20191, &e);
    StrBuf where(dir.c_str());
    scr.SetDebug(zvscript::TRACING, nullptr, where, &e);
    ASSERT_TRUE(scr.doFile(script.c_str(), &e)); // its main chunk is not traced
    // Removed between loading and calling: g is already compiled and could run, but tracing it
    // needs the text of the source file. That failure must fail the run.
    unlink(script.c_str());
    Error e2;
    EXPECT_FALSE(scr.doStr("g()", &e2));
    EXPECT_TRUE(e2.CheckId(MsgScript::GenericFatal)) << Text(e2);
    EXPECT_NE(Text(e2).find("could not open source file '" + script + "'"), std::string::npos);
}

// Binds setcs(n) and getcs() to the thread's current charset.
void BindCharset(zvscript &scr)
{
    lua_State *L = scr.GetImpl()->getState();
    // The arguments are read from S, the state that makes the call, and the returned number tells
    // Lua how many results lie on the stack.
    LuaPushFunction(L, [](lua_State *S) {
        GlobalCharSet::Set(static_cast<int>(LuaCheck::Integer(S, 1)));
        return 0;
    });
    lua_setglobal(L, "setcs");
    LuaPushFunction(L, [](lua_State *S) {
        lua_pushinteger(S, GlobalCharSet::Get());
        return 1;
    });
    lua_setglobal(L, "getcs");
}

TEST(ZvScript, NestedRunKeepsTheThreadsCharset)
{
    const int process = GlobalCharSet::Get();
    Error e;
    zvscript scr(1, 20191, &e);
    BindCharset(scr);
    lua_State *L = scr.GetImpl()->getState();
    // Starts a second run on the same runtime while the outer one is still active. The inner Error
    // is separate, so a failure is passed on by throwing a LuaError, which makes the outer text
    // fail too.
    LuaPushFunction(L, [&scr](lua_State *) {
        Error inner;
        if (!scr.doStr("assert(getcs() == 5) setcs(6)", &inner))
            throw LuaError("inner run failed");
        return 0;
    });
    lua_setglobal(L, "nested");
    // The charset goes from 5, seen by the inner run, to 6, still in force after it returns, and
    // then to 7. Only the end of the outer run brings back the value from before.
    EXPECT_TRUE(scr.doStr("setcs(5) nested() assert(getcs() == 6) setcs(7)", &e)) << Text(e);
    EXPECT_EQ(GlobalCharSet::Get(), process);
}

TEST(ZvScript, CharsetChangesStayOnTheirThread)
{
    const int process = GlobalCharSet::Get();
    // Each thread has its own runtime and Error and writes only its own flag, which is read after
    // the join. The expectations stay on the main thread.
    auto body = [](int mine, bool *ok) {
        Error e;
        zvscript scr(1, 20191, &e);
        BindCharset(scr);
        std::string code = "for i = 1, 2000 do setcs(" + std::to_string(mine) +
                           ") assert(getcs() == " + std::to_string(mine) + ") end";
        *ok = true;
        // Twenty runs of 2000 rounds give the threads time to overlap. With a charset shared
        // between them, one would sooner or later read the other's number and its assert would
        // fail.
        for (int i = 0; i < 20 && *ok; ++i)
            *ok = scr.doStr(code.c_str(), &e);
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(body, 3, &ok1);
    std::thread t2(body, 8, &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_EQ(GlobalCharSet::Get(), process);
}

} // namespace
