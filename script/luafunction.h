// Bound C++ functions: every C function registered with Lua runs its C++ body through LuaGuard,
// which turns a C++ exception into a Lua error only once every C++ object of the body is gone.
// The LuaPush helpers push under protection and throw LuaError when memory runs out, so a body
// never has a Lua error raised through its frames.
#pragma once

#include <exception>

#include "script/luaerror.h"
#include <functional>
#include <string_view>

#include <lua.hpp>

// A C++ body of a bound function: reads its arguments, may throw, returns its result count.
using LuaBody = int (*)(lua_State *L);
using LuaBodyFn = std::function<int(lua_State *L)>;

// Pushes text as the error value; when that needs memory that is not there, Lua's own memory
// error message is pushed instead. Never raises.
void LuaPushErrorText(lua_State *L, std::string_view text);

template <class F> int LuaGuard(lua_State *L, F &&body)
{
    int n = 0;
    bool failed = false;
    {
        try {
            n = body(L);
        } catch (const LuaError &e) {
            failed = true;
            LuaPushErrorText(L, e.Text());
        } catch (const std::bad_alloc &) {
            failed = true;
            LuaPushErrorText(L, "not enough memory");
        } catch (const std::exception &e) {
            failed = true;
            LuaPushErrorText(L, e.what());
        } catch (...) {
            failed = true;
            LuaPushErrorText(L, "unknown C++ exception");
        }
    }
    // The body and the exception are destroyed; only now may Lua unwind past this frame.
    if (failed)
        return lua_error(L);
    return n;
}

template <LuaBody F> int LuaTrampoline(lua_State *L)
{
    return LuaGuard(L, F);
}

// Pushes a C function running body (a light C function: no memory is needed).
template <LuaBody F> void LuaPushFunction(lua_State *L)
{
    lua_pushcfunction(L, &LuaTrampoline<F>);
}

// Pushes a closure that runs fn; the function object is kept by Lua and destroyed with the
// closure. nup values on top of the stack become upvalues 2 to nup+1 (upvalue 1 holds fn).
void LuaPushFunction(lua_State *L, LuaBodyFn fn, int nup = 0);

// Protected pushes for use in bodies; each throws LuaError when Lua has no memory.
void LuaPushString(lua_State *L, std::string_view s);
void LuaPushNewTable(lua_State *L, int narr = 0, int nrec = 0);
// t[name] = the value on top (popped), t at index; raw, no metamethods.
void LuaSetField(lua_State *L, int index, const char *name);
// t[key] = value for the key and value on top (both popped), t at index; raw.
void LuaRawSet(lua_State *L, int index);
// t[n] = the value on top (popped), t at index; raw.
void LuaRawSetI(lua_State *L, int index, lua_Integer n);
// Sets global name to the value on top (popped).
void LuaSetGlobal(lua_State *L, const char *name);
// Pushes the value of t[name] for the table at index (raw); never raises.
int LuaRawGetField(lua_State *L, int index, const char *name);
