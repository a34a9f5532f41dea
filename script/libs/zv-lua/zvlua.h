// ZVLua::ZVLua: the script client object, a complete client connection that a script creates
// with ZV.ZV.new(), sets up, connects and runs commands on, getting their results as Lua values.
// Registered in the table ZV as ZV. Leans on ClientApi, ClientUserZVLua and SpecMgrZVLua.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "support/strbuf.h"

class ClientApi;
class Enviro;
class Error;
class zvscript;
struct ScriptBindingContext;

namespace ZVLua {

class ClientUserZVLua;
class SpecMgrZVLua;

class ZVLua
{
public:
    // Flag bits.
    enum : unsigned
    {
        Tagged = 0x01,
        IsConnected = 0x02,
        FactsRead = 0x04,
        ServerIsUnicode = 0x08,
        ServerFoldsCase = 0x10,
        Track = 0x20,
        Streams = 0x40,
        Graph = 0x80,
        PerConnection = IsConnected | FactsRead | ServerIsUnicode | ServerFoldsCase
    };

    // Throws LuaError for a charset named in the settings that is not known.
    ZVLua();
    ~ZVLua();
    ZVLua(const ZVLua &) = delete;
    ZVLua &operator=(const ZVLua &) = delete;

    // Registers the type as ZV in the table at index zv; new runs scr's client hooks.
    static void doBindings(lua_State *L, int zv, zvscript *scr);
    static void Install(ScriptBindingContext &ctx);

    // What raises below throws LuaError with the message's whole text. Operations that hand
    // Lua values over push them on L.

    int GetApiLevel() const { return apiLevel; }
    void SetApiLevel(int level);
    bool GetFlag(unsigned bit) const { return flags & bit; }
    void SetFlag(unsigned bit, bool on) { flags = on ? flags | bit : flags & ~bit; }
    void SetTrack(bool on);
    int GetExceptionLevel() const { return exceptionLevel; }
    void SetExceptionLevel(int level) { exceptionLevel = level; }
    int GetDebug() const { return debug; }
    void SetDebug(int level);
    int SetCharset(const char *name);

    ClientApi &Api() { return *client; }
    Enviro &Settings() { return *enviro; }
    ClientUserZVLua &User() { return *user; }
    StrBuf &Prog() { return prog; }
    StrBuf &Version() { return version; }
    const StrBuf &GetTicketFile() const { return ticketFile; }
    const StrBuf &GetTrustFile() const { return trustFile; }
    void SetTicketFile(const char *path);
    void SetTrustFile(const char *path);
    long long &Limit(int which) { return limits[which]; } // results, scan rows, lock time

    bool IsIgnored(const char *path);
    void SetCwd(const char *dir);
    bool SetEnv(const char *name, const char *value);

    bool Connect(lua_State *L);
    bool Connected();
    bool Disconnect();
    void Reset();
    // Pushes the output table, or false.
    void Run(lua_State *L, const char *cmd, const std::vector<std::string_view> &args);
    bool SetInput(lua_State *L, int index);

    bool ServerUnicode(lua_State *L);
    int GetServerLevel(lua_State *L);
    bool ServerCaseSensitive(lua_State *L);

    // Push a table, a string or a sequence of names; false when refused at level 0.
    void ParseSpec(lua_State *L, const char *name, std::string_view form);
    void FormatSpec(lua_State *L, const char *name, int table);
    void SpecFields(lua_State *L, const char *name);

private:
    bool ConnectOrReconnect(lua_State *L);
    void RunCmd(const char *cmd, int argc, char *const *argv);
    void EndConnection();
    // Raises text when the exception level is at least level; false otherwise.
    bool Fail(int level, const std::string &text) const;
    void ReadFacts(lua_State *L, const char *what);
    void Log(const std::string &line) const;

    std::unique_ptr<SpecMgrZVLua> specMgr;
    std::unique_ptr<ClientUserZVLua> user;
    std::unique_ptr<ClientApi> client;
    std::unique_ptr<Enviro> enviro;
    StrBuf prog;
    StrBuf version;
    StrBuf ticketFile;
    StrBuf trustFile;
    int depth = 0;
    int debug = 0;
    int exceptionLevel = 2;
    int apiLevel = 101;
    int serverLevel = 0;
    unsigned flags = Tagged | Streams | Graph;
    long long limits[3] = {0, 0, 0};
};

} // namespace ZVLua
