// The Error, ErrorId and ErrorSeverity bindings: methods over the system's Error, ids copied out
// of an error so they stay valid, and Set building a message of the script's own text.
#include "script/libs/zvapi/errorlua.h"

#include <memory>
#include <string>

#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luareadonly.h"
#include "script/luausertype.h"
#include "script/zvscriptbindings.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// Reads argument 1, which in a colon call such as e:Test() is the error itself. The pointer is
// borrowed from the Lua object, so use it only while that argument is on the stack.
Error *Self(lua_State *L)
{
    return LuaToObject<Error>(L, 1);
}

ErrorIdLua *SelfId(lua_State *L)
{
    return LuaToObject<ErrorIdLua>(L, 1);
}

// Serves both the Fmt method and the __tostring metamethod, so e:Fmt() and tostring(e) give the
// same text. The text is pushed with its length, so a zero byte inside it doesn't cut it short.
int PushFmt(lua_State *L)
{
    StrBuf out;
    Self(L)->Fmt(out, EF_NEWLINE);
    LuaPushString(L, std::string_view(out.Text(), out.Length()));
    return 1;
}

// Wraps a plain function over ErrorId as a script method. Id() builds a temporary ErrorId whose
// fmt points into the script object's own string, so get may read it during the call but must not
// keep it.
LuaBodyFn IdField(int (*get)(const ErrorId &))
{
    return [get](lua_State *L) {
        lua_pushinteger(L, get(SelfId(L)->Id()));
        return 1;
    };
}

// Wraps an int getter of Error given as a member pointer. The result reaches the script as a
// number, and Lua treats 0 as true, so a script has to write e:IsError() ~= 0. Test is different:
// it pushes a boolean.
LuaBodyFn ErrorInt(int (Error::*get)() const)
{
    return [get](lua_State *L) {
        lua_pushinteger(L, (Self(L)->*get)());
        return 1;
    };
}

void Severities(lua_State *L, int api)
{
    static const struct
    {
        const char *name;
        int value;
    } rows[] = {{"E_EMPTY", E_EMPTY},
                {"E_INFO", E_INFO},
                {"E_WARN", E_WARN},
                {"E_FAILED", E_FAILED},
                {"E_FATAL", E_FATAL}};
    // The size hint 5 matches the number of rows; adjust it when a severity is added.
    LuaPushNewTable(L, 0, 5);
    for (const auto &r : rows) {
        lua_pushinteger(L, r.value);
        LuaSetField(L, -2, r.name);
    }
    // The table is locked only after the loop has filled it, since the fields are set by ordinary
    // assignment.
    LuaMakeReadOnly(L);
    LuaSetField(L, api, "ErrorSeverity");
}

void Ids(lua_State *L, int api)
{
    LuaUsertype t = LuaUsertype::Of<ErrorIdLua>(L, "ErrorId");
    t.Function("new",
               [](lua_State *S) {
                   // A new id starts with code 0 and an empty format text, the defaults of
                   // ErrorIdLua.
                   LuaPushOwned(S, std::make_unique<ErrorIdLua>());
                   return 1;
               })
        .Function("code", IdField(+[](const ErrorId &id) { return id.code; }))
        .Function("fmt",
                  [](lua_State *S) {
                      LuaPushString(S, SelfId(S)->fmt);
                      return 1;
                  })
        .Function("SubCode", IdField(+[](const ErrorId &id) { return id.SubCode(); }))
        .Function("SubSystem", IdField(+[](const ErrorId &id) { return id.Subsystem(); }))
        .Function("Generic", IdField(+[](const ErrorId &id) { return id.Generic(); }))
        .Function("ArgCount", IdField(+[](const ErrorId &id) { return id.ArgCount(); }))
        .Function("Severity", IdField(+[](const ErrorId &id) {
                      // The severity is the top four bits of the code: 0x30000000 shifted right by
                      // 28 gives 3, which is E_FAILED. The cast to unsigned comes first because a
                      // signed code with its top bit set would shift to a negative number.
                      return static_cast<int>(static_cast<unsigned>(id.code) >> 28);
                  }))
        .Function("UniqueCode", IdField(+[](const ErrorId &id) { return id.UniqueCode(); }));
    t.PushClass();
    LuaSetField(L, api, "ErrorId");
}

void Errors(lua_State *L, int api)
{
    LuaUsertype t = LuaUsertype::Of<Error>(L, "Error");
    t.Function("new",
               [](lua_State *S) {
                   LuaPushOwned(S, std::make_unique<Error>());
                   return 1;
               })
        .Function("clone",
                  [](lua_State *S) {
                      // The copy is held by a unique_ptr until LuaPushOwned takes it, so an
                      // exception on the way frees it.
                      auto copy = std::make_unique<Error>();
                      *copy = *Self(S);
                      // After the assignment the copy may still refer to text held by the source.
                      // Snap gives it its own, so the clone stays valid when the source is cleared
                      // or collected.
                      copy->Snap();
                      LuaPushOwned(S, std::move(copy));
                      return 1;
                  })
        .Function("Test",
                  [](lua_State *S) {
                      lua_pushboolean(S, Self(S)->Test());
                      return 1;
                  })
        .Function("Fmt", PushFmt)
        .Function("Clear",
                  [](lua_State *S) {
                      Self(S)->Clear();
                      return 0;
                  })
        .Function("IsInfo", ErrorInt(&Error::IsInfo))
        .Function("IsWarning", ErrorInt(&Error::IsWarning))
        .Function("IsError", ErrorInt(&Error::IsError))
        .Function("IsFatal", ErrorInt(&Error::IsFatal))
        .Function("GetSeverity", ErrorInt(&Error::GetSeverity))
        .Function("FmtSeverity",
                  [](lua_State *S) {
                      LuaPushString(S, Self(S)->FmtSeverity());
                      return 1;
                  })
        .Function("GetGeneric", ErrorInt(&Error::GetGeneric))
        .Function("Set",
                  [](lua_State *S) {
                      Error *e = Self(S);
                      long long severity = LuaCheck::Integer(S, 2);
                      // A copy is taken because ErrorId needs a zero-terminated pointer. The id
                      // below borrows that pointer, so the string has to live until Snap has run.
                      std::string text(LuaCheck::String(S, 3));
                      // The code's top four bits and the severity texts hold only 0 to 4.
                      if (severity < E_EMPTY || severity > E_FATAL)
                          LuaCheck::ArgError(S, 2, "severity out of range 0 to 4");
                      // Only the severity is set in the code; the other parts stay 0. The cast to
                      // int can't lose anything, because the range was checked on the long long:
                      // 4294967297 is refused and doesn't wrap round to 1.
                      ErrorId id{ErrorOf(0, 0, static_cast<int>(severity), 0, 0), text.c_str()};
                      e->Set(id);
                      e->Snap(); // the error keeps its own copy of the text
                      return 0;
                  })
        .Function("GetErrorCount", ErrorInt(&Error::GetErrorCount))
        .Function("GetId",
                  [](lua_State *S) {
                      // Indexes count from 0, unlike Lua's usual 1. With two errors held, 0 and 1
                      // give an id, while 2 or -1 gives nil. The test is made on the long long,
                      // before the value is narrowed to int.
                      Error *e = Self(S);
                      long long i = LuaCheck::Integer(S, 2);
                      if (i < 0 || i >= e->GetErrorCount()) {
                          lua_pushnil(S);
                          return 1;
                      }
                      // The id is copied with its format text, so the script may keep it after
                      // this error is changed or gone.
                      LuaPushOwned(S, std::make_unique<ErrorIdLua>(*e->GetId(static_cast<int>(i))));
                      return 1;
                  })
        .Function("CheckId",
                  [](lua_State *S) {
                      Error *e = Self(S);
                      // The id borrows its format text from the object in argument 2, which stays
                      // on the stack for the whole call. The answer is the number 1 or 0, not a
                      // boolean.
                      ErrorId id = LuaToObject<ErrorIdLua>(S, 2)->Id();
                      lua_pushinteger(S, e->CheckId(id) ? 1 : 0);
                      return 1;
                  })
        .Function("CheckIds",
                  [](lua_State *S) {
                      Error *e = Self(S);
                      ErrorId id = LuaToObject<ErrorIdLua>(S, 2)->Id();
                      lua_pushinteger(S, e->CheckIds(id) ? 1 : 0);
                      return 1;
                  })
        .Function("Snap",
                  [](lua_State *S) {
                      Self(S)->Snap();
                      return 0;
                  })
        .Function("Dump", [](lua_State *S) {
            Error *e = Self(S);
            std::string label(LuaCheck::String(S, 2));
            e->Dump(label.c_str());
            std::fflush(stdout);
            return 0;
        });
    // tostring() of an error is its formatted text.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaTypeOf<Error>());
    // The table fetched from the registry under the address of Error's type record is now on top
    // of the stack. It takes the metamethod and is popped again, which leaves the stack as it was
    // for PushClass.
    LuaPushFunction(L, PushFmt);
    LuaSetField(L, -2, "__tostring");
    lua_pop(L, 1);
    t.PushClass();
    LuaSetField(L, api, "Error");
}

} // namespace

void ErrorLua::doBindings(lua_State *L, int api)
{
    // The index is made absolute because the steps below push values first. A relative -1 would
    // then mean the table just pushed and not the API table.
    api = lua_absindex(L, api);
    Severities(L, api);
    Ids(L, api);
    Errors(L, api);
}

void ErrorLua::Install(ScriptBindingContext &ctx)
{
    doBindings(ctx.L, ctx.table);
}
