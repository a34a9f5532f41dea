// Lua modules held in the program: the searcher that loads them under "@Internal/<name>", and
// the guard that keeps the Lua file searcher from loading a file of the same name in their place.
// argparse is the installed lua-argparse and the cURL modules are script/modules/lua/, copied
// into the program at build time. The functions here hold no C++ object, so they raise their
// errors the way Lua's own C functions do.
#include <cstring>

#include <lua.hpp>

extern const char zvArgparseSource[];
extern const unsigned long zvArgparseLength;
extern const char zvCurlSource[], zvCurlSafeSource[], zvCurlUtilsSource[], zvCurlImplSource[];
extern const unsigned long zvCurlLength, zvCurlSafeLength, zvCurlUtilsLength, zvCurlImplLength;
extern "C" int luaopen_lsqlite3(lua_State *L);
extern "C" int luaopen_lcurl(lua_State *L);
extern "C" int luaopen_lcurl_safe(lua_State *L);

namespace {

struct InlineModule
{
    const char *name;
    const char *source; // null: a native module
    const unsigned long *length;
    lua_CFunction open = nullptr;
};

const InlineModule modules[] = {
    {"argparse", zvArgparseSource, &zvArgparseLength},
    {"cURL", zvCurlSource, &zvCurlLength},
    {"cURL.safe", zvCurlSafeSource, &zvCurlSafeLength},
    {"cURL.utils", zvCurlUtilsSource, &zvCurlUtilsLength},
    {"cURL.impl.cURL", zvCurlImplSource, &zvCurlImplLength},
    // Native modules, opened with every interpreter (script/modules/).
    {"lsqlite3", nullptr, nullptr, luaopen_lsqlite3},
    {"lcurl", nullptr, nullptr, luaopen_lcurl},
    {"lcurl.safe", nullptr, nullptr, luaopen_lcurl_safe},
};

const InlineModule *Find(const char *name)
{
    for (const InlineModule &m : modules)
        if (!strcmp(m.name, name))
            return &m;
    return nullptr;
}

// package.searchers entry: the loader and its chunk name for a module held in the program (the
// opener of a native one, which every interpreter opens anyway, for a script that dropped it
// from package.loaded), and the name itself for any other.
int LoadInlineLuaModule(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    const InlineModule *m = Find(name);
    if (!m) {
        lua_pushvalue(L, 1);
        return 1;
    }
    if (!m->source) {
        lua_pushcfunction(L, m->open);
        lua_pushfstring(L, "@Internal/%s", name);
        return 2;
    }
    lua_pushfstring(L, "@Internal/%s", name);
    const char *chunk = lua_tostring(L, -1);
    if (luaL_loadbufferx(L, m->source, *m->length, chunk, "t") != LUA_OK)
        return luaL_error(L, "module loading error '%s' from file '%s':\n\t%s", name, chunk,
                          lua_tostring(L, -1));
    lua_insert(L, -2); // the loader, then its chunk name
    return 2;
}

// The Lua file searcher, declining the names held in the program. It finds the file along
// package.path as Lua's own does and loads it as text only (upvalues: the package table and
// Lua's package.searchpath).
int FileSearcher(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    if (Find(name)) {
        lua_pushfstring(L, "\n\tno file searched for '%s': it is held in the program", name);
        return 1;
    }
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, 1);
    if (lua_getfield(L, lua_upvalueindex(1), "path") != LUA_TSTRING)
        return luaL_error(L, "'package.path' must be a string");
    lua_call(L, 2, 2);
    if (lua_isnil(L, 2))
        return 1; // the list of files tried
    lua_settop(L, 2);
    const char *file = lua_tostring(L, 2);
    if (luaL_loadfilex(L, file, "t") != LUA_OK)
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file,
                          lua_tostring(L, -1));
    lua_insert(L, 2); // the loader, then the file's name
    return 2;
}

} // namespace

// These run inside a protected call, with package.searchers on top of the stack (the package
// table below it).
void ScriptInstallSearchers(lua_State *L)
{
    lua_pushvalue(L, -2);
    lua_getfield(L, -1, "searchpath");
    lua_pushcclosure(L, &FileSearcher, 2);
    lua_rawseti(L, -2, 2);
}

void ScriptAppendInlineSearcher(lua_State *L)
{
    lua_Integer next = static_cast<lua_Integer>(lua_rawlen(L, -1)) + 1;
    lua_pushcfunction(L, &LoadInlineLuaModule);
    lua_rawseti(L, -2, next);
}
