// LuaCheck: argument checks that throw; messages in the form Lua's own checks use.
#include "script/luacheck.h"

#include "script/luaerror.h"

// The name the calling code used for the running function, or "?".
static std::string FunctionName(lua_State *L)
{
    lua_Debug ar;
    // Level 0 is the C function now running. Lua fills in ar.name only when the calling
    // instruction reveals a name, so it can be null even though both calls succeed.
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name)
        return ar.name;
    return "?";
}

const void *LuaCheck::NameKey()
{
    // Only the address matters, not the value: it is the same on every call and, used as a light
    // userdata key, can't collide with a string key in a metatable.
    static const char key = 0;
    return &key;
}

std::string LuaCheck::TypeName(lua_State *L, int arg)
{
    int t = lua_type(L, arg);
    // lua_getmetatable pushes nothing when there is no metatable, so falling through here leaves
    // the stack as it was.
    if (t == LUA_TUSERDATA && lua_getmetatable(L, arg)) {
        std::string name;
        if (lua_rawgetp(L, -1, NameKey()) == LUA_TSTRING)
            name = lua_tostring(L, -1);
        // Drops the looked-up value (nil when absent) and the metatable. The name was copied
        // first, as its Lua string may not outlive the pop.
        lua_pop(L, 2);
        if (!name.empty())
            return name;
    }
    return t == LUA_TNONE ? "no value" : lua_typename(L, t);
}

void LuaCheck::ArgError(lua_State *L, int arg, const std::string &what)
{
    throw LuaError("bad argument #" + std::to_string(arg) + " to '" + FunctionName(L) + "' (" +
                   what + ")");
}

void LuaCheck::TypeError(lua_State *L, int arg, const char *expected)
{
    ArgError(L, arg, std::string(expected) + " expected, got " + TypeName(L, arg));
}

std::string_view LuaCheck::String(lua_State *L, int arg)
{
    // lua_isstring would accept numbers too, and lua_tolstring would then convert the argument in
    // place, which allocates.
    if (lua_type(L, arg) != LUA_TSTRING)
        TypeError(L, arg, "string");
    size_t n = 0;
    const char *s = lua_tolstring(L, arg, &n); // a real string: no conversion, no memory
    return std::string_view(s, n);
}

long long LuaCheck::Integer(lua_State *L, int arg)
{
    if (lua_type(L, arg) != LUA_TNUMBER)
        TypeError(L, arg, "number");
    int isnum = 0;
    // A float passes only if it is whole and fits the integer type: 3.0 gives 3, while 3.5 leaves
    // isnum at 0.
    lua_Integer v = lua_tointegerx(L, arg, &isnum);
    if (!isnum)
        ArgError(L, arg, "number has no integer representation");
    return v;
}

double LuaCheck::Number(lua_State *L, int arg)
{
    if (lua_type(L, arg) != LUA_TNUMBER)
        TypeError(L, arg, "number");
    return lua_tonumber(L, arg);
}

bool LuaCheck::Boolean(lua_State *L, int arg)
{
    if (lua_type(L, arg) != LUA_TBOOLEAN)
        TypeError(L, arg, "boolean");
    return lua_toboolean(L, arg);
}

void LuaCheck::Function(lua_State *L, int arg)
{
    if (lua_type(L, arg) != LUA_TFUNCTION)
        TypeError(L, arg, "function");
}

void LuaCheck::Table(lua_State *L, int arg)
{
    if (lua_type(L, arg) != LUA_TTABLE)
        TypeError(L, arg, "table");
}

std::optional<std::string_view> LuaCheck::OptString(lua_State *L, int arg)
{
    // Only nil or a missing argument counts as absent; false or a number still reaches String and
    // throws.
    if (lua_isnoneornil(L, arg))
        return std::nullopt;
    return String(L, arg);
}

std::optional<long long> LuaCheck::OptInteger(lua_State *L, int arg)
{
    if (lua_isnoneornil(L, arg))
        return std::nullopt;
    return Integer(L, arg);
}

std::optional<bool> LuaCheck::OptBoolean(lua_State *L, int arg)
{
    if (lua_isnoneornil(L, arg))
        return std::nullopt;
    return Boolean(L, arg);
}

void LuaCheck::MaxArgs(lua_State *L, int max)
{
    // The stack top equals the argument count only until the body pushes something, so call this
    // first. Explicit nils count: f(1, nil) has two arguments.
    int n = lua_gettop(L);
    if (n > max)
        throw LuaError("wrong number of arguments to '" + FunctionName(L) + "' (at most " +
                       std::to_string(max) + " expected, got " + std::to_string(n) + ")");
}
