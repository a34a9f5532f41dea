// ErrorLua: the error types scripts see in the API table: Error, ErrorId (a self-contained copy
// of one message id) and the read-only table of severities ErrorSeverity.
#pragma once

#include <string>

#include <lua.hpp>

#include "msgs/errorid.h"

struct ScriptBindingContext;

// A message id that owns its format text, so it outlives the error it was read from.
class ErrorIdLua
{
public:
    ErrorIdLua() = default;
    explicit ErrorIdLua(const ErrorId &id) : code(id.code), fmt(id.fmt ? id.fmt : "") {}

    ErrorId Id() const { return ErrorId{code, fmt.c_str()}; }

    int code = 0;
    std::string fmt;
};

class ErrorLua
{
public:
    ErrorLua() = delete;

    // Creates ErrorSeverity, then ErrorId, then Error in the table at index api. Throws
    // LuaError.
    static void doBindings(lua_State *L, int api);
    // The installer of the runtime's table.
    static void Install(ScriptBindingContext &ctx);
};
