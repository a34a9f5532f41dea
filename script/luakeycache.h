// LuaKeyCache: the field names of tagged records kept as Lua strings, so that a stream of records
// with the same names makes each name's string once rather than once a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "script/luaref.h"
#include "support/strbuf.h"

class LuaKeyCache
{
public:
    // Pushes the cache's table and answers its absolute index. Under protection only: it may
    // raise, or throw LuaError when the registry cannot grow.
    int Begin(lua_State *L);
    // Pushes the string for name, the field at position in its record; the cache's table is at
    // index at. Under protection only: it may raise.
    void Push(lua_State *L, int at, size_t position, const StrPtr &name)
    {
        if (position < names.size() && Known(names[position], name) &&
            lua_rawgeti(L, at, static_cast<lua_Integer>(position) + 1) == LUA_TSTRING)
            return;
        Learn(L, at, position, name);
    }
    // The number of fields of the record before (0 before the first), a size for the next.
    int Last() const { return last; }
    void Done(size_t fields) { last = static_cast<int>(fields); }

private:
    static constexpr size_t Limit = 64; // names kept, by position

    static bool Known(const std::string &known, const StrPtr &name)
    {
        const auto length = static_cast<size_t>(name.Length());
        return length && known.size() == length && Same(known.data(), name.Text(), length);
    }
    // Equal bytes; a field name is a few of them, compared by two loads that may overlap (never
    // beyond the texts) rather than by a call for every field of every record.
    static bool Same(const char *a, const char *b, size_t n)
    {
        if (n >= 8 && n <= 16)
            return Load<uint64_t>(a) == Load<uint64_t>(b) &&
                   Load<uint64_t>(a + n - 8) == Load<uint64_t>(b + n - 8);
        if (n >= 4 && n < 8)
            return Load<uint32_t>(a) == Load<uint32_t>(b) &&
                   Load<uint32_t>(a + n - 4) == Load<uint32_t>(b + n - 4);
        return std::memcmp(a, b, n) == 0;
    }
    template <class Word> static Word Load(const char *p)
    {
        Word w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    // Pushes a new string for name and keeps it at position (a value a failed lookup left on
    // top is dropped first).
    void Learn(lua_State *L, int at, size_t position, const StrPtr &name);

    LuaRef table;
    // names[i] is the text of the string at table[i + 1]; an empty entry matches nothing.
    std::vector<std::string> names;
    int last = 0;
};
