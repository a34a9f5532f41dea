// The message objects of the script client object: codes, severity and text of a copied Error.
#include "script/libs/zv-lua/zverror.h"

#include "script/luafunction.h"
#include "script/luausertype.h"
#include "script/zvscriptbindings.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace ZVLua {

ZVError::ZVError(const Error &reported) : err(reported)
{
    err.Snap(); // the copy owns its texts: the reported error may be reused at once
}

// The message count is checked before GetId(0) is asked for, and a null id is caught as well, so
// an Error without messages yields 0.
int ZVError::GetId() const
{
    ErrorId *id = err.GetErrorCount() > 0 ? err.GetId(0) : nullptr;
    return id ? id->UniqueCode() : 0;
}

std::string ZVError::Inspect() const
{
    return "[Gen:" + std::to_string(GetGeneric()) + "/Sev:" + std::to_string(GetSeverity()) +
           "]: " + GetText();
}

std::string ZVError::GetText() const
{
    StrBuf out;
    err.Fmt(out, EF_PLAIN);
    return std::string(out.Text(), out.Length());
}

// The table is pushed before the dictionary is looked up, so the caller gets exactly one value in
// every case; an Error without messages gives an empty table.
void ZVError::GetDict(lua_State *L)
{
    LuaPushNewTable(L);
    // Taken as an absolute index because each turn of the loop pushes a name and a value above the
    // table; LuaRawSet removes both again, so t stays valid for the next variable.
    int t = lua_gettop(L);
    StrDict *dict = err.GetErrorCount() > 0 ? err.GetDict() : nullptr;
    if (!dict)
        return;
    StrRef name, value;
    for (int i = 0; dict->GetVar(i, name, value); ++i) {
        LuaPushString(L, std::string_view(name.Text(), name.Length()));
        LuaPushString(L, std::string_view(value.Text(), value.Length()));
        LuaRawSet(L, t);
    }
}

namespace {

ZVError *Self(lua_State *L)
{
    return LuaToObject<ZVError>(L, 1);
}

} // namespace

void ZVError::doBindings(lua_State *L, int zv)
{
    // Made absolute first, since the pushes below would shift a relative index: with four values
    // on the stack, -1 becomes 4 and keeps naming the same table.
    zv = lua_absindex(L, zv);
    LuaUsertype t = LuaUsertype::Of<ZVError>(L, "Message");
    t.Function("msgid",
               [](lua_State *S) {
                   lua_pushinteger(S, Self(S)->GetId());
                   return 1;
               })
        .Function("generic",
                  [](lua_State *S) {
                      lua_pushinteger(S, Self(S)->GetGeneric());
                      return 1;
                  })
        .Function("serverity",
                  [](lua_State *S) {
                      lua_pushinteger(S, Self(S)->GetSeverity());
                      return 1;
                  })
        .Function("inspect",
                  [](lua_State *S) {
                      LuaPushString(S, Self(S)->Inspect());
                      return 1;
                  })
        .Function("to_s", [](lua_State *S) {
            LuaPushString(S, Self(S)->GetText());
            return 1;
        });
    t.PushClass();
    LuaSetField(L, zv, "Message");
}

void ZVError::Install(ScriptBindingContext &ctx)
{
    doBindings(ctx.L, ctx.table);
}

} // namespace ZVLua
