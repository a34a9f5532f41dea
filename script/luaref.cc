// LuaRef: registry references made under protection, so a full registry is a C++ error.
#include "script/luaref.h"

#include "script/luaerror.h"
#include "script/luaprotect.h"

static lua_State *MainThread(lua_State *L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    // The registry keeps the main thread alive, so the pointer remains usable after the pop.
    lua_State *main = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main;
}

LuaRef::LuaRef(lua_State *L, int index)
{
    if (lua_isnoneornil(L, index))
        return;
    // luaL_ref pops what it stores, so it gets a copy and the caller's value stays in place.
    lua_pushvalue(L, index);
    int made = LUA_NOREF;
    if (LuaProtect(L, 1, 0, [&made](lua_State *S) {
            made = luaL_ref(S, LUA_REGISTRYINDEX);
            return 0;
        }) != LUA_OK) {
        lua_pop(L, 1);
        throw LuaError("not enough memory");
    }
    // The members are set only after success; until then the object is still an empty reference.
    state = MainThread(L);
    ref = made;
}

LuaRef &LuaRef::operator=(LuaRef &&other) noexcept
{
    // Without this test a self-move would release the reference in Reset and then copy the emptied
    // fields.
    if (this != &other) {
        Reset();
        state = other.state;
        ref = other.ref;
        other.state = nullptr;
        other.ref = LUA_NOREF;
    }
    return *this;
}

void LuaRef::Push(lua_State *L) const
{
    if (Valid())
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    else
        lua_pushnil(L);
}

int LuaRef::Type() const
{
    if (!Valid())
        return LUA_TNIL;
    // The push and pop happen on the main thread's stack, which may differ from the caller's
    // coroutine.
    int t = lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
    lua_pop(state, 1);
    return t;
}

void LuaRef::Reset()
{
    // The first free slot ever makes the registry's free-list entry, which needs memory.
    if (state && Valid()) {
        int old = ref;
        // This runs from the destructor and the noexcept move assignment, so a Lua error must stop
        // here; its message is dropped.
        if (LuaProtect(state, 0, 0, [old](lua_State *S) {
                luaL_unref(S, LUA_REGISTRYINDEX, old);
                return 0;
            }) != LUA_OK)
            lua_pop(state, 1);
    }
    // Emptying the object makes a second Reset harmless, such as the destructor's after an
    // explicit one.
    state = nullptr;
    ref = LUA_NOREF;
}
