// The script ClientUser: each operation calls its slot's function through the protected entry,
// with the object first except at script API version 1, shares a fresh Error with the script
// where the operation can fail, and reads its results strictly. Failures of operations that have
// no Error of their own are reported through the user's HandleError.
#include "script/libs/zvapi/clientuserlua.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "msgs/msgscript.h"
#include "script/libs/zvapi/clienttransferlua.h"
#include "script/libs/zvapi/filesyslua.h"
#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luaprotect.h"
#include "script/zvscriptbindings.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/strref.h"
#include "sys/filesys.h"

namespace {

// The registry's weak table from each script-made ClientUserLua to its own userdata, so a
// callback hands the script the very object it made.
const char objectsKey = 0;

lua_State *MainThread(lua_State *L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State *main = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main;
}

// Pushes text (nil for none). Only for use under protection: it may raise.
void PushText(lua_State *L, const char *text)
{
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
}

void BadResult(const char *implName, const char *op, const char *expected, lua_State *L, int index,
               Error *e)
{
    std::string text = std::string(op) + ": bad result #1 (" + expected + " expected, got " +
                       LuaCheck::TypeName(L, index) + ")";
    e->Set(MsgScript::ScriptRuntimeError) << implName << text.c_str();
}

// Copies the first result, a string, into buf; anything else is a failure in e.
bool ReadString(const char *implName, const char *op, lua_State *L, StrBuf &buf, Error *e)
{
    if (lua_type(L, -1) != LUA_TSTRING) {
        BadResult(implName, op, "string", L, -1, e);
        return false;
    }
    size_t n = 0;
    const char *s = lua_tolstring(L, -1, &n);
    buf.Set(s, static_cast<int>(n));
    return true;
}

// An error copied for the script: every text its own.
std::unique_ptr<Error> Copy(const Error *from)
{
    auto copy = std::make_unique<Error>();
    if (from) {
        *copy = *from;
        copy->Snap();
    }
    return copy;
}

// The variables that tagged records for a script leave out.
bool Hidden(const StrPtr &var)
{
    switch (var.Length()) {
    case 4:
        return std::memcmp(var.Text(), "func", 4) == 0;
    case 6:
        return std::memcmp(var.Text(), "altArg", 6) == 0;
    case 13:
        return std::memcmp(var.Text(), "specFormatted", 13) == 0;
    default:
        return false;
    }
}

} // namespace

ClientUserLua::ClientUserLua(lua_State *L, const char *implName, int apiVersion)
    : state(MainThread(L)), implName(implName), apiVersion(apiVersion)
{
}

ClientUserLua::~ClientUserLua() = default;

ClientTransfer *ClientUserLua::DisableParallelTransfer()
{
    auto *t = new ClientTransferLua;
    SetTransfer(t);
    return t;
}

void ClientUserLua::PushSelf(lua_State *L)
{
    // Under protection: the reference to the objects table is made on first use.
    if (!objects.Valid()) {
        if (lua_rawgetp(L, LUA_REGISTRYINDEX, &objectsKey) == LUA_TTABLE)
            objects = LuaRef(L, -1);
        lua_pop(L, 1);
    }
    if (objects.Valid()) {
        objects.Push(L);
        if (lua_rawgetp(L, -1, this) == LUA_TUSERDATA) {
            lua_replace(L, -2);
            return;
        }
        lua_pop(L, 2);
    }
    LuaPushBorrowed(L, this); // made by the host: a box of its own
}

// Runs the slot's function with the object (unless at API version 1) and what push pushes, in
// one protected call with the traceback handler, so neither a raise of the callee nor a failure
// while the arguments are built unwinds through the client library. The shared error is merged
// into e when it holds a warning or worse; read sees the results only when the call passed the
// check. True when the results were read.
template <class Push, class Read>
bool ClientUserLua::Call(Slot slot, const char *op, int nresults, Error *e, Error *shared,
                         Push push, Read read)
{
    bool done = false, returned = false;
    const int top = lua_gettop(state);
    const auto merge = [&] {
        if (shared && shared->Test())
            e->Merge(*shared);
    };
    int status = LuaProtectTraced(state, [&](lua_State *S) {
        if (!lua_checkstack(S, 8))
            throw LuaError("stack overflow");
        slots[slot].Push(S);
        int nargs = 0;
        if (apiVersion != 1) {
            PushSelf(S);
            ++nargs;
        }
        nargs += push(S);
        lua_call(S, nargs, nresults);
        returned = true;
        merge();
        if (!e->Test())
            done = read(S);
        return 0;
    });
    if (status != LUA_OK) {
        if (!returned)
            merge();
        solfnCheck(state, status, implName, op, e);
    }
    lua_settop(state, top);
    return done;
}

template <class Push> void ClientUserLua::Notify(Slot slot, const char *op, Push push)
{
    Error failure;
    Call(slot, op, 0, &failure, nullptr, push, [](lua_State *) { return true; });
    if (failure.Test())
        Report(slot, failure);
}

void ClientUserLua::Report(Slot slot, Error &failure)
{
    if (reporting || slot == OUTPUTERROR) {
        StrBuf text;
        failure.Fmt(text, EF_NEWLINE);
        ClientUser::OutputError(static_cast<const char *>(text.Text())); // the console
        return;
    }
    struct Scope
    {
        bool &flag;
        ~Scope() { flag = false; }
    } scope{reporting};
    reporting = true;
    if (slot == HANDLEERROR)
        ClientUser::HandleError(&failure); // formatted, to OutputError
    else
        HandleError(&failure);
}

void ClientUserLua::InputData(StrBuf *buf, Error *e)
{
    if (!slots[INPUTDATA].Valid())
        return ClientUser::InputData(buf, e);
    auto shared = std::make_shared<Error>();
    Call(
        INPUTDATA, "ClientUserLua::InputData", 1, e, shared.get(),
        [&shared](lua_State *S) {
            LuaPushShared(S, shared);
            return 1;
        },
        [this, buf, e](lua_State *S) {
            return ReadString(implName, "ClientUserLua::InputData", S, *buf, e);
        });
}

void ClientUserLua::OutputText(const char *data, int length)
{
    if (!slots[OUTPUTTEXT].Valid())
        return ClientUser::OutputText(data, length);
    // The whole block: text output may hold NUL bytes as well as binary output does.
    Notify(OUTPUTTEXT, "ClientUserLua::OutputText", [data, length](lua_State *S) {
        lua_pushlstring(S, data ? data : "", data && length > 0 ? static_cast<size_t>(length) : 0);
        lua_pushinteger(S, length);
        return 2;
    });
}

void ClientUserLua::OutputBinary(const char *data, int length)
{
    if (!slots[OUTPUTBINARY].Valid())
        return ClientUser::OutputBinary(data, length);
    Notify(OUTPUTBINARY, "ClientUserLua::OutputBinary", [data, length](lua_State *S) {
        lua_pushlstring(S, data ? data : "", data && length > 0 ? static_cast<size_t>(length) : 0);
        lua_pushinteger(S, length);
        return 2;
    });
}

void ClientUserLua::OutputInfo(char level, const char *text)
{
    if (!slots[OUTPUTINFO].Valid())
        return ClientUser::OutputInfo(level, text);
    Notify(OUTPUTINFO, "ClientUserLua::OutputInfo", [level, text](lua_State *S) {
        lua_pushlstring(S, &level, 1);
        PushText(S, text);
        return 2;
    });
}

void ClientUserLua::OutputStat(StrDict *varList)
{
    if (!slots[OUTPUTSTAT].Valid())
        return ClientUser::OutputStat(varList);
    Notify(OUTPUTSTAT, "ClientUserLua::OutputStat", [this, varList](lua_State *S) {
        const int cache = keys.Begin(S);
        lua_createtable(S, 0, keys.Last() ? keys.Last() : 16);
        size_t fields = 0;
        StrRef var, val;
        for (int i = 0; varList && varList->GetVar(i, var, val); ++i) {
            if (Hidden(var))
                continue;
            keys.Push(S, cache, fields++, var);
            lua_pushlstring(S, val.Text(), static_cast<size_t>(val.Length()));
            lua_rawset(S, -3);
        }
        lua_remove(S, -2); // the key cache
        keys.Done(fields);
        return 1;
    });
}

void ClientUserLua::HandleError(Error *err)
{
    if (!slots[HANDLEERROR].Valid())
        return ClientUser::HandleError(err);
    std::unique_ptr<Error> copy = Copy(err);
    Notify(HANDLEERROR, "ClientUserLua::HandleError", [&copy](lua_State *S) {
        LuaPushOwned(S, std::move(copy));
        return 1;
    });
}

void ClientUserLua::Message(Error *err)
{
    if (!slots[MESSAGE].Valid())
        return ClientUser::Message(err);
    std::unique_ptr<Error> copy = Copy(err);
    Notify(MESSAGE, "ClientUserLua::Message", [&copy](lua_State *S) {
        LuaPushOwned(S, std::move(copy));
        return 1;
    });
}

void ClientUserLua::OutputError(const char *errBuf)
{
    if (!slots[OUTPUTERROR].Valid())
        return ClientUser::OutputError(errBuf);
    Notify(OUTPUTERROR, "ClientUserLua::OutputError", [errBuf](lua_State *S) {
        PushText(S, errBuf);
        return 1;
    });
}

void ClientUserLua::Edit(FileSys *f1, Error *e)
{
    if (!slots[EDIT].Valid())
        return ClientUser::Edit(f1, e);
    auto shared = std::make_shared<Error>();
    Call(
        EDIT, "ClientUserLua::Edit", 0, e, shared.get(),
        [f1, &shared](lua_State *S) {
            StrPtr *path = f1 ? f1->Path() : nullptr;
            if (path)
                lua_pushlstring(S, path->Text(), static_cast<size_t>(path->Length()));
            else
                lua_pushnil(S);
            LuaPushShared(S, shared);
            return 2;
        },
        [](lua_State *) { return true; });
}

void ClientUserLua::ErrorPause(char *errBuf, Error *e)
{
    if (!slots[ERRORPAUSE].Valid())
        return ClientUser::ErrorPause(errBuf, e);
    auto shared = std::make_shared<Error>();
    Call(
        ERRORPAUSE, "ClientUserLua::ErrorPause", 0, e, shared.get(),
        [errBuf, &shared](lua_State *S) {
            PushText(S, errBuf);
            LuaPushShared(S, shared);
            return 2;
        },
        [](lua_State *) { return true; });
}

void ClientUserLua::Prompt(Error *msg, StrBuf &rsp, int noEcho, Error *e)
{
    if (!slots[PROMPT].Valid())
        return ClientUser::Prompt(msg, rsp, noEcho, e);
    std::shared_ptr<Error> message = Copy(msg);
    auto shared = std::make_shared<Error>();
    Call(
        PROMPT, "ClientUserLua::Prompt", 1, e, shared.get(),
        [&](lua_State *S) {
            LuaPushShared(S, message);
            lua_pushlstring(S, rsp.Text(), static_cast<size_t>(rsp.Length()));
            lua_pushinteger(S, noEcho);
            LuaPushShared(S, shared);
            return 4;
        },
        [this, &rsp, e](lua_State *S) {
            return ReadString(implName, "ClientUserLua::Prompt", S, rsp, e);
        });
}

FileSys *ClientUserLua::File(FileSysType type)
{
    if (!slots[FILE].Valid())
        return ClientUser::File(type);
    Error failure;
    std::unique_ptr<FileSysLua> taken;
    Call(
        FILE, "ClientUserLua::File", 1, &failure, nullptr,
        [type](lua_State *S) {
            lua_pushinteger(S, type);
            return 1;
        },
        [this, &taken, &failure](lua_State *S) {
            // Only a file the script still owns can be handed over.
            if (LuaIsObject(S, -1, LuaTypeOf<FileSysLua>()) &&
                LuaCheckBox(S, -1, LuaTypeOf<FileSysLua>())->mode == LuaOwnership::Owned) {
                taken = LuaRelease<FileSysLua>(S, -1);
                return true;
            }
            BadResult(implName, "ClientUserLua::File", "an unused FileSys", S, -1, &failure);
            return false;
        });
    if (taken)
        return taken.release();
    // The library uses the file unchecked: an ordinary one of the asked type stands in.
    if (failure.Test())
        Report(FILE, failure);
    return ClientUser::File(type);
}

namespace {

struct SlotName
{
    const char *name;
    ClientUserLua::Slot slot;
};

const SlotName slotNames[] = {
    {"InputData", ClientUserLua::INPUTDATA},
    {"OutputText", ClientUserLua::OUTPUTTEXT},
    {"OutputBinary", ClientUserLua::OUTPUTBINARY},
    {"OutputInfo", ClientUserLua::OUTPUTINFO},
    {"OutputStat", ClientUserLua::OUTPUTSTAT},
    {"HandleError", ClientUserLua::HANDLEERROR},
    {"OutputError", ClientUserLua::OUTPUTERROR},
    {"Message", ClientUserLua::MESSAGE},
    {"Edit", ClientUserLua::EDIT},
    {"Prompt", ClientUserLua::PROMPT},
    {"File", ClientUserLua::FILE},
};

ClientUserLua *Self(lua_State *L)
{
    return LuaToObject<ClientUserLua>(L, 1);
}

int MakeObjectsTable(lua_State *L)
{
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &objectsKey);
    return 0;
}

// objects[p] = the userdata on top, which stays there.
void Remember(lua_State *L, ClientUserLua *p)
{
    lua_pushvalue(L, -1);
    if (LuaProtect(L, 1, 0, [p](lua_State *S) {
            lua_rawgetp(S, LUA_REGISTRYINDEX, &objectsKey);
            lua_pushvalue(S, 1);
            lua_rawsetp(S, -2, p);
            return 0;
        }) != LUA_OK) {
        lua_pop(L, 1); // then callbacks hand it over in a box of its own
    }
}

} // namespace

void ClientUserLua::doBindings(lua_State *L, int api, std::vector<zvscript::ClientUserHook> &hooks,
                               const char *implName, int apiVersion)
{
    api = lua_absindex(L, api);
    if (LuaProtect(L, 0, 0, [](lua_State *S) { return MakeObjectsTable(S); }) != LUA_OK) {
        lua_pop(L, 1);
        throw LuaError("not enough memory");
    }
    LuaUsertype t = LuaUsertype::Of<ClientUserLua>(L, "ClientUser");
    std::vector<zvscript::ClientUserHook> *list = &hooks;
    t.Function("new", [list, implName, apiVersion](lua_State *S) {
        LuaCheck::MaxArgs(S, 0);
        auto made = std::make_unique<ClientUserLua>(S, implName, apiVersion);
        for (size_t i = 0; i < list->size(); ++i) // a hook may register further hooks
            (*list)[i](*made);
        ClientUserLua *p = made.get();
        LuaPushOwned(S, std::move(made));
        Remember(S, p);
        return 1;
    });
    for (const SlotName &s : slotNames)
        t.Property(
            s.name,
            [slot = s.slot](lua_State *S) {
                Self(S)->slots[slot].Push(S);
                return 1;
            },
            [slot = s.slot](lua_State *S) {
                ClientUserLua *u = Self(S);
                u->slots[slot] = LuaRef(S, 2);
                return 0;
            });
    t.Property(
        "data",
        [](lua_State *S) {
            Self(S)->data.Push(S);
            return 1;
        },
        [](lua_State *S) {
            ClientUserLua *u = Self(S);
            if (!lua_isnil(S, 2))
                LuaCheck::Table(S, 2);
            u->data = LuaRef(S, 2);
            return 0;
        });
    t.PushClass();
    LuaSetField(L, api, "ClientUser");
}

void ClientUserLua::Install(ScriptBindingContext &ctx)
{
    doBindings(ctx.L, ctx.table, ctx.scr.ClientUserHooks(), ctx.scr.getImplName(),
               ctx.scr.getAPIVersion());
}
