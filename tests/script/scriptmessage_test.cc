// ZV.Message: codes, severity and text of a reported error, held after its source is gone.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "script/libs/zv-lua/zverror.h"
#include "script/luausertype.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// Checks that a script can still question an error message after the Error it came from is gone.
// An Error is wrapped in a shared ZVError and handed to Lua as the global m, then the Error is
// cleared, refilled and destroyed before Lua assertions read its codes and text. A second test
// pushes an error's named arguments as a Lua table. Errors raised inside Lua come back through an
// Error, which this helper renders for the failure output.
std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

TEST(ScriptMessage, AnswersAfterItsSourceIsReset)
{
    static const ErrorId severityOnly = {0x30000000, "Only a severity."};
    static const ErrorId warning = {ErrorOf(6, 21, E_WARN, 17, 1), "File %file% is locked."};
    static const ErrorId failed = {ErrorOf(3, 5, E_FAILED, 17, 0), "Second message."};
    struct Case
    {
        std::function<void(Error &)> set;
        const char *check; // script over the message m
    } cases[] = {
        {[](Error &e) { e.Set(severityOnly); },
         "assert(m:msgid() == 0 and m:generic() == 0 and m:serverity() == 3)\n"
         "assert(m:to_s() == 'Only a severity.')"},
        {[](Error &e) { e.Set(warning) << "//d/a"; },
         "assert(m:msgid() == 6 * 1024 + 21 and m:generic() == 17 and m:serverity() == 2)\n"
         "assert(m:to_s() == 'File //d/a is locked.', m:to_s())\n"
         "assert(m:inspect() == '[Gen:17/Sev:2]: File //d/a is locked.', m:inspect())"},
        {[](Error &e) {
             e.Set(warning) << "x";
             // A second Set adds to the first: its text is listed first and the severity rises
             // from 2 to 3, while msgid still answers with the first error's 6 * 1024 + 21 = 6165.
             e.Set(failed);
         },
         "assert(m:inspect():sub(1, 15) == '[Gen:17/Sev:3]:' and m:inspect():sub(16, 16) == ' ')\n"
         "assert(m:to_s() == 'Second message.\\nFile x is locked.', m:to_s())\n"
         "assert(m:msgid() == 6 * 1024 + 21)"},
        {[](Error &) {}, "assert(m:msgid() == 0 and m:serverity() == 0 and m:to_s() == '')"},
    };
    for (const Case &c : cases) {
        Error e;
        zvscript scr(1, 20191, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        lua_State *L = scr.GetImpl()->getState();
        {
            Error reported;
            c.set(reported);
            auto held = std::make_shared<ZVLua::ZVError>(reported);
            LuaPushShared(L, held);
            lua_setglobal(L, "m");
            // If the ZVError only pointed at its source, the later cases would now read 'Only a
            // severity.' instead of their own text.
            reported.Clear();
            reported.Set(severityOnly); // the source is reused and then gone
        }                               // the result list's holder is released too
        // Collecting while m is still a global shows that Lua's own reference is enough to keep
        // the message alive.
        EXPECT_TRUE(scr.doStr("collectgarbage() assert(ZV.Message.new == nil)", &e)) << Text(e);
        EXPECT_TRUE(scr.doStr(c.check, &e)) << c.check << "\n" << Text(e);
    }
}

TEST(ScriptMessage, DictOfArguments)
{
    static const ErrorId two = {ErrorOf(6, 1, E_FAILED, 2, 2), "%a% and %b%"};
    Error e;
    zvscript scr(1, 20191, &e);
    lua_State *L = scr.GetImpl()->getState();
    Error reported;
    reported.Set(two) << "one"
                      << "two";
    // An Error that was never set has no arguments and must give an empty table: next(empty) would
    // raise on nil.
    ZVLua::ZVError m(reported), none{Error()};
    m.GetDict(L);
    lua_setglobal(L, "d");
    none.GetDict(L);
    lua_setglobal(L, "empty");
    EXPECT_TRUE(scr.doStr("assert(d.a == 'one' and d.b == 'two' and next(empty) == nil)", &e))
        << Text(e);
}

} // namespace
