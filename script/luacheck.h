// LuaCheck: strict reading of a bound function's arguments. A value of the wrong type is a
// script error thrown as LuaError (a number is no string, a missing boolean is no false); no
// conversion that needs memory or can raise a Lua error is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

class LuaCheck
{
public:
    LuaCheck() = delete;

    // A string argument; the view lives as long as the value stays on the stack.
    static std::string_view String(lua_State *L, int arg);
    // A number of integer value (an integer, or a float with no fraction).
    static long long Integer(lua_State *L, int arg);
    static double Number(lua_State *L, int arg);
    static bool Boolean(lua_State *L, int arg);
    static void Function(lua_State *L, int arg);
    static void Table(lua_State *L, int arg);

    // The same, with nil or a missing argument giving no value.
    static std::optional<std::string_view> OptString(lua_State *L, int arg);
    static std::optional<long long> OptInteger(lua_State *L, int arg);
    static std::optional<bool> OptBoolean(lua_State *L, int arg);

    // Refuses a call with more than max arguments (a call with a colon that wants a dot).
    static void MaxArgs(lua_State *L, int max);

    // Throws "bad argument #arg to 'name' (expected expected, got <type of arg>)".
    [[noreturn]] static void TypeError(lua_State *L, int arg, const char *expected);
    [[noreturn]] static void ArgError(lua_State *L, int arg, const std::string &what);

    // The metatable key under which a bound type keeps its name for these messages.
    static const void *NameKey();

    // The type name of a value: a bound object's type name, else Lua's name of the type.
    static std::string TypeName(lua_State *L, int arg);
};
