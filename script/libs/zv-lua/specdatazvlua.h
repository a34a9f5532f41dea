// ZVLua::SpecDataZVLua: the values of one form kept in a Lua table, for Spec::Parse and
// Spec::Format: a field's value under its tag, list fields as sequences of lines.
#pragma once

#include <lua.hpp>

#include "script/luaref.h"
#include "support/specdata.h"
#include "support/strbuf.h"

namespace ZVLua {

class SpecDataZVLua : public SpecData
{
public:
    // The table at index t. Throws LuaError.
    SpecDataZVLua(lua_State *L, int t);
    ~SpecDataZVLua() override;

    using SpecData::Get;
    using SpecData::Set;
    // Anything but a string (a number, a table, nil) is no value. May throw LuaError.
    StrPtr *GetLine(SpecElem *sd, int x, const char **cmt) override;
    // May throw LuaError.
    void SetLine(SpecElem *sd, int x, const StrPtr *val, Error *e) override;

private:
    lua_State *state;
    LuaRef table;
    StrBuf value;
};

} // namespace ZVLua
