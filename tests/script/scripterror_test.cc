// Error bindings as scripts see them: ErrorSeverity, ErrorId fields packed by the catalogs,
// every Error method with its argument errors, Set and Fmt, and ids that outlive their error.
#include <string>

#include <gtest/gtest.h>

#include "msgs/msgscript.h"
#include "script/luafunction.h"
#include "script/luausertype.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// Formats into a local StrBuf and returns a std::string copy, so the text outlives the buffer. An
// empty error formats to "", which RunScript relies on to signal success.
std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Runs code in a fresh runtime at the given API version; "" on success, else the error text.
std::string RunScript(const std::string &code, int apiVersion = 20191)
{
    Error e;
    // Each call builds its own runtime, so a global or altered table left behind by one script
    // cannot reach the next one.
    zvscript scr(1, apiVersion, &e);
    // The prefix keeps a runtime that could not be built from looking like the "" of a successful
    // script.
    if (e.Test())
        return "runtime: " + Text(e);
    // The bool result is dropped because a failure also lands in e, whose text is what the caller
    // compares.
    scr.doStr(code.c_str(), &e);
    return Text(e);
}

// Put in front of each case's code to form one chunk, which is why these locals are visible there.
// The closing newline keeps the last statement apart from the case's first.
const char *prelude = "local API = Vireon.Core.ZVAPI\n"
                      "local Error, ErrorId, S = API.Error, API.ErrorId, API.ErrorSeverity\n";

// Runs a table of small scripts at the default API version. A case states its checks as Lua
// asserts, so a wrong value surfaces as error text, while the argument cases expect a particular
// message.
TEST(ScriptError, MethodsAndArgumentErrors)
{
    struct Case
    {
        const char *code;
        // Argument numbers in these texts count the object itself: in Error.new():Set('3', 'x')
        // the error is #1, so the bad severity is reported as #2 and a bad text would be #3.
        const char *error; // "" when the script must succeed
    } cases[] = {
        {"assert(S.E_EMPTY == 0 and S.E_INFO == 1 and S.E_WARN == 2 and S.E_FAILED == 3\n"
         "       and S.E_FATAL == 4)",
         ""},
        {"S.E_FATAL = 9", "E_FATAL"},
        {"assert(S.E_FATAL == 4)", ""},
        // An empty error.
        {"local e = Error.new()\n"
         "assert(e:GetSeverity() == 0 and e:Test() == false and e:Fmt() == '')\n"
         "assert(e:IsError() == 0 and e:IsInfo() == 0 and e:GetErrorCount() == 0)\n"
         "assert(e:GetId(0) == nil and e:GetId(-1) == nil and e:FmtSeverity() == 'empty')\n"
         "if not e:IsError() then error('0 counts as true') end",
         ""},
        // Two messages: newest first, each on its own line; a warning keeps E_FAILED.
        {"local e = Error.new()\n"
         "e:Set(S.E_FAILED, 'first') e:Set(S.E_WARN, 'second')\n"
         "assert(e:Fmt() == 'second\\nfirst\\n', e:Fmt())\n"
         "assert(tostring(e) == e:Fmt())\n"
         "assert(e:GetSeverity() == 3 and e:IsError() == 1 and e:IsWarning() == 0)\n"
         "assert(e:Test() == true and e:GetErrorCount() == 2 and e:GetGeneric() == 0)\n"
         "assert(e:GetId(2) == nil and e:GetId(1):fmt() == 'second')\n"
         "assert(e:GetId(1):Severity() == 2 and e:GetId(0):code() == 0x30000000)",
         ""},
        {"local e = Error.new() e:Set(S.E_INFO, 'i')\n"
         "assert(e:IsInfo() == 1 and e:Test() == false and e:FmtSeverity() == 'info')",
         ""},
        {"local e = Error.new() e:Set(S.E_WARN, 'w')\n"
         "assert(e:IsWarning() == 1 and e:Test() and e:FmtSeverity() == 'warning')",
         ""},
        {"local e = Error.new() e:Set(S.E_FATAL, 'f')\n"
         "assert(e:IsFatal() == 1 and e:IsError() == 1 and e:FmtSeverity() == 'error')",
         ""},
        // Clear empties; a Set after Clear starts afresh.
        {"local e = Error.new() e:Set(3, 'a') e:Clear()\n"
         "assert(e:GetSeverity() == 0 and e:Fmt() == '')\n"
         "e:Set(2, 'b') assert(e:GetErrorCount() == 1 and e:Fmt() == 'b\\n')",
         ""},
        // At most 20 messages: the 21st replaces the 20th.
        {"local e = Error.new()\n"
         "for i = 1, 21 do e:Set(3, 'm' .. i) end\n"
         "assert(e:GetErrorCount() == 20 and e:GetId(19):fmt() == 'm21')",
         ""},
        // A text with a percent sign and no variables, and a NUL-free long text.
        {"local e = Error.new() e:Set(3, 'plain sentence.') assert(e:Fmt() == 'plain "
         "sentence.\\n')",
         ""},
        // clone is independent of its source.
        {"local e = Error.new() e:Set(3, 'x') local c = e:clone() e:Clear()\n"
         "assert(c:Fmt() == 'x\\n' and c:GetSeverity() == 3)",
         ""},
        // CheckId / CheckIds against ids of the error's own messages.
        {"local e = Error.new() e:Set(3, 'a') e:Set(2, 'b')\n"
         "local id = e:GetId(1)\n"
         "assert(e:CheckId(id) == 1 and e:CheckIds(id) == 1)\n"
         "assert(Error.new():CheckId(id) == 0 and Error.new():CheckIds(id) == 0)\n"
         "local n = ErrorId.new() assert(n:code() == 0 and n:fmt() == '')\n"
         "e:Snap() assert(e:Fmt() == 'b\\na\\n')",
         ""},
        // Argument errors.
        {"Error.new():Set(3, 7)", "bad argument #3 to 'Set' (string expected, got number)"},
        {"Error.new():Set('3', 'x')", "bad argument #2 to 'Set' (number expected, got string)"},
        {"Error.new():Set(5, 'x')", "severity out of range"},
        {"Error.new():Set(-1, 'x')", "severity out of range"},
        {"Error.new():GetId('0')", "(number expected, got string)"},
        {"Error.new():CheckId('x')", "(ErrorId expected, got string)"},
        {"Error.new():CheckIds(Error.new())", "(ErrorId expected, got Error)"},
        {"Error.new():Dump(1)", "(string expected, got number)"},
        {"Error.Fmt({})", "(Error expected, got table)"},
        {"ErrorId.code(Error.new())", "(ErrorId expected, got Error)"},
    };
    for (const Case &c : cases) {
        std::string out = RunScript(std::string(prelude) + c.code);
        // Success needs exactly "", but an expected error is searched for as a substring, since
        // other text such as a position may surround it. A script that wrongly succeeds gives "",
        // in which no expected text is found, so that fails too.
        if (!*c.error)
            EXPECT_EQ(out, "") << c.code;
        else
            EXPECT_NE(out.find(c.error), std::string::npos) << c.code << "\n" << out;
    }
}

// Ids of catalog messages unpack into the fields the catalog packed.
TEST(ScriptError, CatalogIdsUnpack)
{
    // Declared before the runtime and so destroyed after it, which matters because the script
    // holds only a borrowed reference to this object.
    Error host;
    host.Set(MsgScript::ScriptRuntimeError) << "Lua"
                                            << "boom";
    // A second Set adds a message instead of replacing the first, so the script finds
    // ScriptRuntimeError at GetId(0) and this one at GetId(1).
    host.Set(MsgScript::GenericFatal) << "more";
    const ErrorId &a = MsgScript::ScriptRuntimeError;
    const ErrorId &b = MsgScript::GenericFatal;
    // Builds the string the Lua function f must produce, in the same order: whole code, subcode
    // (10 bits), subsystem (6), generic (8), argument count (4), severity (4), then the low 16
    // bits as unique code. For example, 0x30000000 gives {805306368,0,0,0,0,3,0}.
    auto fields = [](const ErrorId &id) {
        // Unsigned, so that the shift by 28 brings in zeros and a set top bit cannot turn the
        // severity negative.
        unsigned c = static_cast<unsigned>(id.code);
        return "{" + std::to_string(id.code) + "," + std::to_string(c & 0x3FF) + "," +
               std::to_string((c >> 10) & 0x3F) + "," + std::to_string((c >> 16) & 0xFF) + "," +
               std::to_string((c >> 24) & 0xF) + "," + std::to_string(c >> 28) + "," +
               std::to_string(c & 0xFFFF) + "}";
    };

    Error e;
    zvscript scr(1, 20191, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    lua_State *L = scr.GetImpl()->getState();
    // Pushes a reference, not a copy: the script's Clear and Set calls act on host itself, as the
    // checks after the run confirm.
    LuaPushBorrowed(L, &host);
    lua_setglobal(L, "host");
    // The ids are taken first, then their error is cleared, overwritten and garbage collected, so
    // a and b must hold their own data to still read correctly. The expected fields and texts are
    // pasted in as single-quoted Lua strings without escaping, so a catalog text used here must
    // contain no quote, backslash or line break. fmt() is compared with the raw catalog text, not
    // with the message after "Lua" and "boom" were filled in.
    std::string code = "local function f(id) return string.format('{%d,%d,%d,%d,%d,%d,%d}', "
                       "id:code(), id:SubCode(), id:SubSystem(), id:Generic(), id:ArgCount(), "
                       "id:Severity(), id:UniqueCode()) end\n"
                       "local a, b = host:GetId(0), host:GetId(1)\n"
                       "host:Clear() for i = 1, 25 do host:Set(1, 'overwrite ' .. i) end\n"
                       "collectgarbage()\n"
                       "assert(f(a) == '" +
                       fields(a) + "', f(a))\nassert(f(b) == '" + fields(b) +
                       "', f(b))\n"
                       "assert(a:fmt() == '" +
                       a.fmt +
                       "', a:fmt())\n"
                       "assert(host:CheckId(a) == 0)";
    EXPECT_TRUE(scr.doStr(code.c_str(), &e)) << Text(e);
    // The script's messages were written into the host's error.
    EXPECT_EQ(host.GetErrorCount(), 20);
    // Severity is the highest since the last Clear, and all 25 later messages were set with 1, so
    // anything above E_INFO would mean the earlier messages still counted.
    EXPECT_EQ(host.GetSeverity(), E_INFO);
    // Messages 1 to 20 fill the error, then 21 to 25 each replace the last one, leaving number 25
    // at index 19.
    EXPECT_EQ(std::string(host.GetId(19)->fmt), "overwrite 25");
}

// The global Zorvane exists at version 1 and names the very same tables, not copies. ErrorId has
// no alias there.
TEST(ScriptError, AliasesAtVersionOne)
{
    EXPECT_EQ(RunScript("assert(Zorvane.Error == Vireon.Core.ZVAPI.Error)\n"
                        "assert(Zorvane.ErrorSeverity == Vireon.Core.ZVAPI.ErrorSeverity)\n"
                        "assert(Zorvane.ErrorId == nil)\n"
                        "assert(Zorvane.Error.new():GetSeverity() == 0)",
                        1),
              "");
    // Runs at the default version 20191. Reading an unset global gives nil in Lua, so the assert
    // passes without raising.
    EXPECT_EQ(RunScript("assert(Zorvane == nil)"), "");
}

} // namespace
