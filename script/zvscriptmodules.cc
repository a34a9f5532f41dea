// Lua modules held in the program: the searcher that loads them under "@Internal/<name>", and
// the guard that keeps the Lua file searcher from loading a file of the same name in their place.
// argparse is the installed lua-argparse, copied into the program at build time. The functions
// here hold no C++ object, so they raise their errors the way Lua's own C functions do.
#include <cstring>

#include <lua.hpp>

extern const char zvArgparseSource[];
extern const unsigned long zvArgparseLength;

namespace {

struct InlineModule
{
    const char *name;
    const char *source; // null: not part of this build
    const unsigned long *length;
};

const InlineModule modules[] = {
    {"argparse", zvArgparseSource, &zvArgparseLength},
    {"cURL", nullptr, nullptr},
    {"cURL.safe", nullptr, nullptr},
    {"cURL.utils", nullptr, nullptr},
    {"cURL.impl.cURL", nullptr, nullptr},
    // Native modules that only the program can open.
    {"lsqlite3", nullptr, nullptr},
    {"lcurl", nullptr, nullptr},
    {"lcurl.safe", nullptr, nullptr},
};

const InlineModule *Find(const char *name)
{
    for (const InlineModule &m : modules)
        if (!strcmp(m.name, name))
            return &m;
    return nullptr;
}

// package.searchers entry: the loader and its chunk name for a module held in the program, an
// error for one left out of this build, and the name itself for any other.
int LoadInlineLuaModule(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    const InlineModule *m = Find(name);
    if (!m) {
        lua_pushvalue(L, 1);
        return 1;
    }
    if (!m->source)
        return luaL_error(L, "module '%s' is not available in this build", name);
    lua_pushfstring(L, "@Internal/%s", name);
    const char *chunk = lua_tostring(L, -1);
    if (luaL_loadbufferx(L, m->source, *m->length, chunk, "t") != LUA_OK)
        return luaL_error(L, "module loading error '%s' from file '%s':\n\t%s", name, chunk,
                          lua_tostring(L, -1));
    lua_insert(L, -2); // the loader, then its chunk name
    return 2;
}

// The Lua file searcher, declining the names held in the program.
int FileSearcher(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    if (Find(name)) {
        lua_pushfstring(L, "\n\tno file searched for '%s': it is held in the program", name);
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

} // namespace

// These run inside a protected call, with package.searchers on top of the stack.
void ScriptInstallSearchers(lua_State *L)
{
    lua_rawgeti(L, -1, 2);
    lua_pushcclosure(L, &FileSearcher, 1);
    lua_rawseti(L, -2, 2);
}

void ScriptAppendInlineSearcher(lua_State *L)
{
    lua_Integer next = static_cast<lua_Integer>(lua_rawlen(L, -1)) + 1;
    lua_pushcfunction(L, &LoadInlineLuaModule);
    lua_rawseti(L, -2, next);
}
