// Protected work on a Lua state: LuaProtect runs Lua API calls that may raise a Lua error (out of
// memory above all) so that the error longjmps no further than here; LuaPCall is a protected call
// with a traceback message handler; LuaEnter is the way from C++ code into Lua.
#pragma once

#include <exception>
#include <string>

#include <lua.hpp>

class Error;

namespace luaprotect_detail {

template <class F> struct Context
{
    F *fn;
    std::string cxxError; // a C++ exception thrown by fn, caught before it could cross Lua
    bool threw = false;
};

template <class F> int Thunk(lua_State *L)
{
    auto *ctx = static_cast<Context<F> *>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    try {
        return (*ctx->fn)(L);
    } catch (const std::exception &e) {
        ctx->threw = true;
        try {
            ctx->cxxError = e.what();
        } catch (...) {
        }
    } catch (...) {
        ctx->threw = true;
    }
    return 0;
}

// Pushes text under protection: LUA_ERRRUN with the text on top, or LUA_ERRMEM with Lua's
// memory error message on top when the text does not fit.
int PushText(lua_State *L, const char *text);

// Puts the C function and its context below the nargs values on top, then calls it protected;
// traced gives the call LuaTraceback as its message handler.
int Run(lua_State *L, lua_CFunction thunk, void *ctx, int nargs, int nresults, bool traced);

template <class F> int Protect(lua_State *L, int nargs, int nresults, F &fn, bool traced)
{
    Context<F> ctx{&fn, {}, false};
    int status = Run(L, &Thunk<F>, &ctx, nargs, nresults, traced);
    if (status == LUA_OK && ctx.threw) {
        if (nresults != LUA_MULTRET)
            lua_pop(L, nresults);
        return PushText(L, ctx.cxxError.empty() ? "C++ exception" : ctx.cxxError.c_str());
    }
    return status;
}

} // namespace luaprotect_detail

// Runs fn(L) as a protected call on the nargs values on top of the stack; fn returns the number
// of its results like a C function. On success the results (nresults of them, or all with
// LUA_MULTRET) replace the arguments and the answer is LUA_OK; on a Lua error the message is on
// top instead and the answer is the error's status. fn must hold no C++ object that needs its
// destructor across a Lua API call that can raise: such a raise skips fn's own frames. A C++
// exception thrown by fn is caught here and answered as LUA_ERRRUN with its text on top.
template <class F> int LuaProtect(lua_State *L, int nargs, int nresults, F &&fn)
{
    return luaprotect_detail::Protect(L, nargs, nresults, fn, false);
}

// LuaProtect with no arguments and no results, and with LuaTraceback as the message handler: a
// Lua function that fn calls with lua_call fails as it would under LuaPCall, traceback and all,
// without a protected call of its own.
template <class F> int LuaProtectTraced(lua_State *L, F &&fn)
{
    return luaprotect_detail::Protect(L, 0, 0, fn, true);
}

// The message handler of LuaPCall: the error's text followed by the standard stack traceback.
int LuaTraceback(lua_State *L);

// lua_pcall of the function below the nargs arguments with LuaTraceback as the message handler.
// The handler is taken off the stack again; the status is lua_pcall's.
int LuaPCall(lua_State *L, int nargs, int nresults);

// The text of the error value on top of the stack, without popping it: a string or number as
// it is, the text of its __tostring when it has one, otherwise "(error object is a <type>
// value)".
std::string LuaErrorText(lua_State *L, int index = -1);

// Enters Lua from C++ code (a client library callback): fn(L) pushes a function and its
// arguments and calls it, usually with LuaPCall. Whatever fails in between (no memory while the
// arguments are built, an error raised by the callee and not caught, a C++ exception) stops at
// this call: the stack is put back as it was and e receives MsgScript::ScriptRuntimeError with
// implName and the error's text, after "op: " when an operation is named. The caller's frames
// are never skipped. Returns true on success.
template <class F>
bool LuaEnter(lua_State *L, const char *implName, F &&fn, Error *e, const char *op = nullptr);

namespace luaprotect_detail {
void EnterFailed(lua_State *L, const char *implName, Error *e, const char *op);
}

template <class F>
bool LuaEnter(lua_State *L, const char *implName, F &&fn, Error *e, const char *op)
{
    int top = lua_gettop(L);
    if (LuaProtect(L, 0, 0, fn) == LUA_OK) {
        lua_settop(L, top);
        return true;
    }
    luaprotect_detail::EnterFailed(L, implName, e, op);
    lua_settop(L, top);
    return false;
}
