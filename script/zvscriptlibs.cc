// The standard libraries a script gets: base, package, coroutine, string, os, math, table and io
// (no debug, utf8 or bit32), with the changed os functions and a package library that loads Lua
// files only, along Lua's own default paths.
#include "script/zvscriptimpl53.h"

#include "msgs/msgscript.h"
#include "script/luaprotect.h"

void ScriptInstallOs(lua_State *L);
void ScriptInstallSearchers(lua_State *L);

namespace {

// Lua 5.3.6's own defaults, whatever the installed library was built with or the environment
// says.
const char defaultPath[] =
    "/usr/local/share/lua/5.3/?.lua;/usr/local/share/lua/5.3/?/init.lua;"
    "/usr/local/lib/lua/5.3/?.lua;/usr/local/lib/lua/5.3/?/init.lua;./?.lua;./?/init.lua";
const char defaultCpath[] = "/usr/local/lib/lua/5.3/?.so;/usr/local/lib/lua/5.3/loadall.so;./?.so";

int NoLoadlib(lua_State *L)
{
    lua_pushnil(L);
    lua_pushliteral(L, "dynamic libraries are not available to scripts");
    lua_pushliteral(L, "absent");
    return 3;
}

const luaL_Reg libraries[] = {
    {"_G", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io},
};

int Open(lua_State *L)
{
    for (const luaL_Reg &lib : libraries) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    lua_getglobal(L, LUA_OSLIBNAME);
    ScriptInstallOs(L);
    lua_pop(L, 1);

    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_pushstring(L, defaultPath);
    lua_setfield(L, -2, "path");
    lua_pushstring(L, defaultCpath);
    lua_setfield(L, -2, "cpath");
    lua_pushcfunction(L, &NoLoadlib);
    lua_setfield(L, -2, "loadlib");
    // Only the searchers for preloaded modules and for Lua files stay.
    lua_getfield(L, -1, "searchers");
    for (lua_Integer i = static_cast<lua_Integer>(lua_rawlen(L, -1)); i > 2; --i) {
        lua_pushnil(L);
        lua_rawseti(L, -2, i);
    }
    ScriptInstallSearchers(L);
    lua_pop(L, 2);
    return 0;
}

} // namespace

void zvscript::impl53::OpenLibraries(Error *e)
{
    if (LuaProtect(L, 0, 0, [](lua_State *S) { return Open(S); }) != LUA_OK) {
        std::string msg = LuaErrorText(L);
        lua_pop(L, 1);
        e->Set(MsgScript::GenericFatal) << msg.c_str();
    }
}
