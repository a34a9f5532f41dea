// The standard libraries a script gets: base, package, coroutine, string, os, math, table and io
// (no debug, utf8 or bit32), with the changed os functions, a package library that loads Lua
// files only, along Lua's own default paths, and load, loadfile and dofile for text chunks only.
#include "script/zvscriptimpl53.h"

#include "msgs/msgscript.h"
#include "script/luaprotect.h"

#include <utility>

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

// Lua does not verify precompiled chunks, and a mangled one corrupts the host's memory: every
// chunk a script loads is text. load and loadfile are Lua's own with their mode argument set to
// "t"; the arguments are checked here first, so a bad one is reported against the name the
// script called.
int CallTextOnly(lua_State *L, int modeArg)
{
    if (lua_gettop(L) < modeArg)
        lua_settop(L, modeArg);
    lua_pushliteral(L, "t");
    lua_replace(L, modeArg);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int Load(lua_State *L)
{
    if (!lua_isstring(L, 1))
        luaL_checktype(L, 1, LUA_TFUNCTION);
    luaL_optstring(L, 2, nullptr);
    luaL_optstring(L, 3, nullptr);
    return CallTextOnly(L, 3);
}

int LoadFile(lua_State *L)
{
    luaL_optstring(L, 1, nullptr);
    luaL_optstring(L, 2, nullptr);
    return CallTextOnly(L, 2);
}

int DoFileResults(lua_State *L, int, lua_KContext)
{
    return lua_gettop(L) - 1;
}

int DoFile(lua_State *L)
{
    const char *name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != LUA_OK)
        return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, &DoFileResults);
    return DoFileResults(L, 0, 0);
}

void InstallTextOnlyLoads(lua_State *L)
{
    lua_pushglobaltable(L);
    for (auto [name, fn] : {std::pair{"load", &Load}, std::pair{"loadfile", &LoadFile}}) {
        lua_getfield(L, -1, name);
        lua_pushcclosure(L, fn, 1);
        lua_setfield(L, -2, name);
    }
    lua_pushcfunction(L, &DoFile);
    lua_setfield(L, -2, "dofile");
    lua_pop(L, 1);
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
    InstallTextOnlyLoads(L);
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
