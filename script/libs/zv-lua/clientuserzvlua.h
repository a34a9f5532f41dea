// ZVLua::ClientUserZVLua: the ClientUser of every command the script client object runs. Turns
// output, forms and messages into Lua values in its result lists, answers input requests from
// values the script queued before the command, gives diffs as output lines, declines resolves
// and reports no progress. Nothing here calls back into the script. Leans on ZVResult and
// SpecMgrZVLua.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "client/clientuser.h"
#include "net/keepalive.h"
#include "script/libs/zv-lua/zvresult.h"
#include "script/luaref.h"
#include "support/strbuf.h"

namespace ZVLua {

class SpecMgrZVLua;

class ClientUserZVLua : public ClientUser, public KeepAlive
{
public:
    explicit ClientUserZVLua(SpecMgrZVLua *specMgr);
    ~ClientUserZVLua() override;

    void InputData(StrBuf *strbuf, Error *e) override;
    void HandleError(Error *err) override;
    void Message(Error *err) override;
    void OutputBinary(const char *data, int length) override;
    void OutputText(const char *data, int length) override;
    void OutputStat(StrDict *varList) override;
    using ClientUser::Prompt;
    void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e) override;
    using ClientUser::Diff;
    void Diff(FileSys *f1, FileSys *f2, int doPage, char *diffFlags, Error *e) override;
    MergeStatus Resolve(ClientMerge *m, Error *e) override;
    MergeStatus Resolve(ClientResolveA *r, int preview, Error *e) override;
    using ClientUser::CreateProgress;
    ClientProgress *CreateProgress(int type) override;
    int ProgressIndicator() override;
    void Finished() override;

    int IsAlive() override { return alive; }

    // Empties the result lists and answers alive from now on.
    void Reset();
    // Queues the value at index for the next command: a string line by line, anything else as
    // it is. Throws LuaError.
    bool SetInput(lua_State *L, int index);
    void SetHandler(void *object);
    void SetProgress(void *object);
    // What a command appends: the value on top of the stack (popped), or a string.
    void ProcessOutput(const char *method, std::string_view text);
    void ProcessOutput(const char *method);
    void ProcessMessage(Error *err);

    void SetCommand(const char *name) { command.Set(name); }
    // Where new Lua values are made while a command runs.
    void SetState(lua_State *L) { state = L; }
    lua_State *GetState() const { return state; }
    void SetDebug(int level) { debug = level; }
    void SetTrack(bool on) { track = on; }
    ZVResult &GetResults() { return results; }
    SpecMgrZVLua *GetSpecMgr() { return specMgr; }

    // Whether a fatal client error was reported since the last call; the connection it belongs
    // to is ended by whoever ran the command, once the command is back.
    bool TakeFatal();
    // Swaps the fatal-error mark with a saved one, around a nested run on another connection.
    void SwapFatal(bool &saved) { std::swap(saved, fatalSeen); }
    // The first failure to make a Lua value (no memory) since the last Reset, or empty.
    const std::string &LuaFailure() const { return luaFailure; }

private:
    // Runs what makes Lua values; a failure is kept for the owner to raise after the command.
    template <class F> void Guarded(F &&fn);
    void Debug(int above, const char *text, const StrPtr *arg = nullptr);

    StrBuf command;
    SpecMgrZVLua *specMgr;
    ZVResult results;
    std::deque<LuaRef> input;
    void *progress = nullptr;
    int debug = 0;
    int alive = 0;
    bool track = false;
    lua_State *state = nullptr;
    bool fatalSeen = false;
    std::string luaFailure;
};

} // namespace ZVLua
