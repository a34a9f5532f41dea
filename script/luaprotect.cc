// Protected calls on a Lua state: the runner behind LuaProtect, the traceback message handler,
// the error text of a failed call and the failure path of LuaEnter.
#include "script/luaprotect.h"

#include "msgs/msgscript.h"
#include "support/error.h"

namespace luaprotect_detail {

int Run(lua_State *L, lua_CFunction thunk, void *ctx, int nargs, int nresults, bool traced)
{
    if (!lua_checkstack(L, 3)) {
        // Lua keeps a few slots beyond every stack for exactly this: the answer's nil.
        lua_pop(L, nargs);
        lua_pushnil(L);
        return LUA_ERRMEM;
    }
    if (!traced) {
        lua_pushcfunction(L, thunk); // a light C function: no memory needed
        lua_pushlightuserdata(L, ctx);
        lua_rotate(L, -(nargs + 2), 2);
        return lua_pcall(L, nargs + 1, nresults, 0);
    }
    lua_pushcfunction(L, &LuaTraceback);
    lua_pushcfunction(L, thunk);
    lua_pushlightuserdata(L, ctx);
    lua_rotate(L, -(nargs + 3), 3);
    const int handler = lua_gettop(L) - nargs - 2;
    int status = lua_pcall(L, nargs + 1, nresults, handler);
    lua_remove(L, handler);
    return status;
}

static int PushTextThunk(lua_State *L)
{
    lua_pushstring(L, static_cast<const char *>(lua_touserdata(L, 1)));
    return 1;
}

int PushText(lua_State *L, const char *text)
{
    lua_pushcfunction(L, &PushTextThunk);
    lua_pushlightuserdata(L, const_cast<char *>(text));
    return lua_pcall(L, 1, 1, 0) == LUA_OK ? LUA_ERRRUN : LUA_ERRMEM;
}

void EnterFailed(lua_State *L, const char *implName, Error *e, const char *op)
{
    std::string text = op ? std::string(op) + ": " + LuaErrorText(L) : LuaErrorText(L);
    e->Set(MsgScript::ScriptRuntimeError) << implName << text.c_str();
}

} // namespace luaprotect_detail

std::string LuaErrorText(lua_State *L, int index)
{
    int t = lua_type(L, index);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        // A number is turned into a string in place here; that needs memory, so copy first.
        if (t == LUA_TNUMBER) {
            char buf[64];
            if (lua_isinteger(L, index))
                snprintf(buf, sizeof buf, LUA_INTEGER_FMT, lua_tointeger(L, index));
            else
                snprintf(buf, sizeof buf, LUA_NUMBER_FMT, lua_tonumber(L, index));
            return buf;
        }
        size_t n = 0;
        const char *s = lua_tolstring(L, index, &n);
        return std::string(s, n);
    }
    if (t == LUA_TNONE)
        return "(no error object)";
    // An error object that can tell its own text (an Error, a curl error) does.
    index = lua_absindex(L, index);
    if (lua_checkstack(L, 3) && luaL_getmetafield(L, index, "__tostring") != LUA_TNIL) {
        lua_pop(L, 1);
        lua_pushvalue(L, index);
        std::string text;
        if (LuaProtect(L, 1, 1,
                       [](lua_State *S) { return luaL_callmeta(S, 1, "__tostring") ? 1 : 0; }) ==
                LUA_OK &&
            lua_type(L, -1) == LUA_TSTRING) {
            size_t n = 0;
            const char *s = lua_tolstring(L, -1, &n);
            text.assign(s, n);
        }
        lua_pop(L, 1);
        if (!text.empty())
            return text;
    }
    return std::string("(error object is a ") + lua_typename(L, t) + " value)";
}

int LuaTraceback(lua_State *L)
{
    // Only Lua API calls here: this runs inside Lua while it handles an error.
    const char *msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

int LuaPCall(lua_State *L, int nargs, int nresults)
{
    int base = lua_gettop(L) - nargs; // the function's slot
    lua_pushcfunction(L, &LuaTraceback);
    lua_insert(L, base);
    int status = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    return status;
}
