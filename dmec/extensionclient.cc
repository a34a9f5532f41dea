// ExtensionClient: the client bindings (the Action table, ClientMsg, ClientError, ClientPrompt,
// GetVar, the ClientApi extension switches) and the login caller for single sign-on.
#include "dmec/extensionclient.h"

#include <memory>
#include <string>
#include <string_view>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientscript.h"
#include "client/clientuser.h"
#include "msgs/msgscript.h"
#include "script/libs/zvapi/clientapilua.h"
#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luaprotect.h"
#include "script/luareadonly.h"
#include "script/luausertype.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// What the bound functions reach through: the caller data while the extension lives. The Lua
// closures share it, so one that runs while the state closes finds the data gone, not freed.
struct BindingState
{
    // Null outside the lifetime of the implementation that set it, so a bound function has to test
    // it before each use.
    ExtensionCallerDataC *data = nullptr;
};
using StatePtr = std::shared_ptr<BindingState>;

const struct
{
    const char *name;
    int value;
} actionRows[] = {
    {"FAIL", CSA_FAIL},           {"PASS", CSA_PASS},   {"REPLACE", CSA_REPLACE},
    {"PRE_DEBUG", CSA_PRE_DEBUG}, {"ABORT", CSA_ABORT}, {"EARLY_RETURN", CSA_EARLY_RETURN},
};

// Wraps the text without copying it. In the bound functions it points into a Lua string, good only
// while that argument stays on the stack.
StrRef View(std::string_view s)
{
    return StrRef(s.data(), static_cast<int>(s.size()));
}

// The lent user of the running hook; without one there is nobody to talk to.
ExtensionCallerDataC &Running(const StatePtr &st)
{
    // Two cases end here: the implementation is gone (data is null), or it lives but no hook is
    // running (ui is null). The throw spares callers from testing ui themselves.
    if (!st->data || !st->data->ui)
        throw LuaError("no command is running");
    return *st->data;
}

// Builds the body shared by ClientMsg and ClientError; asError picks the channel. The closure
// keeps id by reference, so pass only message ids that outlive the Lua state, as the MsgScript
// constants do.
LuaBodyFn Tell(StatePtr st, const ErrorId &id, bool asError)
{
    return [st, &id, asError](lua_State *L) {
        // The argument is checked before the running command, so a wrong type is reported as such
        // even outside a hook.
        std::string_view message = LuaCheck::String(L, 1);
        ExtensionCallerDataC &data = Running(st);
        Error m;
        m.Set(id) << data.sourcePath.c_str() << View(message);
        if (asError)
            data.ui->HandleError(&m);
        else
            data.ui->Message(&m);
        return 0;
    };
}

LuaBodyFn Prompt(StatePtr st)
{
    return [st](lua_State *L) {
        std::string_view question = LuaCheck::String(L, 1);
        bool noEcho = LuaCheck::Boolean(L, 2);
        ExtensionCallerDataC &data = Running(st);
        Error m, ignored;
        m.Set(MsgScript::ExtClientPrompt) << data.sourcePath.c_str() << View(question);
        StrBuf answer;
        // A failure of the prompt itself lands in ignored and raises nothing in Lua; the script
        // gets whatever text answer holds.
        data.ui->Prompt(&m, answer, noEcho ? 1 : 0, &ignored);
        LuaPushString(L, std::string_view(answer.Text(), answer.Length()));
        // The answer may be a password when noEcho is set, so this buffer is cleared as soon as
        // the text has been handed to Lua.
        answer.Wipe();
        return 1;
    };
}

void PushText(lua_State *L, const StrPtr &s)
{
    LuaPushString(L, std::string_view(s.Text(), s.Length()));
}

LuaBodyFn GetVar(StatePtr st)
{
    return [st](lua_State *L) {
        std::string_view name = LuaCheck::String(L, 1);
        // Unlike the message functions this does not go through Running, so a script can ask for
        // its context when no user is lent.
        ExtensionCallerDataC *data = st->data;
        Client *c = data ? data->client : nullptr;
        // sourcePath and func live in the caller data itself; the other names need the client.
        // Without it they give nil, as an unknown name does, rather than a Lua error.
        if (!data || (!c && name != "sourcePath" && name != "func")) {
            lua_pushnil(L);
            return 1;
        }
        if (name == "sourcePath")
            LuaPushString(L, data->sourcePath);
        else if (name == "func")
            LuaPushString(L, data->func);
        else if (name == "client")
            PushText(L, c->GetClient());
        else if (name == "cwd")
            PushText(L, c->GetCwd());
        else if (name == "port")
            PushText(L, c->GetPort());
        else if (name == "user")
            PushText(L, c->GetUser());
        else if (name == "ticket")
            PushText(L, c->GetPassword());
        else if (name == "argc")
            lua_pushinteger(L, c->GetSendArgc());
        else if (name == "argv") {
            LuaPushNewTable(L);
            // The client counts arguments from 0 and ends with a null; Lua lists start at 1, so
            // argument 0 becomes argv[1].
            for (int i = 0; const StrPtr *arg = c->GetSendArgv(i); ++i) {
                PushText(L, *arg);
                LuaRawSetI(L, -2, i + 1);
            }
        } else if (name == "zerosync") {
            if (const StrPtr *value = c->GetVar("zerosync"))
                PushText(L, *value);
            else
                lua_pushnil(L);
        } else
            lua_pushnil(L);
        return 1;
    };
}

void SetScriptRuntimeError(Error *e, const char *implName, const std::string &what)
{
    std::string text = "loginSSO: " + what;
    e->Set(MsgScript::ScriptRuntimeError) << implName << text.c_str();
}

} // namespace

class ExtensionClient::extImpl53client : public Extension::extImpl53
{
public:
    explicit extImpl53client(Extension &owner, Error *e)
        : extImpl53(owner), state(std::make_shared<BindingState>())
    {
        // state is already made by the initializer list, which the closures built here rely on. A
        // virtual call from a constructor reaches this class's own doBindings, not a further
        // override.
        doBindings(e);
    }
    // This body runs before the base destructor, so closures that still hold the shared state see
    // null from here on.
    ~extImpl53client() override { state->data = nullptr; }

    void doBindings(Error *e) override;
    int Login(StrBuf &data, StrBuf &result, int argc, const std::vector<std::string> &args,
              const std::map<std::string, std::string> &vars, Error *e);

private:
    lua_State *State()
    {
        zvscript::impl *impl = parent.GetImpl();
        return impl ? impl->getState() : nullptr;
    }

    StatePtr state;
};

void ExtensionClient::extImpl53client::doBindings(Error *e)
{
    lua_State *L = State();
    if (e->Test() || !L)
        return;
    // Gives null both for absent data and for data of another kind; either one is reported, since
    // the bindings cannot work without the client fields.
    auto *data = dynamic_cast<ExtensionCallerDataC *>(parent.GetCallerData());
    if (!data) {
        e->Set(MsgScript::DevErr) << "ExtensionClient::doBindings() needs the client's data";
        return;
    }
    state->data = data;
    // The steps below leave values on the stack, and a throw can leave any number of them.
    // Restoring this height after the try block covers both ways out.
    int top = lua_gettop(L);
    try {
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        if (LuaRawGetField(L, -1, "Vireon") != LUA_TTABLE ||
            LuaRawGetField(L, -1, "Core") != LUA_TTABLE)
            throw LuaError("the table Vireon.Core is missing");
        // The globals, Vireon and Core were pushed in turn, so from an empty stack core is 3 and
        // the new table below is 4. Absolute indexes stay right while more values are pushed.
        int core = lua_gettop(L);
        LuaPushNewTable(L);
        int table = lua_gettop(L);
        // Storing the table uses up one reference, so a second is pushed and the original stays at
        // its index to be filled. Fields added later show up in Vireon.Core.Client because it is
        // the same table.
        lua_pushvalue(L, table);
        LuaSetField(L, core, "Client");

        LuaPushNewTable(L, 0, 6);
        for (const auto &row : actionRows) {
            lua_pushinteger(L, row.value);
            LuaSetField(L, -2, row.name);
        }
        // Must follow the loop that fills the table, and keeps a script from changing the codes
        // for later hooks.
        LuaMakeReadOnly(L);
        LuaSetField(L, table, "Action");

        const struct
        {
            const char *name;
            LuaBodyFn fn;
        } functions[] = {
            {"ClientMsg", Tell(state, MsgScript::ExtClientMsg, false)},
            {"ClientError", Tell(state, MsgScript::ExtClientError, true)},
            {"ClientPrompt", Prompt(state)},
            {"GetVar", GetVar(state)},
        };
        for (const auto &f : functions) {
            LuaPushFunction(L, f.fn);
            LuaSetField(L, table, f.name);
        }

        LuaUsertype::Of<ClientApiLua>(L, "ClientApi")
            .Function("EnableExtensions",
                      [](lua_State *S) {
                          Error local;
                          LuaToObject<ClientApiLua>(S, 1)->EnableExtensions(&local);
                          lua_pushboolean(S, local.GetSeverity() >= E_WARN);
                          return 1;
                      })
            .Function("DisableExtensions", [](lua_State *S) {
                LuaToObject<ClientApiLua>(S, 1)->DisableExtensions();
                return 0;
            });
    } catch (const std::exception &x) {
        e->Set(MsgScript::GenericFatal) << x.what();
    }
    lua_settop(L, top);
    // The function holds a bare this, so it may be called only while this implementation lives.
    data->loginSSO = [this](StrBuf &d, StrBuf &r, int argc, const std::vector<std::string> &args,
                            const std::map<std::string, std::string> &vars,
                            Error *le) { return Login(d, r, argc, args, vars, le); };
}

int ExtensionClient::extImpl53client::Login(StrBuf &data, StrBuf &result, int argc,
                                            const std::vector<std::string> &args,
                                            const std::map<std::string, std::string> &vars,
                                            Error *e)
{
    const char *implName = parent.getImplName();
    // An error that was there before the call gets a message of its own, and the script is not
    // run.
    if (e->Test()) {
        e->Set(MsgScript::DoNotBlameTheScript);
        return 0;
    }
    lua_State *L = State();
    if (!L)
        return 0;
    int top = lua_gettop(L);
    // Two results are kept apart: status is that of the script's own call, outer that of the
    // protected body around it, which can fail while building the arguments.
    int status = LUA_OK;
    // Filled before the protected call, so the body only has to index plain pointers. They point
    // into vars, which outlives the call.
    std::vector<std::pair<const std::string *, const std::string *>> entries;
    for (const auto &kv : vars)
        entries.emplace_back(&kv.first, &kv.second);
    parent.beginTime();
    // Only Lua calls in here: nothing with a destructor lives across them.
    int outer = LuaProtect(L, 0, 2, [&](lua_State *S) {
        lua_getglobal(S, "loginSSO");
        lua_pushinteger(S, argc);
        lua_createtable(S, static_cast<int>(args.size()), 0);
        for (size_t i = 0; i < args.size(); ++i) {
            lua_pushlstring(S, args[i].data(), args[i].size());
            lua_rawseti(S, -2, static_cast<lua_Integer>(i + 1));
        }
        lua_createtable(S, 0, static_cast<int>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            lua_pushlstring(S, entries[i].first->data(), entries[i].first->size());
            lua_pushlstring(S, entries[i].second->data(), entries[i].second->size());
            lua_rawset(S, -3);
        }
        lua_pushlstring(S, data.Text(), data.Length());
        // The four arguments are argc, the args list, the vars table and the data. Success leaves
        // two results; failure leaves one message, which the nil pads to two so that the body
        // returns the same count. The message is then at -2.
        status = LuaPCall(S, 4, 2);
        if (status != LUA_OK)
            lua_pushnil(S); // the message below it
        return 2;
    });
    parent.addTime();
    // Stays 0 unless the script returns true and a string. A plain false is a refusal without an
    // error; a wrong type sets one. The type test is strict: true with 42 is reported as a number,
    // although Lua would convert it.
    int answer = 0;
    if (outer != LUA_OK)
        SetScriptRuntimeError(e, implName, LuaErrorText(L));
    else if (status != LUA_OK)
        SetScriptRuntimeError(e, implName, LuaErrorText(L, -2));
    else if (lua_type(L, -2) != LUA_TBOOLEAN)
        SetScriptRuntimeError(e, implName,
                              std::string("the first result is a ") + luaL_typename(L, -2) +
                                  ", not a boolean");
    else if (!lua_toboolean(L, -2))
        answer = 0;
    else if (lua_type(L, -1) != LUA_TSTRING)
        SetScriptRuntimeError(e, implName,
                              std::string("the second result is a ") + luaL_typename(L, -1) +
                                  ", not a string");
    else {
        size_t n = 0;
        const char *s = lua_tolstring(L, -1, &n);
        // Has to come before the stack is cut back, since the pointer from lua_tolstring is good
        // only while the string is on it.
        result.Set(s, static_cast<unsigned>(n));
        answer = 1;
    }
    lua_settop(L, top);
    return answer;
}

ExtensionCallerDataC::~ExtensionCallerDataC() = default;

ExtensionClient::ExtensionClient(SCR_VERSION v, int api, std::unique_ptr<ExtensionCallerData> data,
                                 Error *e)
    : Extension(v, api, std::move(data), e, true)
{
    // The base is complete by now and owns the caller data, which doBindings fetches back through
    // GetCallerData. If the base constructor left an error in e, the bindings are skipped.
    if (v == 1)
        implementation = std::make_unique<extImpl53client>(*this, e);
}

ExtensionClient::~ExtensionClient() = default;

ExtensionCallerDataC *ExtensionClient::GetClientData()
{
    return dynamic_cast<ExtensionCallerDataC *>(GetCallerData());
}

void ExtensionClient::DisableExtensionBinding()
{
    zvscript::impl *impl = GetImpl();
    lua_State *L = impl ? impl->getState() : nullptr;
    if (!L)
        return;
    int top = lua_gettop(L);
    try {
        // The name has to match the one doBindings registered. With the class table pushed, each
        // round adds a key and a nil, which puts the table at -3; storing nil removes the entry,
        // so scripts find no such method.
        LuaUsertype::Of<ClientApiLua>(L, "ClientApi").PushClass();
        for (const char *name : {"EnableExtensions", "DisableExtensions"}) {
            LuaPushString(L, name);
            lua_pushnil(L);
            LuaRawSet(L, -3);
        }
    } catch (const std::exception &) {
    }
    lua_settop(L, top);
}
