// ZVLua::SpecMgrZVLua: the form definitions of the script client object by form name, and the
// conversions between form text, tagged dictionaries and Lua tables.
#pragma once

#include <map>
#include <string>

#include <lua.hpp>

class Error;
class StrBuf;
class StrDict;
class StrPtr;

namespace ZVLua {

struct SpecDefinition
{
    const char *name;
    const char *definition;
};
extern const SpecDefinition speclist[];
extern const int speclistCount;

class SpecMgrZVLua
{
public:
    SpecMgrZVLua();

    void SetDebug(int level) { debug = level; }
    // The built-in definitions again, dropping those learned since.
    void Reset();
    void AddSpecDef(const char *name, const std::string &definition);
    bool HaveSpecDef(const char *name) const;

    // Tagged output into a nested table: pushes a new table, or fills the table at index t
    // (t 0: make one) and pushes it. "specdef", "func" and "specFormatted" are left out. An index
    // that does not fit in 31 bits sets e and leaves that variable out. Throws LuaError.
    void StrDictToHash(StrDict *dict, lua_State *L, Error *e, int t = 0);
    // One tagged variable into the table at index t; false (e set) for an index out of range.
    bool InsertItem(lua_State *L, int t, const StrPtr &name, const StrPtr &value, Error *e);
    // The base name and the index text (trailing digits and commas) of a variable name.
    static void SplitKey(const StrPtr &name, StrBuf &base, StrBuf &index);

    // A tagged form dictionary into a form table: pushes the table, or nil when the definition
    // or the form does not parse. Throws LuaError.
    void StrDictToSpec(StrDict *dict, const std::string &definition, lua_State *L, Error *e);
    // Form text into a form table: pushes it, or nil with the reason in e. Throws LuaError.
    void StringToSpec(const char *name, const char *form, Error *e, lua_State *L);
    // The form table at index t into form text.
    void SpecToString(const char *name, lua_State *L, int t, StrBuf &out, Error *e);
    // Pushes a sequence of the form's field names, or nil. Throws LuaError.
    void SpecFields(const char *name, Error *e, lua_State *L);

private:
    const std::string *Find(const char *name, Error *e, const char *missing) const;

    int debug = 0;
    std::map<std::string, std::string> definitions;
};

} // namespace ZVLua
