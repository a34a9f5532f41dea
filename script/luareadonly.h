// Read-only tables: a proxy that answers reads, lengths and pairs() from a table and raises a
// script error on every assignment.
#pragma once

#include <lua.hpp>

// Replaces the table on top of the stack with its read-only proxy. Throws LuaError when Lua
// has no memory.
void LuaMakeReadOnly(lua_State *L);
