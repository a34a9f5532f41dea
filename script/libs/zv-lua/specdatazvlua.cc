// Form values in a Lua table: reads for formatting, writes for parsing.
#include "script/libs/zv-lua/specdatazvlua.h"

#include "script/luafunction.h"
#include "support/specelem.h"

namespace ZVLua {

// Holds the table by reference, so GetLine and SetLine push it afresh and index t need not stay
// valid; both put the stack back to the height they found.
SpecDataZVLua::SpecDataZVLua(lua_State *L, int t) : state(L), table(L, t) {}

SpecDataZVLua::~SpecDataZVLua() = default;

StrPtr *SpecDataZVLua::GetLine(SpecElem *sd, int x, const char **cmt)
{
    *cmt = nullptr;
    lua_State *L = state;
    int top = lua_gettop(L);
    table.Push(L);
    LuaRawGetField(L, -1, sd->tag.Text());
    if (sd->IsList()) {
        if (lua_type(L, -1) != LUA_TTABLE) {
            lua_settop(L, top);
            return nullptr;
        }
        // Lines count from 0 in the form and from 1 in Lua, so x 2 reads element 3. Past the end
        // this is nil, which returns null.
        lua_rawgeti(L, -1, static_cast<lua_Integer>(x) + 1);
    } else if (x > 0) {
        lua_settop(L, top);
        return nullptr;
    }
    StrPtr *out = nullptr;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t n = 0;
        const char *s = lua_tolstring(L, -1, &n);
        // Copied, because the Lua string may go away once it is off the stack. The returned
        // pointer lasts only until the next GetLine overwrites the buffer.
        value.Set(s, static_cast<int>(n));
        out = &value;
    }
    lua_settop(L, top);
    return out;
}

void SpecDataZVLua::SetLine(SpecElem *sd, int x, const StrPtr *val, Error *)
{
    lua_State *L = state;
    int top = lua_gettop(L);
    table.Push(L);
    int t = lua_gettop(L);
    std::string_view text(val ? val->Text() : "", val ? val->Length() : 0);
    if (sd->IsList()) {
        if (LuaRawGetField(L, t, sd->tag.Text()) != LUA_TTABLE) {
            lua_pop(L, 1);
            LuaPushNewTable(L);
            // Storing the field uses up the copy, and the table itself stays on top to receive the
            // line.
            lua_pushvalue(L, -1);
            LuaSetField(L, t, sd->tag.Text());
        }
        LuaPushString(L, text);
        LuaRawSetI(L, -2, static_cast<lua_Integer>(x) + 1);
    } else {
        LuaPushString(L, text);
        LuaSetField(L, t, sd->tag.Text());
    }
    lua_settop(L, top);
}

} // namespace ZVLua
