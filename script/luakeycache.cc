// LuaKeyCache: a record's field names matched by position against the names of the records
// before it; a name that differs is made anew and takes the position over.
#include "script/luakeycache.h"

int LuaKeyCache::Begin(lua_State *L)
{
    if (!table.Valid()) {
        lua_createtable(L, static_cast<int>(Limit), 0);
        table = LuaRef(L, -1);
        names.clear(); // a new table holds none of them
        return lua_gettop(L);
    }
    table.Push(L);
    return lua_gettop(L);
}

void LuaKeyCache::Learn(lua_State *L, int at, size_t position, const StrPtr &name)
{
    if (position < names.size()) {
        if (Known(names[position], name))
            lua_pop(L, 1);       // the table's entry was not a string
        names[position].clear(); // matches nothing until its new string is stored
    }
    const auto length = static_cast<size_t>(name.Length());
    lua_pushlstring(L, name.Text(), length);
    if (position >= Limit)
        return;
    lua_pushvalue(L, -1);
    lua_rawseti(L, at, static_cast<lua_Integer>(position) + 1);
    if (position >= names.size())
        names.resize(position + 1);
    names[position].assign(name.Text(), length);
}
