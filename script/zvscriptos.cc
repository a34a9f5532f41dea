// The changed os functions of the script runtime: os.execute runs sh -c with the time limit in
// force, os.exit and os.setlocale refuse. The Lua side of each reads its arguments and raises its
// errors only where no C++ object is alive; the C++ work happens in zvscript::impl53.
#include "script/zvscriptimpl53.h"

#include "msgs/msgscript.h"
#include "support/zvdebug.h"
#include "sys/runcommand.h"

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

zvscript *ScriptOf(lua_State *L)
{
    void *ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<zvscript *>(ud);
}

// Waits up to ms for the child to end.
bool WaitEnd(RunCommand &rc, int ms)
{
    for (int waited = 0; waited < ms; waited += 5)
        if (rc.PollChild(5))
            return true;
    return rc.PollChild(0);
}

} // namespace

int zvscript::impl53::os_execute(void *state)
{
    auto *S = static_cast<lua_State *>(state);
    // The Lua side has made a number argument a string already.
    const char *text = lua_type(S, 1) == LUA_TSTRING ? lua_tostring(S, 1) : nullptr;
    lastExec = ExecOutcome{};

    StrBuf command;
    if (text)
        command.Set(text);
    command.TrimBlanks();
    RunArgv argv;
    argv << "/bin/sh"
         << "-c" << command;

    RunCommand rc;
    int fds[2] = {-1, -1};
    Error e;
    rc.RunChild(argv, RCF_PIPES | RCF_INPUT, fds, &e);
    if (e.Test()) {
        StrBuf msg;
        e.Fmt(msg, EF_NEWLINE);
        lastExec.kind = ExecOutcome::Failed;
        lastExec.text = std::string("zv/os_execute: ") + msg.Text();
        return -1;
    }
    // The child gets no input: its input ends at once, so a reader such as cat stops.
    for (int &fd : fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }

    // Short steps first, so a quick command costs little; then up to 50 ms of sleep per step.
    useconds_t step = 100;
    while (!rc.PollChild(0)) {
        if (StopAtTimeLimit(S, "zv/os_execute")) {
            rc.StopChild();
            if (!WaitEnd(rc, 200)) {
                kill(rc.GetPid(), SIGKILL); // it ignores SIGTERM
                WaitEnd(rc, 2000);
            }
            lastExec.kind = ExecOutcome::TimeLimit;
            return -1;
        }
        usleep(step);
        step = std::min<useconds_t>(step * 2, 50000);
    }

    if (!text) {
        lastExec.kind = ExecOutcome::NoCommand;
        return 1;
    }
    int status = rc.ReapedStatus();
    if (status >= 0 && WIFSIGNALED(status)) {
        lastExec.kind = ExecOutcome::Signalled;
        lastExec.code = WTERMSIG(status);
    } else {
        lastExec.kind = ExecOutcome::Exited;
        lastExec.code = status >= 0 ? WEXITSTATUS(status) : -1;
    }
    return 3;
}

void zvscript::impl53::RecordOsExit()
{
    Error e;
    e.Set(MsgScript::OsExitRealError);
    scr.SetRealError(&e, nullptr);
}

namespace {

int OsExecute(lua_State *L)
{
    int t = lua_type(L, 1);
    if (t == LUA_TNUMBER)
        lua_tostring(L, 1); // in place: the argument becomes its text
    else if (t != LUA_TSTRING && t != LUA_TNONE && t != LUA_TNIL)
        return luaL_argerror(L, 1, "string expected");
    zvscript *scr = ScriptOf(L);
    int n = scr->os_execute(L);
    auto *impl = static_cast<zvscript::impl53 *>(scr->GetImpl());
    const zvscript::impl53::ExecOutcome &out = impl->LastExec();
    switch (out.kind) {
    case zvscript::impl53::ExecOutcome::NoCommand:
        lua_pushboolean(L, 1);
        return 1;
    case zvscript::impl53::ExecOutcome::Exited:
    case zvscript::impl53::ExecOutcome::Signalled:
        if (out.code == 0 && out.kind == zvscript::impl53::ExecOutcome::Exited)
            lua_pushboolean(L, 1);
        else
            lua_pushnil(L);
        lua_pushstring(L, out.kind == zvscript::impl53::ExecOutcome::Exited ? "exit" : "signal");
        lua_pushinteger(L, out.code);
        return n;
    case zvscript::impl53::ExecOutcome::Failed:
        lua_pushstring(L, out.text.c_str());
        return lua_error(L);
    case zvscript::impl53::ExecOutcome::TimeLimit:
        break;
    }
    lua_pushliteral(L, "zv/os_execute");
    return lua_error(L);
}

int OsExit(lua_State *L)
{
    static_cast<zvscript::impl53 *>(ScriptOf(L)->GetImpl())->RecordOsExit();
    lua_pushliteral(L, "The os_exit() function is unavailable.");
    return lua_error(L);
}

int OsSetlocale(lua_State *L)
{
    lua_pushliteral(L, "The os_setlocale() function is unavailable.");
    return lua_error(L);
}

} // namespace

// Installs the changed functions into the os table on top of the stack.
void ScriptInstallOs(lua_State *L)
{
    lua_pushcfunction(L, &OsExecute);
    lua_setfield(L, -2, "execute");
    lua_pushcfunction(L, &OsExit);
    lua_setfield(L, -2, "exit");
    lua_pushcfunction(L, &OsSetlocale);
    lua_setfield(L, -2, "setlocale");
}
