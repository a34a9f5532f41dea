// Read-only tables: the proxy's metatable; its functions use only Lua API calls.
#include "script/luareadonly.h"

#include "script/luaerror.h"
#include "script/luaprotect.h"

namespace {

int Refuse(lua_State *L)
{
    // luaL_tolstring gives text for a key of any type, so assigning to t[true] also yields a
    // readable message.
    lua_pushfstring(L, "attempt to assign to field '%s' of a read-only table",
                    luaL_tolstring(L, 2, nullptr));
    return lua_error(L);
}

int Next(lua_State *L)
{
    // Supplies a nil key when the caller passes only the table, which starts the traversal.
    lua_settop(L, 2);
    if (lua_next(L, 1))
        return 2;
    // At the end lua_next has popped the key and pushed nothing; the nil ends the for loop.
    lua_pushnil(L);
    return 1;
}

int Pairs(lua_State *L)
{
    lua_pushcfunction(L, &Next);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushnil(L);
    return 3;
}

int Len(lua_State *L)
{
    // The proxy's own length would be 0, so the wrapped table is measured, ignoring any __len it
    // has.
    lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, lua_upvalueindex(1))));
    return 1;
}

} // namespace

void LuaMakeReadOnly(lua_State *L)
{
    if (LuaProtect(L, 1, 1, [](lua_State *S) {
            int inner = lua_gettop(S);
            // The proxy must stay empty: Lua consults __index and __newindex only for keys that
            // are absent from it.
            lua_newtable(S); // the proxy
            lua_createtable(S, 0, 5);
            lua_pushvalue(S, inner);
            lua_setfield(S, -2, "__index");
            lua_pushcfunction(S, &Refuse);
            lua_setfield(S, -2, "__newindex");
            lua_pushvalue(S, inner);
            lua_pushcclosure(S, &Pairs, 1);
            lua_setfield(S, -2, "__pairs");
            lua_pushvalue(S, inner);
            lua_pushcclosure(S, &Len, 1);
            lua_setfield(S, -2, "__len");
            // With this field set, getmetatable returns false to scripts and setmetatable refuses
            // to replace the metatable.
            lua_pushboolean(S, 0);
            lua_setfield(S, -2, "__metatable");
            lua_setmetatable(S, -2);
            return 1;
        }) != LUA_OK) {
        // The failed call consumed the original table, so only the error message is left to pop.
        lua_pop(L, 1);
        throw LuaError("not enough memory");
    }
}
