// ClientUserLua: a user-interface callback object whose operations are script functions, seen as
// ClientUser in the API table. Each overridden operation calls the function in its slot through
// the protected entry, or does what the ClientUser default does when the slot is empty.
#pragma once

#include <memory>
#include <vector>

#include <lua.hpp>

#include "client/clientuser.h"
#include "net/keepalive.h"
#include "script/luakeycache.h"
#include "script/luaref.h"
#include "script/luausertype.h"
#include "script/zvscript.h"

class ClientTransfer;
struct ScriptBindingContext;

class ClientUserLua : public ClientUser, public KeepAlive
{
public:
    // The callback slots, in order.
    enum Slot
    {
        INPUTDATA,
        OUTPUTTEXT,
        OUTPUTBINARY,
        OUTPUTINFO,
        OUTPUTSTAT,
        HANDLEERROR,
        OUTPUTERROR,
        MESSAGE,
        EDIT,
        PROMPT,
        ERRORPAUSE, // no script-visible name: only a host's binding hook sets it
        FILE,
        SLOTS
    };

    ClientUserLua(lua_State *L, const char *implName, int apiVersion);
    ~ClientUserLua() override;

    using ClientUser::OutputBinary;
    using ClientUser::OutputError;
    using ClientUser::OutputInfo;
    using ClientUser::OutputText;
    using ClientUser::Prompt;

    void InputData(StrBuf *buf, Error *e) override;
    void HandleError(Error *err) override;
    void Message(Error *err) override;
    void OutputError(const char *errBuf) override;
    void OutputInfo(char level, const char *data) override;
    void OutputBinary(const char *data, int length) override;
    void OutputText(const char *data, int length) override;
    void OutputStat(StrDict *varList) override;
    void Prompt(Error *msg, StrBuf &rsp, int noEcho, Error *e) override;
    void ErrorPause(char *errBuf, Error *e) override;
    void Edit(FileSys *f1, Error *e) override;
    FileSys *File(FileSysType type) override;

    int IsAlive() override { return 1; }

    // Replaces the user's ClientTransfer by a ClientTransferLua (owned by the user), which it
    // returns.
    ClientTransfer *DisableParallelTransfer();

    // The state's main thread, for hooks that fill the slots.
    lua_State *State() const { return state; }
    int ApiVersion() const { return apiVersion; }

    LuaRef slots[SLOTS];
    LuaRef data;

    // Registers the type ClientUser in the table at index api. The hooks are kept by reference
    // and run on every object that new makes. Throws LuaError.
    static void doBindings(lua_State *L, int api, std::vector<zvscript::ClientUserHook> &hooks,
                           const char *implName, int apiVersion);
    static void Install(ScriptBindingContext &ctx);

private:
    template <class Push, class Read>
    bool Call(Slot slot, const char *op, int nresults, Error *e, Error *shared, Push push,
              Read read);
    template <class Push> void Notify(Slot slot, const char *op, Push push);
    // A failure of an operation that has no Error of the library's to carry it.
    void Report(Slot slot, Error &failure);
    void PushSelf(lua_State *L);

    LuaRef objects;   // the registry's table of script-made objects, once looked up
    LuaKeyCache keys; // OutputStat's field names
    lua_State *state; // the main thread
    const char *implName;
    int apiVersion;
    bool reporting = false;
};

template <> struct LuaBases<ClientUserLua>
{
    using type = LuaBaseList<ClientUser, KeepAlive>;
};
