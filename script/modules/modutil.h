// Helpers shared by the native script modules: protected Lua work that throws LuaError, and the
// stand-in for a documented function this build leaves out.
#pragma once

#include <string>

#include <lua.hpp>

#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luaprotect.h"

// Runs fn(L) under LuaProtect; a Lua error (no memory, an error raised by a called function)
// becomes a LuaError with its text. fn holds no C++ object that needs its destructor.
template <class F> void ModProtect(lua_State *L, int nargs, int nresults, F &&fn)
{
    if (LuaProtect(L, nargs, nresults, fn) != LUA_OK) {
        std::string text = LuaErrorText(L);
        lua_pop(L, 1);
        throw LuaError(text);
    }
}

// Sets t[name] to a function that raises "<name> is not available in this build"; t on top.
void ModMissing(lua_State *L, const char *name);

// t[name] = integer, t on top.
void ModSetInteger(lua_State *L, const char *name, long long value);
