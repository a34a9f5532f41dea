// Helpers shared by the native script modules.
#include "script/modules/modutil.h"

static int Missing(lua_State *L)
{
    std::string text =
        std::string(lua_tostring(L, lua_upvalueindex(2))) + " is not available in this build";
    throw LuaError(text);
}

void ModMissing(lua_State *L, const char *name)
{
    int t = lua_gettop(L);
    LuaPushString(L, name);
    LuaPushFunction(
        L, [](lua_State *S) { return Missing(S); }, 1);
    LuaSetField(L, t, name);
}

void ModSetInteger(lua_State *L, const char *name, long long value)
{
    int t = lua_gettop(L);
    lua_pushinteger(L, value);
    LuaSetField(L, t, name);
}
