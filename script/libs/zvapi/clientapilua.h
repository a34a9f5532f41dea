// ClientApiLua: a client connection made by a script, seen as ClientApi in the API table. Every
// method a script calls runs the ClientApi operation of the same name; leans on LuaUsertype.
#pragma once

#include <vector>

#include <lua.hpp>

#include "client/clientapi.h"
#include "script/luausertype.h"
#include "script/zvscript.h"

struct ScriptBindingContext;

class ClientApiLua : public ClientApi
{
public:
    ClientApiLua() = default;

    // Registers the type ClientApi in the table at index api. The hooks are kept by reference
    // and run on every object that new makes. Throws LuaError.
    static void doBindings(lua_State *L, int api, std::vector<zvscript::ClientApiHook> &hooks);
    static void Install(ScriptBindingContext &ctx);

    // A command of this connection is under way: a callback may run other commands on it, but
    // not connect or close it underneath the running one.
    int running = 0;
};

template <> struct LuaBases<ClientApiLua>
{
    using type = LuaBaseList<ClientApi>;
};
