// The ClientApi type of the API table: new runs the runtime's ClientApi hooks on the fresh
// connection; the methods check their arguments strictly and forward to ClientApi.
#include "script/libs/zvapi/clientapilua.h"

#include <memory>
#include <string>
#include <string_view>

#include "client/clientuser.h"
#include "script/libs/zvapi/clientuserlua.h"
#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/zvscriptbindings.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// Gives scripts a ClientApi class whose functions unpack Lua arguments, call the client operation
// and push plain values back. The function new passes a fresh connection through the registered
// hooks before Lua gets to own it. The running counter ties Run to Init and Final: Run raises it
// for the length of a command, and the other two throw while it is not zero. Init and Final answer
// 1 for an error and 0 for none; Init leaves the details in the Error the script hands in, while
// Final's own Error ends with the call.
ClientApiLua *Self(lua_State *L)
{
    return LuaToObject<ClientApiLua>(L, 1);
}

// A string argument as the NUL-terminated text the setters take (Lua keeps one after every
// string); the text ends at an embedded NUL.
const char *Text(lua_State *L, int arg)
{
    return LuaCheck::String(L, arg).data();
}

// Hands over the length as well, so a NUL inside the value does not end it, unlike the arguments
// read through Text.
void PushStr(lua_State *L, const StrPtr &s)
{
    LuaPushString(L, std::string_view(s.Text(), static_cast<size_t>(s.Length())));
}

// Init and Final would pull the connection from under a command a callback runs within.
void RefuseWhileRunning(ClientApiLua *api, const char *what)
{
    if (api->running)
        throw LuaError(std::string("ClientApi:") + what +
                       " cannot run while a command of this connection is under way");
}

using Setter = void (ClientApi::*)(const char *);

struct SetterRow
{
    const char *name;
    Setter set;
};

// The type of the set member selects the const char * overload for each name. A further setter of
// that shape needs only a row here.
const SetterRow setters[] = {
    {"SetClient", &ClientApi::SetClient},     {"SetHost", &ClientApi::SetHost},
    {"SetUser", &ClientApi::SetUser},         {"SetPort", &ClientApi::SetPort},
    {"SetVersion", &ClientApi::SetVersion},   {"SetProg", &ClientApi::SetProg},
    {"SetPassword", &ClientApi::SetPassword},
};

int ApiInit(lua_State *L)
{
    ClientApiLua *api = Self(L);
    Error *e = LuaToObject<Error>(L, 2);
    RefuseWhileRunning(api, "Init");
    api->Init(e);
    lua_pushinteger(L, e->Test() ? 1 : 0);
    return 1;
}

int ApiFinal(lua_State *L)
{
    ClientApiLua *api = Self(L);
    RefuseWhileRunning(api, "Final");
    Error e;
    api->Final(&e);
    lua_pushinteger(L, e.Test() ? 1 : 0);
    return 1;
}

int ApiRun(lua_State *L)
{
    ClientApiLua *api = Self(L);
    const char *cmd = Text(L, 2);
    ClientUser *ui = lua_isnoneornil(L, 3) ? nullptr : LuaToObject<ClientUser>(L, 3);
    // Lowers the counter on every way out, an exception from Run included. It is a count and not a
    // flag because a callback may start another command: it then goes 1, 2, 1, 0, and Final stays
    // refused until the outer command ends.
    struct Running
    {
        ClientApiLua *api;
        ~Running() { --api->running; }
    } scope{api};
    ++api->running;
    api->Run(cmd, ui);
    return 0;
}

int ApiSetVar(lua_State *L)
{
    ClientApiLua *api = Self(L);
    const char *name = Text(L, 2);
    api->SetVar(name, Text(L, 3));
    return 0;
}

int ApiSetProtocol(lua_State *L)
{
    ClientApiLua *api = Self(L);
    const char *name = Text(L, 2);
    if (lua_isnoneornil(L, 3))
        api->SetProtocol(name);
    else
        api->SetProtocol(name, Text(L, 3));
    return 0;
}

int ApiSetTrans(lua_State *L)
{
    ClientApiLua *api = Self(L);
    // The object is argument 1, so arguments 2 to 5 fill codes 0 to 3. They are all read before
    // the connection is touched.
    int codes[4];
    for (int i = 0; i < 4; ++i)
        codes[i] = static_cast<int>(LuaCheck::Integer(L, i + 2));
    api->SetTrans(codes[0], codes[1], codes[2], codes[3]);
    return 0;
}

} // namespace

void ClientApiLua::doBindings(lua_State *L, int api, std::vector<zvscript::ClientApiHook> &hooks)
{
    api = lua_absindex(L, api);
    LuaUsertype t = LuaUsertype::Of<ClientApiLua>(L, "ClientApi");
    // The closure of new keeps this pointer, so the vector has to outlive the class in Lua. In
    // return, hooks added after this call still run for objects made later.
    std::vector<zvscript::ClientApiHook> *list = &hooks;
    t.Function("new", [list](lua_State *S) {
        LuaCheck::MaxArgs(S, 0);
        auto made = std::make_unique<ClientApiLua>();
        for (size_t i = 0; i < list->size(); ++i) // a hook may register further hooks
            (*list)[i](*made);
        LuaPushOwned(S, std::move(made));
        return 1;
    });
    t.Function<ApiInit>("Init").Function<ApiFinal>("Final").Function<ApiRun>("Run");
    // Each closure copies the member pointer out of its row, so one body serves the whole table.
    for (const SetterRow &row : setters)
        t.Function(row.name, [set = row.set](lua_State *S) {
            ClientApiLua *a = Self(S);
            (a->*set)(Text(S, 2));
            return 0;
        });
    t.Function<ApiSetVar>("SetVar").Function<ApiSetProtocol>("SetProtocol");
    t.Function("GetPort",
               [](lua_State *S) {
                   PushStr(S, Self(S)->GetPort());
                   return 1;
               })
        .Function("GetUser",
                  [](lua_State *S) {
                      PushStr(S, Self(S)->GetUser());
                      return 1;
                  })
        .Function("IsUnicode",
                  [](lua_State *S) {
                      lua_pushinteger(S, Self(S)->IsUnicode());
                      return 1;
                  })
        .Function<ApiSetTrans>("SetTrans")
        .Function("Null", [](lua_State *S) {
            LuaPushString(S, "");
            return 1;
        });
    t.PushClass();
    LuaSetField(L, api, "ClientApi");
}

void ClientApiLua::Install(ScriptBindingContext &ctx)
{
    doBindings(ctx.L, ctx.table, ctx.scr.ClientApiHooks());
}
