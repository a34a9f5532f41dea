// The result lists of the script client object and the Lua sequences built from them.
#include "script/libs/zv-lua/zvresult.h"

#include "script/libs/zv-lua/zverror.h"
#include "script/luafunction.h"
#include "script/luausertype.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace ZVLua {

namespace {

// Collects what a command produces in lists on the C++ side and builds a Lua table from one of
// them on request. Output entries are references to Lua values, while warnings, errors and track
// lines are plain strings. AddMessage files the formatted text by severity and also keeps the
// error as an object. The getters fill new tables, so a script that adds or removes entries there
// does not alter the lists.
void PushTexts(lua_State *L, const std::vector<std::string> &list)
{
    LuaPushNewTable(L, static_cast<int>(list.size()), 0);
    int t = lua_gettop(L);
    lua_Integer i = 0;
    for (const std::string &s : list) {
        LuaPushString(L, s);
        LuaRawSetI(L, t, ++i);
    }
}

} // namespace

void ZVResult::Reset()
{
    output.clear();
    warnings.clear();
    errors.clear();
    messages.clear();
    track.clear();
}

void ZVResult::AddOutput(std::string_view text, lua_State *L)
{
    // The string is on the stack only until the reference is made; both ways out pop it, so a
    // throw leaves the stack as it was found.
    LuaPushString(L, text);
    try {
        output.emplace_back(L, -1);
    } catch (...) {
        lua_pop(L, 1);
        throw;
    }
    lua_pop(L, 1);
}

void ZVResult::AddOutput(lua_State *L, int index)
{
    output.emplace_back(L, index);
}

std::string ZVResult::FmtMessage(const Error *e)
{
    StrBuf text;
    e->Fmt(text, 0);
    return std::string(text.Text(), text.Length());
}

void ZVResult::AddMessage(const Error *e, lua_State *L)
{
    int severity = e->GetSeverity();
    if (severity == E_WARN)
        warnings.push_back(FmtMessage(e));
    else if (severity > E_WARN)
        errors.push_back(FmtMessage(e));
    else
        AddOutput(FmtMessage(e), L);
    messages.push_back(std::make_shared<ZVError>(*e));
}

void ZVResult::GetOutput(lua_State *L) const
{
    LuaPushNewTable(L, static_cast<int>(output.size()), 0);
    int t = lua_gettop(L);
    lua_Integer i = 0;
    for (const LuaRef &ref : output) {
        // Advances before the check so that later entries keep their numbers: with the second of
        // three nil, the values land at 1 and 3.
        ++i;
        if (!ref.Valid())
            continue; // a nil entry leaves its place empty
        ref.Push(L);
        LuaRawSetI(L, t, i);
    }
}

void ZVResult::GetErrors(lua_State *L) const
{
    PushTexts(L, errors);
}

void ZVResult::GetWarnings(lua_State *L) const
{
    PushTexts(L, warnings);
}

void ZVResult::GetTrack(lua_State *L) const
{
    PushTexts(L, track);
}

void ZVResult::GetMessages(lua_State *L) const
{
    LuaPushNewTable(L, static_cast<int>(messages.size()), 0);
    int t = lua_gettop(L);
    lua_Integer i = 0;
    for (const auto &m : messages) {
        LuaPushShared(L, m);
        LuaRawSetI(L, t, ++i);
    }
}

} // namespace ZVLua
