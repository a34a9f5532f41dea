// The installer tables of the script bindings and zvscript::impl53::doBindings, which opens the
// linked Lua modules, adds the in-program module searcher and runs the installers.
#include "script/zvscriptbindings.h"

#include "msgs/msgscript.h"
#include "script/libs/zv-lua/zverror.h"
#include "script/libs/zv-lua/zvlua.h"
#include "script/libs/zv-lua/zvmapmaker.h"
#include "script/libs/zvapi/clientapilua.h"
#include "script/libs/zvapi/clientuserlua.h"
#include "script/libs/zvapi/errorlua.h"
#include "script/libs/zvapi/filesyslua.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luaprotect.h"
#include "script/zvscriptimpl53.h"

#include <string>

extern "C" int luaopen_cjson(lua_State *L);
extern "C" int luaopen_cjson_safe(lua_State *L);
extern "C" int luaopen_lsqlite3(lua_State *L);
extern "C" int luaopen_lcurl(lua_State *L);
extern "C" int luaopen_lcurl_safe(lua_State *L);
void ScriptAppendInlineSearcher(lua_State *L);

const ScriptBindingRow scriptApiBindings[] = {
    {"Error", &ErrorLua::Install},
    {"ClientUser", &ClientUserLua::Install},
    {"FileSys", &FileSysLua::Install},
    {"ClientApi", &ClientApiLua::Install},
};
const int scriptApiBindingCount = sizeof scriptApiBindings / sizeof scriptApiBindings[0];

const ScriptBindingRow scriptZVBindings[] = {
    {"ZV", &ZVLua::ZVLua::Install},
    {"Map", &ZVLua::ZVMapMaker::Install},
    {"Message", &ZVLua::ZVError::Install},
};
const int scriptZVBindingCount = sizeof scriptZVBindings / sizeof scriptZVBindings[0];

const ScriptAlias scriptV1Aliases[] = {
    {"Error", "Error"},
    {"ErrorSeverity", "ErrorSeverity"},
    {"ClientApiLua", "ClientApi"},
    {"ClientUserLua", "ClientUser"},
    {"FileSysLua", "FileSys"},
};
const int scriptV1AliasCount = sizeof scriptV1Aliases / sizeof scriptV1Aliases[0];

namespace {

// Linked modules, each kept as a loaded module and as a global of its (possibly dotted) name.
const luaL_Reg linkedModules[] = {
    {"cjson", luaopen_cjson},       {"cjson.safe", luaopen_cjson_safe},
    {"lsqlite3", luaopen_lsqlite3}, // script/modules/
    {"lcurl", luaopen_lcurl},       {"lcurl.safe", luaopen_lcurl_safe},
};

int OpenModules(lua_State *L)
{
    for (const luaL_Reg &m : linkedModules) {
        luaL_requiref(L, m.name, m.func, 1); // the global of the dotted name is one key
        lua_pop(L, 1);
    }
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_getfield(L, -1, "searchers");
    ScriptAppendInlineSearcher(L);
    lua_pop(L, 2);
    return 0;
}

// Vireon.Core.ZVAPI, made fresh; leaves the API table on top.
int MakeApiTable(lua_State *L)
{
    lua_newtable(L);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "ZVAPI");
    lua_insert(L, -3); // API, Vireon, Core
    lua_setfield(L, -2, "Core");
    lua_setglobal(L, "Vireon");
    return 1;
}

// The global table Zorvane with the aliases of the entries present in the API table (below).
int MakeAliases(lua_State *L)
{
    int api = lua_gettop(L);
    lua_newtable(L);
    for (int i = 0; i < scriptV1AliasCount; ++i) {
        lua_getfield(L, api, scriptV1Aliases[i].entry);
        lua_setfield(L, -2, scriptV1Aliases[i].alias);
    }
    lua_setglobal(L, "Zorvane");
    return 0;
}

bool RunRows(zvscript &scr, lua_State *L, const ScriptBindingRow *rows, int count, Error *e)
{
    int table = lua_gettop(L);
    for (int i = 0; i < count; ++i) {
        if (!rows[i].install)
            continue;
        ScriptBindingContext ctx{scr, L, table};
        try {
            rows[i].install(ctx);
        } catch (const std::exception &x) {
            std::string text = std::string("binding ") + rows[i].name + ": " + x.what();
            e->Set(MsgScript::GenericFatal) << text.c_str();
            lua_settop(L, table);
            return false;
        }
        lua_settop(L, table);
    }
    return true;
}

} // namespace

void zvscript::impl53::doBindings(Error *e)
{
    if (!L)
        return;
    int top = lua_gettop(L);
    auto fail = [this, e, top] {
        std::string msg = LuaErrorText(L);
        e->Set(MsgScript::GenericFatal) << msg.c_str();
        lua_settop(L, top);
    };
    if (LuaProtect(L, 0, 0, [](lua_State *S) { return OpenModules(S); }) != LUA_OK)
        return fail();
    if (LuaProtect(L, 0, 1, [](lua_State *S) { return MakeApiTable(S); }) != LUA_OK)
        return fail();
    if (!RunRows(scr, L, scriptApiBindings, scriptApiBindingCount, e)) {
        lua_settop(L, top);
        return;
    }
    if (scr.getAPIVersion() == 1 &&
        LuaProtect(L, 1, 0, [](lua_State *S) { return MakeAliases(S); }) != LUA_OK)
        return fail();
    lua_settop(L, top);

    try {
        LuaPushNewTable(L);
        LuaSetGlobal(L, "ZV");
        lua_getglobal(L, "ZV"); // a raw read of an existing key: no memory
    } catch (const LuaError &x) {
        e->Set(MsgScript::GenericFatal) << x.what();
        lua_settop(L, top);
        return;
    }
    RunRows(scr, L, scriptZVBindings, scriptZVBindingCount, e);
    lua_settop(L, top);
}
