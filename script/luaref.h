// LuaRef: a move-only reference to a Lua value held in the registry, released when the
// reference goes or is reset. Every reference must be gone before its state is closed.
#pragma once

#include <memory>

#include <lua.hpp>

class LuaRef
{
public:
    LuaRef() = default;
    // Refers to the value at index (nil gives an empty reference). Throws LuaError when the
    // registry cannot grow.
    LuaRef(lua_State *L, int index);
    ~LuaRef() { Reset(); }

    LuaRef(LuaRef &&other) noexcept : state(other.state), ref(other.ref)
    {
        other.state = nullptr;
        other.ref = LUA_NOREF;
    }
    LuaRef &operator=(LuaRef &&other) noexcept;
    LuaRef(const LuaRef &) = delete;
    LuaRef &operator=(const LuaRef &) = delete;

    // True when the reference holds a value (never nil).
    bool Valid() const { return ref != LUA_NOREF && ref != LUA_REFNIL; }
    // Pushes the value, or nil for an empty reference. Needs one free stack slot, no memory.
    void Push(lua_State *L) const;
    // The type of the value (LUA_TNIL for an empty reference).
    int Type() const;
    void Reset();
    // The main thread of the state the value lives in; null for an empty reference.
    lua_State *State() const { return state; }

private:
    lua_State *state = nullptr; // the main thread: the registry outlives every coroutine
    int ref = LUA_NOREF;
};

// A script value handed around by value (in a std::any, say): shared holders of one reference.
using LuaValue = std::shared_ptr<LuaRef>;
