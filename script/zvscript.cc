// zvscript: the interpreter object: limits, clocks, hook lists, the charset switch around a run
// and the forwarding to the implementation.
#include "script/zvscript.h"

#include "i18n/globalcharset.h"
#include "msgs/msgdm.h"
#include "msgs/msgscript.h"
#include "script/luaerror.h"
#include "script/luaprotect.h"
#include "script/zvscriptimpl53.h"
#include "support/zvdebug.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <typeinfo>

zvscript::zvscript(SCR_VERSION v, int api, Error *e) : apiVersion(api), version(v)
{
    if (version != 1) {
        e->Set(MsgDm::DevErr) << "zvscript::zvscript() bad case!";
        return;
    }
    auto made = std::make_unique<impl53>(*this, e);
    implementation = std::move(made);
    static_cast<impl53 *>(implementation.get())->doBindings(e);
}

zvscript::~zvscript()
{
    // The state goes first (every block back through the allocator), then the trace.
    implementation.reset();
}

void zvscript::SetMaxTime(unsigned seconds)
{
    maxTime = static_cast<int64_t>(seconds) * 1000000000LL;
}

void zvscript::SetMaxMem(unsigned mebibytes)
{
    maxMem = static_cast<uint64_t>(mebibytes) << 20;
}

void zvscript::ConfigBinding(SCR_BINDING_LIBNAME lib, std::any value, Error *e)
{
    try {
        switch (lib) {
        case SCR_BINDING_CLIENTAPI:
            clientApiHooks.push_back(std::any_cast<ClientApiHook>(value));
            return;
        case SCR_BINDING_CLIENTUSER:
            clientUserHooks.push_back(std::any_cast<ClientUserHook>(value));
            return;
        case SCR_BINDING_LUA_OPTIONS:
            optionHooks.push_back(std::any_cast<OptionHook>(value));
            return;
        }
        e->Set(MsgDm::DevErr) << "zvscript::ConfigBinding() bad case!";
    } catch (const std::bad_any_cast &x) {
        std::string text = std::string("zvscript::ConfigBinding() error! ") + x.what();
        e->Set(MsgDm::DevErr) << text.c_str();
    } catch (const std::bad_alloc &) {
        e->Set(MsgDm::DevErr) << "zvscript::ConfigBinding() error! out of memory";
    }
}

// Switches the calling thread to its own charset for the length of one run. A run inside a run
// (a script calling back into code that runs a script) keeps the thread's copy as it is.
namespace {
struct AltCharSet
{
    AltCharSet() : outer(GlobalCharSet::globCharSetUseAlt)
    {
        if (!outer)
            GlobalCharSet::UseAlt(true);
    }
    ~AltCharSet()
    {
        if (!outer)
            GlobalCharSet::UseAlt(false);
    }
    bool outer;
};
} // namespace

bool zvscript::doFile(const char *path, Error *e)
{
    if (e->Test()) {
        e->Set(MsgScript::DoNotBlameTheScript);
        return false;
    }
    if (!implementation)
        return false;
    AltCharSet alt;
    return implementation->doFile(path, e);
}

bool zvscript::doStr(const char *code, Error *e)
{
    if (e->Test()) {
        e->Set(MsgScript::DoNotBlameTheScript);
        return false;
    }
    if (!implementation)
        return false;
    AltCharSet alt;
    return implementation->doStr(code, e);
}

std::any zvscript::doScriptFn(const char *name, Error *e)
{
    if (e->Test()) {
        e->Set(MsgScript::DoNotBlameTheScript);
        return {};
    }
    if (!implementation)
        return {};
    AltCharSet alt;
    return implementation->doScriptFn(name, e);
}

bool zvscript::fnExists(const char *name)
{
    return implementation && implementation->fnExists(name);
}

const char *zvscript::getImplName() const
{
    return implementation ? implementation->getImplName() : "no scripting engine";
}

const char *zvscript::getImplVersion() const
{
    return implementation ? implementation->getImplVersion() : "no scripting engine version";
}

std::string zvscript::fmtDuration(int64_t ns)
{
    int64_t secs = ns / 1000000000LL;
    char buf[64];
    snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
             static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return buf;
}

std::string zvscript::fmtMem(uint64_t bytes)
{
    return std::to_string(bytes);
}

zvscript::Clock::time_point zvscript::Now()
{
    // The coarse reading of the steady clock: the allocator asks at every growth, and a few
    // milliseconds are precision enough for a limit in seconds.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return Clock::time_point(std::chrono::seconds(ts.tv_sec) +
                             std::chrono::nanoseconds(ts.tv_nsec));
}

bool zvscript::checkTime()
{
    // Without a limit the run's time is added up when the run ends.
    if (!maxTime)
        return false;
    addTime();
    return maxTime && elapsed >= maxTime;
}

void zvscript::addTime()
{
    Clock::time_point now = Now();
    elapsed += std::chrono::duration_cast<std::chrono::nanoseconds>(now - clockStart).count();
    clockStart = now;
}

void zvscript::SetDebug(DEBUG type, StrBuf *name, StrBuf &dir, Error *e)
{
    if (implementation)
        implementation->SetDebug(type, name, dir, e);
}

static const char *const debugNames[] = {"none", "tracing", "crystal_ball"};

bool zvscript::DebugStrToEnum(const char *text, DEBUG &out)
{
    for (int i = 0; i < 3; ++i)
        if (text && !strcmp(text, debugNames[i])) {
            out = static_cast<DEBUG>(i);
            return true;
        }
    return false;
}

bool zvscript::DebugEnumToStr(DEBUG type, std::string &out)
{
    if (type < NONE || type > CRYSTAL_BALL)
        return false;
    out = debugNames[type];
    return true;
}

int zvscript::os_execute(void *state)
{
    if (!implementation) {
        zvdebug.printf("zvscript::os_execute() bad case!\n");
        return 1;
    }
    return implementation->os_execute(state);
}

int zvscript::debugCb(void *state, void *ar)
{
    if (!implementation) {
        zvdebug.printf("zvscript::debugCb() bad case!\n");
        return 0;
    }
    return implementation->debugCb(state, ar);
}

void zvscript::SetRealError(const Error *err, const Error *)
{
    if (!implementation) {
        zvdebug.printf("zvscript::SetRealError() bad case!\n");
        return;
    }
    implementation->SetRealError(err);
}

int zvscript::timeBreakCb(void *state)
{
    if (!implementation) {
        zvdebug.printf("zvscript::timeBreakCb() bad case!\n");
        return 1;
    }
    return implementation->timeBreakCb(state);
}

bool solfnCheck(lua_State *L, int status, const char *implName, const char *op, Error *e)
{
    if (status == LUA_OK)
        return e->Test();
    std::string text = std::string(op) + ": " + LuaErrorText(L);
    e->Set(MsgScript::ScriptRuntimeError) << implName << text.c_str();
    return true;
}

void solExcpESet(const LuaError &err, const char *implName, const char *op, Error *e)
{
    std::string text = std::string(op) + ": " + err.what();
    e->Set(MsgScript::ScriptRuntimeError) << implName << text.c_str();
}
