// zvscript::impl53: the Lua state with the counting allocator and the count hook, running files,
// texts and global functions, and the real error that a run reports in place of Lua's message.
#include "script/zvscriptimpl53.h"

#include "msgs/msgscript.h"
#include "script/luaerror.h"
#include "script/luaprotect.h"
#include "script/luaref.h"
#include "support/zvdebug.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The count hook (and, while tracing, the call, return and line hooks). Its C++ work is done
// in debugCb; a Lua error is raised only after that has returned and left nothing to destroy.
void HookShim(lua_State *L, lua_Debug *ar)
{
    void *ud = nullptr;
    lua_getallocf(L, &ud);
    if (static_cast<zvscript *>(ud)->debugCb(L, ar)) {
        lua_pushliteral(L, "debugHook");
        lua_error(L);
    }
}

int Panic(lua_State *L)
{
    const char *msg = lua_tostring(L, -1);
    fprintf(stderr, "unprotected error in a script: %s\n", msg ? msg : "?");
    return 0; // Lua aborts the process
}

} // namespace

void *zvscript::impl53::Allocator(void *ud, void *ptr, size_t osize, size_t nsize)
{
    auto *scr = static_cast<zvscript *>(ud);
    const size_t old = ptr ? osize : 0;

    if (nsize == 0) {
        scr->bytesInUse -= old;
        free(ptr);
        return nullptr;
    }
    // A free or a shrink always succeeds: Lua takes it for granted. A growth is checked only
    // where a limit is set; a record stream allocates a dozen blocks a record.
    if (nsize > old && (scr->maxTime || scr->maxMem || scr->overMemory) && !Admit(scr, old, nsize))
        return nullptr;

    void *block = realloc(ptr, nsize);
    if (!block)
        return nullptr; // a refused shrink cannot happen with realloc; a refused growth can
    scr->bytesInUse = scr->bytesInUse - old + nsize;
    return block;
}

bool zvscript::impl53::Admit(zvscript *scr, size_t old, size_t nsize)
{
    if (!scr->stopped && scr->checkTime()) {
        auto *self = static_cast<impl53 *>(scr->GetImpl());
        if (self) {
            self->realError.Set(MsgScript::ScriptMaxRunErr)
                << "time" << fmtDuration(scr->maxTime).c_str();
            if (zvdebug.Level(DT_SCRIPT) >= 4)
                zvdebug.printf("SCRIPT zvscript::impl53::allocator scriptCancel block\n");
            self->stopReason = self->realError;
        }
        scr->stopped = true;
        return false;
    }

    // Past the memory limit the run is over for good: every growth is refused from then on, and
    // every instruction raises (as at the time limit), so neither pcall nor a coroutine can go
    // on allocating and the run fails with the limit's message.
    if (scr->overMemory)
        return false;
    if (!scr->stopped && scr->maxMem && scr->bytesInUse + (nsize - old) >= scr->maxMem) {
        auto *self = static_cast<impl53 *>(scr->GetImpl());
        scr->overMemory = true;
        scr->stopped = true;
        if (zvdebug.Level(DT_SCRIPT) >= 4)
            zvdebug.printf("SCRIPT zvscript::impl53::allocator checkMem block\n");
        if (self) {
            Error limit;
            limit.Set(MsgScript::ScriptMaxRunErr)
                << "memory" << fmtMem(scr->maxMem).c_str() << "bytes";
            self->realError = limit;
            self->stopReason = limit;
            self->StopEverywhere(self->L);
        }
        return false;
    }
    return true;
}

zvscript::impl53::impl53(zvscript &owner, Error *e) : impl(owner)
{
    if (e->Test())
        e->Set(MsgScript::DoNotBlameTheScript);
    scr.beginTime();
    L = lua_newstate(&Allocator, &scr);
    if (!L) {
        e->Set(MsgScript::GenericFatal) << "cannot create the Lua state";
        return;
    }
    lua_sethook(L, &HookShim, LUA_MASKCOUNT, hookCount);
    lua_atpanic(L, &Panic);
    OpenLibraries(e);
}

zvscript::impl53::~impl53()
{
    if (L)
        lua_close(L);
    L = nullptr;
    debug.End();
}

void zvscript::impl53::AddLimitError(const char *where)
{
    realError.Set(MsgScript::ScriptMaxRunErr) << "time" << fmtDuration(scr.maxTime).c_str();
    if (zvdebug.Level(DT_SCRIPT) >= 4)
        zvdebug.printf("SCRIPT %s scriptCancelMsg block\n", where);
    stopReason = realError;
    scr.stopped = true;
}

int zvscript::impl53::debugCb(void *state, void *arp)
{
    auto *S = static_cast<lua_State *>(state);
    auto *ar = static_cast<lua_Debug *>(arp);
    if (ar->event != LUA_HOOKCOUNT) {
        if (debug.On() && !debug.TraceCB(S, ar, &realError)) {
            stopReason = realError;
            scr.stopped = true;
            return 1;
        }
        return 0;
    }
    if (scr.stopped) {
        // A stopped script stays stopped: every instruction from now on raises again, so an
        // error caught by pcall is raised once more as soon as control leaves the pcall; a
        // later run is told why.
        if (!realError.Test())
            realError = stopReason;
        StopEverywhere(S);
        return 1;
    }
    if (scr.checkTime()) {
        AddLimitError("zvscript::impl53::debugHook");
        StopEverywhere(S);
        return 1;
    }
    return 0;
}

bool zvscript::impl53::StopAtTimeLimit(lua_State *S, const char *where)
{
    if (!scr.checkTime())
        return false;
    AddLimitError(where);
    StopEverywhere(S);
    return true;
}

bool zvscript::StopAtTimeLimit(lua_State *L, const char *where)
{
    void *ud = nullptr;
    if (lua_getallocf(L, &ud) != &impl53::Allocator)
        return false;
    auto *self = static_cast<impl53 *>(static_cast<zvscript *>(ud)->GetImpl());
    return self && self->StopAtTimeLimit(L, where);
}

void zvscript::impl53::StopEverywhere(lua_State *S)
{
    lua_sethook(S, &HookShim, lua_gethookmask(S), 1);
    if (S != L)
        lua_sethook(L, &HookShim, lua_gethookmask(L), 1);
}

void zvscript::impl53::SetRealError(const Error *err)
{
    if (realError.CheckId(MsgScript::OsExitRealError))
        for (auto &hook : scr.OptionHooks())
            if (!hook(SCR_LUA_OPT_REPLACE_OS_EXIT))
                return;
    realError.Clear();
    realError = *err;
    realError.Snap();
}

bool zvscript::impl53::TakeRealError(Error *e, bool keepOsExit)
{
    if (!realError.Test())
        return false;
    if (keepOsExit || !realError.CheckId(MsgScript::OsExitRealError)) {
        *e = realError;
        e->Snap();
    }
    realError.Clear();
    return true;
}

int zvscript::impl53::Outcome(int status)
{
    // A stopped script fails every run with what stopped it: also a limit passed in a run's last
    // steps or in a coroutine that has ended since, and a later run that fails before its first
    // instruction (no memory to load its text).
    if (!scr.stopped || !stopReason.Test())
        return status;
    if (!realError.Test())
        realError = stopReason;
    return status == LUA_OK ? LUA_ERRRUN : status;
}

bool zvscript::impl53::doCode(const char *text, bool isFile, Error *e)
{
    if (!L)
        return false;
    scr.beginTime();
    int top = lua_gettop(L);
    int status = LUA_OK;
    std::string chunk;
    if (!isFile) {
        size_t n = strlen(text);
        chunk.assign(text, n > 28 ? 28 : n);
        if (n > 28)
            chunk += "...";
    }
    int outer = LuaProtect(L, 0, 1, [&status, text, isFile, &chunk](lua_State *S) {
        // Text only: Lua does not verify precompiled chunks.
        status = isFile ? luaL_loadfilex(S, text, "t")
                        : luaL_loadbufferx(S, text, strlen(text), chunk.c_str(), "t");
        if (status == LUA_OK)
            status = lua_pcall(S, 0, 0, 0);
        if (status == LUA_OK)
            lua_pushnil(S);
        return 1;
    });
    if (outer != LUA_OK)
        status = outer;
    status = Outcome(status);
    scr.addTime();
    if (status == LUA_OK) {
        lua_settop(L, top);
        return true;
    }
    if (!TakeRealError(e, false)) {
        std::string msg = LuaErrorText(L);
        e->Set(MsgScript::ScriptRuntimeError) << implName << msg.c_str();
    }
    lua_settop(L, top);
    return false;
}

std::any zvscript::impl53::doScriptFn(const char *name, Error *e)
{
    if (!L)
        return {};
    if (zvdebug.Level(DT_EXTS) >= 3)
        zvdebug.printf("Executing script function '%s'.\n", name);
    scr.beginTime();
    int top = lua_gettop(L);
    int status = LUA_OK;
    int outer = LuaProtect(L, 0, 1, [&status, name](lua_State *S) {
        lua_getglobal(S, name);
        status = LuaPCall(S, 0, 1);
        return 1;
    });
    if (outer != LUA_OK)
        status = outer;
    status = Outcome(status);
    if (status != LUA_OK) {
        if (!TakeRealError(e, true)) {
            std::string msg = LuaErrorText(L);
            e->Set(MsgScript::ScriptRuntimeError) << implName << msg.c_str();
        }
        lua_settop(L, top);
        return {};
    }
    try {
        auto value = std::make_shared<LuaRef>(L, -1);
        lua_settop(L, top);
        return std::any(LuaValue(std::move(value)));
    } catch (const std::exception &x) {
        lua_settop(L, top);
        TakeRealError(e, true);
        e->Set(MsgScript::ScriptRuntimeError) << implName << x.what();
        return {};
    }
}

bool zvscript::impl53::fnExists(const char *name)
{
    if (!L)
        return false;
    int top = lua_gettop(L);
    int type = LUA_TNIL;
    if (LuaProtect(L, 0, 0, [&type, name](lua_State *S) {
            lua_pushglobaltable(S);
            lua_pushstring(S, name);
            type = lua_rawget(S, -2);
            return 0;
        }) != LUA_OK)
        type = LUA_TNIL;
    lua_settop(L, top);
    return type == LUA_TFUNCTION;
}

void zvscript::impl53::SetDebug(DEBUG t, StrBuf *name, StrBuf &dir, Error *e)
{
    if (t != TRACING || !L)
        return;
    lua_sethook(L, &HookShim, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT, hookCount);
    debug.SetDebug(t, name, dir, e);
}
