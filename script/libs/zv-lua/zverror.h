// ZVLua::ZVError: one message a command of the script client object reported, held as a copy of
// its Error so scripts can read its codes; registered in the table ZV as Message.
#pragma once

#include <string>

#include <lua.hpp>

#include "support/error.h"

struct ScriptBindingContext;

namespace ZVLua {

class ZVError
{
public:
    explicit ZVError(const Error &reported);

    // The low 16 bits of the first message id, 0 when there is none.
    int GetId() const;
    int GetGeneric() const { return err.GetGeneric(); }
    int GetSeverity() const { return err.GetSeverity(); }
    // "[Gen:<generic>/Sev:<severity>]: " and the text.
    std::string Inspect() const;
    // Every message, newest first, separated by newlines.
    std::string GetText() const;
    // Pushes a new table of the error's variables, name to value. Throws LuaError.
    void GetDict(lua_State *L);

    // Registers the type as Message in the table at index zv (no constructor). Throws LuaError.
    static void doBindings(lua_State *L, int zv);
    static void Install(ScriptBindingContext &ctx);

private:
    Error err;
};

} // namespace ZVLua
