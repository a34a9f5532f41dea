// zvscript: one embedded script interpreter with its own allocator, time and memory limits, a
// changed standard library, modules held in the program and the system's script bindings. Every
// failure reaches the caller as an Error. The Lua implementation is zvscript::impl53.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/error.h"

class ClientApi;
class ClientUserLua;
class LuaError;
class StrBuf;
struct lua_State;

// The interpreter's implementation; 1 is the Lua 5.3 one, the only one there is.
using SCR_VERSION = int;

// The hook lists of zvscript::ConfigBinding.
enum SCR_BINDING_LIBNAME
{
    SCR_BINDING_CLIENTAPI = 0,  // run on every ClientApi a script creates
    SCR_BINDING_CLIENTUSER = 1, // run on every script ClientUser
    SCR_BINDING_LUA_OPTIONS = 2 // asked by SetRealError
};

// The questions put to the option hooks.
enum SCR_BINDING_LUA_OPTS
{
    SCR_LUA_OPT_REPLACE_OS_EXIT = 0 // may a recorded os.exit error be replaced?
};

class zvscript
{
public:
    enum DEBUG
    {
        NONE = 0,
        TRACING = 1,
        CRYSTAL_BALL = 2
    };

    using ClientApiHook = std::function<void(ClientApi &)>;
    using ClientUserHook = std::function<void(ClientUserLua &)>;
    using OptionHook = std::function<bool(SCR_BINDING_LUA_OPTS)>;
    using Clock = std::chrono::steady_clock;

    class impl;
    class impl53;

    zvscript(SCR_VERSION version, int apiVersion, Error *e);
    virtual ~zvscript();

    zvscript(const zvscript &) = delete;
    zvscript &operator=(const zvscript &) = delete;

    impl *GetImpl() { return implementation.get(); }

    // Limits; 0 switches one off.
    void SetMaxTime(unsigned seconds);
    void SetMaxMem(unsigned mebibytes);

    // Appends the function held by value to the selected hook list; value must hold exactly
    // that list's function type.
    void ConfigBinding(SCR_BINDING_LIBNAME lib, std::any value, Error *e);

    bool doFile(const char *path, Error *e);
    bool doStr(const char *code, Error *e);
    // Calls the global function name without arguments: its first result (a LuaValue, to be
    // dropped before this object goes), or an empty any on failure.
    std::any doScriptFn(const char *name, Error *e);
    bool fnExists(const char *name);

    int getAPIVersion() const { return apiVersion; }
    const char *getImplName() const;
    const char *getImplVersion() const;
    SCR_VERSION GetVersion() const { return version; }

    std::string getElapsedTime() const { return fmtDuration(elapsed); }
    static std::string fmtDuration(int64_t nanoseconds);
    static std::string fmtMem(uint64_t bytes);

    bool checkMem() const { return maxMem && bytesInUse >= maxMem; }
    bool checkTime();
    void beginTime() { clockStart = Now(); }
    void addTime();
    static Clock::time_point Now();

    bool SupportsDebugType(DEBUG type) const { return type == NONE || type == TRACING; }
    void SetDebug(DEBUG type, StrBuf *name, StrBuf &dir, Error *e);
    static bool DebugStrToEnum(const char *text, DEBUG &out);
    static bool DebugEnumToStr(DEBUG type, std::string &out);

    // StopAtTimeLimit of the interpreter that runs on L, for a native module's long wait; false
    // when L is not one of ours.
    static bool StopAtTimeLimit(lua_State *L, const char *where);

    // Forwarded to the implementation (see zvscript::impl).
    int os_execute(void *state);
    int debugCb(void *state, void *ar);
    void SetRealError(const Error *err, const Error *unused);
    int timeBreakCb(void *state);

    // The hook lists, kept here and read by the bindings whenever they make an object.
    std::vector<ClientApiHook> &ClientApiHooks() { return clientApiHooks; }
    std::vector<ClientUserHook> &ClientUserHooks() { return clientUserHooks; }
    std::vector<OptionHook> &OptionHooks() { return optionHooks; }

    // Facts for the implementation: the allocator, the hooks and os.execute.
    uint64_t bytesInUse = 0;
    uint64_t maxMem = 0;
    int64_t elapsed = 0; // nanoseconds
    int64_t maxTime = 0; // nanoseconds
    Clock::time_point clockStart;
    bool stopped = false;
    bool overMemory = false; // the memory limit was passed: no growth from then on

private:
    std::unique_ptr<impl> implementation;
    int apiVersion;
    SCR_VERSION version;
    std::vector<ClientApiHook> clientApiHooks;
    std::vector<ClientUserHook> clientUserHooks;
    std::vector<OptionHook> optionHooks;
};

// The abstract interpreter.
class zvscript::impl
{
public:
    explicit impl(zvscript &owner) : scr(owner) {}
    virtual ~impl() = default;

    virtual bool SupportsDebugType(DEBUG type) const = 0;
    virtual void SetDebug(DEBUG type, StrBuf *name, StrBuf &dir, Error *e) = 0;
    virtual bool doFile(const char *, Error *) { return false; }
    virtual bool doStr(const char *, Error *) { return false; }
    virtual std::any doScriptFn(const char *name, Error *e) = 0;
    virtual bool fnExists(const char *name) = 0;
    virtual const char *getImplName() const { return "no scripting engine"; }
    virtual const char *getImplVersion() const { return "no scripting engine version"; }
    virtual int os_execute(void *state) = 0;
    virtual int timeBreakCb(void *state) = 0;
    virtual int debugCb(void *state, void *ar) = 0;
    virtual void SetRealError(const Error *err) = 0;
    virtual lua_State *getState() = 0;

protected:
    zvscript &scr;
};

// Checks a protected call of operation op: when it failed (status not LUA_OK, its message on
// top of L) sets MsgScript::ScriptRuntimeError with implName and "op: message" and answers
// true; when it succeeded answers whether e is set.
bool solfnCheck(lua_State *L, int status, const char *implName, const char *op, Error *e);
// Sets the same message from a binding-layer error.
void solExcpESet(const LuaError &err, const char *implName, const char *op, Error *e);
