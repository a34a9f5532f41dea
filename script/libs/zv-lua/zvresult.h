// ZVLua::ZVResult: the result lists of one command of the script client object: output values
// (Lua strings and tables held in the registry), error and warning texts, message objects and
// performance-tracking lines. Leans on LuaRef and ZVError.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "script/luaref.h"

class Error;

namespace ZVLua {

class ZVError;

class ZVResult
{
public:
    // Empties all five lists.
    void Reset();

    // Appends a Lua string of exactly these bytes. Throws LuaError.
    void AddOutput(std::string_view text, lua_State *L);
    // Appends the value at index (a table; nil stays nil). Throws LuaError.
    void AddOutput(lua_State *L, int index);
    // A warning to warnings, worse to errors, info or empty to output; always a message object.
    // Throws LuaError.
    void AddMessage(const Error *e, lua_State *L);
    static std::string FmtMessage(const Error *e);

    // Each pushes a new sequence (index 1 upward) of its list. Throw LuaError.
    void GetOutput(lua_State *L) const;
    void GetErrors(lua_State *L) const;
    void GetWarnings(lua_State *L) const;
    void GetMessages(lua_State *L) const;
    void GetTrack(lua_State *L) const;

    void AddTrack(std::string_view line) { track.emplace_back(line); }
    void DeleteTrack() { track.clear(); }

    int ErrorCount() const { return static_cast<int>(errors.size()); }
    int WarningCount() const { return static_cast<int>(warnings.size()); }
    int OutputCount() const { return static_cast<int>(output.size()); }

private:
    std::vector<LuaRef> output;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::shared_ptr<ZVError>> messages;
    std::vector<std::string> track;
};

} // namespace ZVLua
