// Form definitions of the script client object and the conversions between form text, tagged
// dictionaries and Lua tables.
#include "script/libs/zv-lua/specmgrzvlua.h"

#include <climits>
#include <cstdio>
#include <string>

#include "script/libs/zv-lua/specdatazvlua.h"
#include "script/luafunction.h"
#include "support/error.h"
#include "support/spec.h"
#include "support/specdatatable.h"
#include "support/specelem.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace ZVLua {

namespace {

// Only a template: whoever reports an error copies it and fills in the text.
const ErrorId noSpecDef = {0x30000000, nullptr};

bool IsKeyTail(char c)
{
    return (c >= '0' && c <= '9') || c == ',';
}

// The decimal number at p up to the next comma or end; false when it does not fit in 31 bits.
bool Number(const char *&p, const char *end, lua_Integer &n)
{
    // p is left at the comma or the end. An empty part counts as 0, so "1," reads as 1 and 0.
    // Testing after every digit accepts 2147483647, refuses 2147483648 and stops long before n
    // itself could overflow.
    n = 0;
    for (; p < end && *p != ','; ++p) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX)
            return false;
    }
    return true;
}

void PushText(lua_State *L, const StrPtr &s)
{
    LuaPushString(L, std::string_view(s.Text(), s.Length()));
}

} // namespace

SpecMgrZVLua::SpecMgrZVLua()
{
    Reset();
}

void SpecMgrZVLua::Reset()
{
    // Definitions picked up from commands go as well, leaving just the built-in list.
    definitions.clear();
    for (int i = 0; i < speclistCount; ++i)
        AddSpecDef(speclist[i].name, speclist[i].definition);
}

void SpecMgrZVLua::AddSpecDef(const char *name, const std::string &definition)
{
    // A later definition replaces the earlier one of that name, so a definition sent by the server
    // wins over a built-in one.
    definitions[name] = definition;
}

bool SpecMgrZVLua::HaveSpecDef(const char *name) const
{
    return definitions.count(name) != 0;
}

// The result points into the stored definitions, so it must not be kept across Reset or an
// AddSpecDef for the same name. When there is none, e carries the text given as missing.
const std::string *SpecMgrZVLua::Find(const char *name, Error *e, const char *missing) const
{
    auto it = definitions.find(name);
    if (it != definitions.end())
        return &it->second;
    ErrorId id = noSpecDef;
    id.fmt = missing;
    e->Set(id);
    return nullptr;
}

void SpecMgrZVLua::SplitKey(const StrPtr &name, StrBuf &base, StrBuf &index)
{
    const char *text = name.Text();
    int length = name.Length();
    int start = length;
    while (start > 0 && IsKeyTail(text[start - 1]))
        --start;
    index.Clear();
    // A name made only of digits and commas stays whole with an empty index, as does one without
    // such a tail; an empty base would leave no field to nest under.
    if (start == 0 || start == length) {
        base.Set(name);
        return;
    }
    base.Set(text, start);
    index.Set(text + start, length - start);
}

// Stores one tagged variable: without an index directly under its name, otherwise in nested
// tables, one level for each number. It returns false only when a number is out of range; a clash
// with an existing value still stores the variable, under its full name.
bool SpecMgrZVLua::InsertItem(lua_State *L, int t, const StrPtr &name, const StrPtr &value,
                              Error *e)
{
    t = lua_absindex(L, t);
    int top = lua_gettop(L);
    StrBuf base, index;
    SplitKey(name, base, index);
    bool trace = debug > 2;

    if (!index.Length()) {
        StrBuf key(base);
        // The second "user" becomes "users", as in the flat way of the user object; a third
        // overwrites "users".
        if (LuaRawGetField(L, t, base.Text()) != LUA_TNIL)
            key << "s";
        lua_pop(L, 1);
        if (trace)
            std::fprintf(stderr, "... %s -> %s\n", key.Text(), value.Text());
        PushText(L, key);
        PushText(L, value);
        LuaRawSet(L, t);
        return true;
    }

    // Every number of the index first: one out of range stores nothing.
    const char *p = index.Text();
    const char *end = p + index.Length();
    // Collected before any table is touched, so a bad second number cannot leave a half-built
    // level behind.
    std::basic_string<lua_Integer> numbers;
    for (;;) {
        lua_Integer n = 0;
        if (!Number(p, end, n)) {
            ErrorId id = noSpecDef;
            id.fmt = "Index of tagged variable %name% is out of range.";
            e->Set(id) << name;
            return false;
        }
        numbers.push_back(n);
        if (p == end)
            break;
        ++p; // the comma
    }

    // Takes off whatever levels have been pushed and stores the value under the unsplit name. If
    // "how" already holds a string, "how0" becomes a field of its own and the string is kept.
    auto keepWhole = [&] {
        if (trace)
            std::fprintf(stderr, "... %s -> %s\n", name.Text(), value.Text());
        lua_settop(L, top);
        PushText(L, name);
        PushText(L, value);
        LuaRawSet(L, t);
        return true;
    };

    int kind = LuaRawGetField(L, t, base.Text());
    if (kind == LUA_TNIL) {
        lua_pop(L, 1);
        LuaPushNewTable(L);
        // The copy is used up by storing it under the base name; the table stays on top as the
        // current level.
        lua_pushvalue(L, -1);
        LuaSetField(L, t, base.Text());
    } else if (kind != LUA_TTABLE) {
        return keepWhole();
    }
    if (trace)
        std::fprintf(stderr, "... %s -> [", base.Text());
    // Walks all numbers but the last, each 1 higher in Lua. For "how1,2" this enters element 2 of
    // "how", making it if needed, and the value then goes in as element 3 of that table.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        int inner = lua_rawgeti(L, -1, numbers[i] + 1);
        if (inner == LUA_TNIL) {
            lua_pop(L, 1);
            LuaPushNewTable(L);
            lua_pushvalue(L, -1);
            LuaRawSetI(L, -3, numbers[i] + 1);
        } else if (inner != LUA_TTABLE) {
            if (trace)
                std::fputs("\n", stderr);
            return keepWhole(); // a value sits where a level would go
        }
        // Removes the parent, so the current level is on top at the start of each round and for
        // the final store.
        lua_remove(L, -2);
        if (trace)
            std::fprintf(stderr, "%lld][", static_cast<long long>(numbers[i]));
    }
    if (trace)
        std::fprintf(stderr, "%lld] = %s\n", static_cast<long long>(numbers.back()), value.Text());
    PushText(L, value);
    LuaRawSetI(L, -2, numbers.back() + 1);
    lua_settop(L, top);
    return true;
}

void SpecMgrZVLua::StrDictToHash(StrDict *dict, lua_State *L, Error *e, int t)
{
    // One table is left on the stack either way: a new one, or a second reference to the table at
    // t, which is then added to.
    if (t)
        lua_pushvalue(L, t);
    else
        LuaPushNewTable(L);
    int table = lua_gettop(L);
    StrRef var, val;
    for (int i = 0; dict->GetVar(i, var, val); ++i) {
        if (var == "specdef" || var == "func" || var == "specFormatted")
            continue;
        // The result is not tested: a variable that cannot be stored leaves its error in e and the
        // others still go in.
        InsertItem(L, table, var, val, e);
    }
}

// Leaves a table, or nil when the definition or the form text is not accepted. The fields are
// formatted to form text and parsed again, so the definition decides which become lists. Those
// failures stay in the local error; e hears only about extra tags.
void SpecMgrZVLua::StrDictToSpec(StrDict *dict, const std::string &definition, lua_State *L,
                                 Error *e)
{
    Error local;
    Spec spec(definition.c_str(), "", &local);
    if (local.Test()) {
        lua_pushnil(L);
        return;
    }
    SpecDataTable source(dict);
    StrBuf form;
    spec.Format(&source, &form);

    LuaPushNewTable(L);
    int t = lua_gettop(L);
    {
        // The inner block releases the reference to the table as soon as parsing is over; the
        // table itself stays on the stack at t.
        SpecDataZVLua data(L, t);
        spec.Parse(form.Text(), &data, &local, 0);
    }
    if (local.Test()) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    // "extraTag0", "extraTag1" and so on each hold the name of another variable to add beside the
    // form's fields. The first missing number ends the loop, so a gap hides what comes after it; a
    // named variable that is absent is skipped.
    for (int n = 0;; ++n) {
        StrBuf extra;
        extra << "extraTag" << n;
        StrPtr *name = dict->GetVar(extra);
        if (!name)
            break;
        if (StrPtr *value = dict->GetVar(*name))
            InsertItem(L, t, *name, *value, e);
    }
}

void SpecMgrZVLua::StringToSpec(const char *name, const char *form, Error *e, lua_State *L)
{
    // Whatever happens from here on, one value is left on the stack: the table, or nil with the
    // reason in e.
    const std::string *def =
        Find(name, e, "No specdef available. Cannot convert Zorvane form to a hash");
    if (!def) {
        lua_pushnil(L);
        return;
    }
    Spec spec(def->c_str(), "", e);
    if (e->Test()) {
        lua_pushnil(L);
        return;
    }
    LuaPushNewTable(L);
    {
        SpecDataZVLua data(L, lua_gettop(L));
        spec.Parse(form, &data, e, 0);
    }
    if (e->Test()) {
        // A form that fails part way has already filled some fields, so that table is replaced by
        // nil rather than handed out incomplete.
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

void SpecMgrZVLua::SpecToString(const char *name, lua_State *L, int t, StrBuf &out, Error *e)
{
    const std::string *def =
        Find(name, e, "No specdef available. Cannot convert hash to a Zorvane form");
    if (!def)
        return;
    Spec spec(def->c_str(), "", e);
    if (e->Test())
        return;
    // Values are read through GetLine, so a field holding a number instead of a string is
    // formatted as if it were not there.
    SpecDataZVLua data(L, t);
    spec.Format(&data, &out);
}

void SpecMgrZVLua::SpecFields(const char *name, Error *e, lua_State *L)
{
    const std::string *def =
        Find(name, e, "No specdef available. Cannot convert hash to a Zorvane form");
    if (!def) {
        lua_pushnil(L);
        return;
    }
    Error local;
    Spec spec(def->c_str(), "", &local);
    // A definition that cannot be read gives nil without touching e, whereas a missing one sets e.
    if (local.Test()) {
        lua_pushnil(L);
        return;
    }
    LuaPushNewTable(L, spec.Count(), 0);
    for (int i = 0; i < spec.Count(); ++i) {
        PushText(L, spec.Get(i)->tag);
        // Tags keep the order of the definition, moved from 0-based to 1-based places.
        LuaRawSetI(L, -2, i + 1);
    }
}

} // namespace ZVLua
