// Bound C++ functions: the closure that carries a std::function, and the protected pushes.
#include "script/luafunction.h"

#include "script/luaerror.h"
#include "script/luaprotect.h"

#include <new>

// Registry name of the one metatable shared by every userdata that holds a LuaBodyFn.
static const char functionMeta[] = "zv.function";

static int FunctionGc(lua_State *L)
{
    // Lua owns the memory block, so only the destructor runs here; the collector frees the
    // storage.
    static_cast<LuaBodyFn *>(lua_touserdata(L, 1))->~LuaBodyFn();
    return 0;
}

static int RunFunction(lua_State *L)
{
    // The running closure keeps its upvalues alive, so this pointer stays good for the whole call.
    auto *fn = static_cast<LuaBodyFn *>(lua_touserdata(L, lua_upvalueindex(1)));
    return LuaGuard(L, *fn);
}

static void Check(lua_State *L, int status)
{
    // A failed LuaProtect has already consumed its arguments and left one message. That message is
    // popped, so the thrown text depends on the status alone.
    if (status != LUA_OK) {
        lua_pop(L, 1);
        throw LuaError(status == LUA_ERRMEM ? "not enough memory" : "cannot build a Lua value");
    }
}

void LuaPushErrorText(lua_State *L, std::string_view text)
{
    // A failure leaves Lua's memory error message on top, which serves as well.
    LuaProtect(L, 0, 1, [text](lua_State *S) {
        lua_pushlstring(S, text.data(), text.size());
        return 1;
    });
}

void LuaPushFunction(lua_State *L, LuaBodyFn fn, int nup)
{
    void *slot = nullptr;
    Check(L, LuaProtect(L, 0, 1, [&slot](lua_State *S) {
              // The block's address doesn't change while the userdata is alive, and the result
              // left on the stack keeps it alive, so slot can be used after the protected call.
              slot = lua_newuserdata(S, sizeof(LuaBodyFn));
              // The metatable is pushed whether it is new or already registered, hence the pop
              // below; __gc is set only the first time.
              if (luaL_newmetatable(S, functionMeta)) {
                  lua_pushcfunction(S, &FunctionGc);
                  lua_setfield(S, -2, "__gc");
              }
              lua_pop(S, 1);
              return 1;
          }));
    // No metatable yet: a failure from here on must not run the destructor of nothing.
    new (slot) LuaBodyFn(std::move(fn));
    luaL_setmetatable(L, functionMeta); // the table exists: a registry read, no memory
    // Moves the userdata below the caller's values so that it becomes upvalue 1. With nup = 2 the
    // stack goes from a, b, fn to fn, a, b.
    lua_insert(L, -(nup + 1));
    // If this fails, the userdata has been consumed with the other arguments, and its __gc
    // destroys the function object later.
    Check(L, LuaProtect(L, nup + 1, 1, [nup](lua_State *S) {
              lua_pushcclosure(S, &RunFunction, nup + 1);
              return 1;
          }));
}

void LuaPushString(lua_State *L, std::string_view s)
{
    Check(L, LuaProtect(L, 0, 1, [s](lua_State *S) {
              lua_pushlstring(S, s.data(), s.size());
              return 1;
          }));
}

void LuaPushNewTable(lua_State *L, int narr, int nrec)
{
    Check(L, LuaProtect(L, 0, 1, [narr, nrec](lua_State *S) {
              lua_createtable(S, narr, nrec);
              return 1;
          }));
}

void LuaSetField(lua_State *L, int index, const char *name)
{
    // The caller's index means nothing inside the protected call, which has a stack frame of its
    // own, so the table itself is passed as an argument.
    lua_pushvalue(L, lua_absindex(L, index));
    lua_insert(L, -2);
    Check(L, LuaProtect(L, 2, 0, [name](lua_State *S) {
              lua_pushstring(S, name);
              lua_insert(S, -2);
              lua_rawset(S, -3);
              return 0;
          }));
}

void LuaRawSet(lua_State *L, int index)
{
    lua_pushvalue(L, lua_absindex(L, index));
    // Turns key, value, table into table, key, value, the order lua_rawset needs.
    lua_insert(L, -3);
    Check(L, LuaProtect(L, 3, 0, [](lua_State *S) {
              lua_rawset(S, -3);
              return 0;
          }));
}

void LuaRawSetI(lua_State *L, int index, lua_Integer n)
{
    lua_pushvalue(L, lua_absindex(L, index));
    lua_insert(L, -2);
    Check(L, LuaProtect(L, 2, 0, [n](lua_State *S) {
              lua_rawseti(S, -2, n);
              return 0;
          }));
}

void LuaSetGlobal(lua_State *L, const char *name)
{
    // Slips the globals table under the value. LuaSetField then pops the value, leaving only the
    // table to remove.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_insert(L, -2);
    LuaSetField(L, -2, name);
    lua_pop(L, 1);
}

int LuaRawGetField(lua_State *L, int index, const char *name)
{
    lua_pushvalue(L, lua_absindex(L, index));
    // Creating the key string may allocate, hence the protection. The table copy is consumed as
    // the argument, so just the value remains.
    Check(L, LuaProtect(L, 1, 1, [name](lua_State *S) {
              lua_pushstring(S, name);
              lua_rawget(S, -2);
              return 1;
          }));
    return lua_type(L, -1);
}
