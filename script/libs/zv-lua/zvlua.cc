// The script client object: settings, connection, command runs with their per-command
// variables, exception levels, server facts and forms. Debug levels above 8 trace the RPC layer
// of this object's own calls only, as overrides of the calling thread while they run.
#include "script/libs/zv-lua/zvlua.h"

#include <cstdio>

#include "client/clientapi.h"
#include "i18n/charsetapi.h"
#include "map/ignore.h"
#include "script/libs/zv-lua/clientuserzvlua.h"
#include "script/libs/zv-lua/specmgrzvlua.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "support/error.h"
#include "support/zvtunable.h"
#include "sys/enviro.h"
#include "sys/hostenv.h"

namespace ZVLua {

namespace {

// This object's debug level as thread overrides of the RPC and TLS tracing, for the length of
// one call into the client library; the thread's earlier overrides come back afterwards.
class DebugScope
{
public:
    // Level 9 asks for 5 in DT_RPC and -1 in DT_SSL; level 11 asks for 5 and 3. At 8 or below both
    // requests are -1. The values found beforehand are kept for the destructor.
    explicit DebugScope(int level)
    {
        rpc = Push(DT_RPC, level > 8 ? 5 : -1);
        ssl = Push(DT_SSL, level > 10 ? 3 : -1);
    }
    // Also runs when the client call throws, so this object's levels do not stay behind on the
    // thread.
    ~DebugScope()
    {
        zvtunable.SetTLocal(DT_RPC, rpc);
        zvtunable.SetTLocal(DT_SSL, ssl);
    }
    DebugScope(const DebugScope &) = delete;
    DebugScope &operator=(const DebugScope &) = delete;

private:
    static int Push(int area, int value)
    {
        int before = zvtunable.Override(area);
        // Only ever raises: if the thread already has 6 and 5 is asked for, the 6 stays.
        if (value > before)
            zvtunable.SetTLocal(area, value);
        return before;
    }
    int rpc, ssl;
};

std::string Text(const StrPtr &s)
{
    return std::string(s.Text(), s.Length());
}

} // namespace

// specMgr has to exist before user, which is handed its raw pointer. Members are initialized in
// the order the header declares them, so reordering those declarations would break this.
ZVLua::ZVLua()
    : specMgr(std::make_unique<SpecMgrZVLua>()),
      user(std::make_unique<ClientUserZVLua>(specMgr.get())), client(std::make_unique<ClientApi>()),
      enviro(std::make_unique<Enviro>())
{
    prog.Set("unnamed zvlua script");
    client->SetProtocol("specstring");

    HostEnv host;
    StrBuf cwd;
    host.GetCwd(cwd, enviro.get());
    // Comes before the Get calls below, which read their variables from the same Enviro.
    if (cwd.Length())
        enviro->Config(cwd);

    // The host's default path is filled in first and then replaced when the variable is set; the
    // trust file works the same way.
    host.GetTicketFile(ticketFile);
    if (const char *t = enviro->Get("ZVTICKETS"))
        ticketFile.Set(t);
    host.GetTrustFile(trustFile);
    if (const char *t = enviro->Get("ZVTRUST"))
        trustFile.Set(t);

    // exceptionLevel already has its default of 2 here, so an unknown name throws out of the
    // constructor. The destructor does not run then, and the unique_ptr members release what was
    // built.
    if (client->GetCharset().Length()) {
        std::string name = Text(client->GetCharset());
        SetCharset(name.c_str());
    }
}

// A connection still open is closed first, and the Error from that is dropped because a destructor
// has no caller to report to. specMgr goes last because user was given a raw pointer to it.
ZVLua::~ZVLua()
{
    if (flags & IsConnected) {
        Error e;
        DebugScope scope(debug);
        client->Final(&e);
    }
    enviro.reset();
    user.reset();
    client.reset();
    specMgr.reset();
}

void ZVLua::Log(const std::string &line) const
{
    if (debug > 0) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
}

// The level passed is the lowest exception level at which the text is thrown. With 1 it throws at
// levels 1 and 2 but returns false at 0, so callers must still push or return their own fallback
// afterwards.
bool ZVLua::Fail(int level, const std::string &text) const
{
    if (exceptionLevel >= level)
        throw LuaError(text);
    return false;
}

// Settings

void ZVLua::SetApiLevel(int level)
{
    // Kept here as well as sent, because RunCmd compares it before asking for streams or graph.
    apiLevel = level;
    client->SetProtocol("api", std::to_string(level).c_str());
}

void ZVLua::SetTrack(bool on)
{
    // ConnectOrReconnect sets the track protocol before Init, so a later change would miss the
    // current connection. At exception level 0 the request is dropped without a message.
    if (flags & IsConnected) {
        Fail(1, "ZV.track - Can't change performance tracking once you've connected.");
        return;
    }
    SetFlag(Track, on);
    user->SetTrack(on);
}

void ZVLua::SetDebug(int level)
{
    debug = level;
    user->SetDebug(level);
    specMgr->SetDebug(level);
}

int ZVLua::SetCharset(const char *name)
{
    Log(std::string("[ZV] Setting charset: ") + (name ? name : ""));
    if (!name || !std::string_view(name).compare("none")) {
        client->SetTrans(0, -2, -2, -2);
        return 1;
    }
    int cs = CharSetApi::Lookup(name);
    // At exception level 0 an unknown name leaves the translation as it was and still returns 1,
    // so the result does not tell a refusal from success.
    if (cs < 0) {
        Fail(1, std::string("Unknown or unsupported charset: ") + name);
        return 1;
    }
    int utf8 = CharSetApi::Lookup("utf8");
    client->SetTrans(utf8, cs, utf8, utf8);
    client->SetCharset(name);
    return 1;
}

void ZVLua::SetTicketFile(const char *path)
{
    ticketFile.Set(path);
    client->SetTicketFile(path);
}

void ZVLua::SetTrustFile(const char *path)
{
    trustFile.Set(path);
    client->SetTrustFile(path);
}

bool ZVLua::IsIgnored(const char *path)
{
    Ignore *rules = client->GetIgnore();
    if (!rules)
        return false;
    return rules->Reject(StrRef(path), client->GetIgnoreFile(), nullptr, nullptr);
}

void ZVLua::SetCwd(const char *dir)
{
    client->SetCwd(dir);
    enviro->Config(StrRef(dir));
}

bool ZVLua::SetEnv(const char *name, const char *value)
{
    Error e;
    Enviro *settings = client->GetEnviro();
    settings->Set(name, value, &e);
    settings->Reload();
    if (e.GetSeverity() >= E_WARN)
        return Fail(1, "ZV#set_env - " + ZVResult::FmtMessage(&e));
    return true;
}

// Connection

bool ZVLua::Connect(lua_State *L)
{
    Log("[ZV] Connecting to Zorvane");
    // Connecting twice is harmless at exception levels 0 and 1, which return true and keep the
    // connection; level 2 throws.
    if (flags & IsConnected) {
        if (exceptionLevel < 2)
            return true;
        throw LuaError("ZV#connect - Zorvane client already connected!");
    }
    return ConnectOrReconnect(L);
}

bool ZVLua::ConnectOrReconnect(lua_State *L)
{
    if (flags & Track)
        client->SetProtocol("track");
    // Cleared before Init so that a failed attempt leaves neither the connected flag nor server
    // facts from an earlier connection.
    flags &= ~PerConnection;
    Error e;
    {
        DebugScope scope(debug);
        client->Init(&e);
    }
    // A warning counts as failure too. The message goes to user before Fail, which may throw;
    // IsConnected stays unset either way.
    if (e.GetSeverity() >= E_WARN) {
        user->SetState(L);
        user->ProcessMessage(&e);
        return Fail(1, "ZV#connect - " + ZVResult::FmtMessage(&e));
    }
    flags |= IsConnected;
    return true;
}

// Leaves the form definitions in specMgr alone; Disconnect is the one that resets them. Run uses
// this after a fatal error.
void ZVLua::EndConnection()
{
    Error e;
    {
        DebugScope scope(debug);
        client->Final(&e);
    }
    flags &= ~PerConnection;
}

bool ZVLua::Disconnect()
{
    Log("[ZV] Disconnect");
    if (flags & IsConnected) {
        EndConnection();
        specMgr->Reset();
        return true;
    }
    // The state is reset before the possible throw, so it is the same at every exception level.
    // Below 2, disconnecting an unconnected object simply returns true.
    specMgr->Reset();
    flags &= ~PerConnection;
    if (exceptionLevel > 1)
        throw LuaError("ZV#disconnect - not connected");
    return true;
}

bool ZVLua::Connected()
{
    if (!(flags & IsConnected))
        return false;
    // The flag only records that Init succeeded, so the client is asked whether the link has
    // dropped since. Disconnect cannot raise "not connected" here because the flag is still set.
    if (client->Dropped()) {
        Disconnect();
        return false;
    }
    return true;
}

void ZVLua::Reset()
{
    user->GetResults().Reset();
}

bool ZVLua::SetInput(lua_State *L, int index)
{
    Log("[ZV] Received input for next command");
    return user->SetInput(L, index);
}

// Commands

void ZVLua::Run(lua_State *L, const char *cmd, const std::vector<std::string_view> &args)
{
    std::string line = "\"zv ";
    line += cmd;
    for (std::string_view a : args) {
        line += ' ';
        line += a;
    }
    line += '"';
    Log("[ZV] Executing " + line);

    // Nonzero while a command is being dispatched. A run started from inside it gets false, and
    // this must come before user->Reset(), which would disturb the results the outer run is
    // gathering.
    if (depth) {
        lua_pushboolean(L, 0);
        return;
    }
    user->Reset();
    if (!(flags & IsConnected)) {
        Fail(1, "ZV#run - not connected.");
        lua_pushboolean(L, 0);
        return;
    }

    user->SetCommand(cmd);
    // The views need not end in a NUL, and argv wants writable C strings. copies must not be
    // resized once argv points into it.
    std::vector<std::string> copies(args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : copies)
        argv.push_back(a.data());
    user->SetState(L);
    {
        struct Depth
        {
            int &d;
            explicit Depth(int &n) : d(++n) {}
            ~Depth() { --d; }
        } running(depth);
        RunCmd(cmd, static_cast<int>(argv.size()), argv.data());
    }

    // A fatal error ends the connection now that the dispatch loop is back.
    if (user->TakeFatal() && (flags & IsConnected))
        EndConnection();
    // Thrown whatever the exception level, and only after a fatal error has ended the connection,
    // so the flags are right when the script catches it.
    if (!user->LuaFailure().empty())
        throw LuaError(user->LuaFailure());

    ZVResult &results = user->GetResults();
    // Errors throw from level 1, warnings from level 2. The results stay in user, so a script that
    // catches the error can still read the lists until the next run.
    if (results.ErrorCount() && exceptionLevel)
        throw LuaError("ZV#run - Errors during command execution: " + line);
    if (results.WarningCount() && exceptionLevel > 1)
        throw LuaError("ZV#run - Warnings during command execution: " + line);
    results.GetOutput(L);
}

void ZVLua::RunCmd(const char *cmd, int argc, char *const *argv)
{
    client->SetProg(prog.Text());
    if (version.Length())
        client->SetVersion(version.Text());
    if (flags & Tagged)
        client->SetVar("tag");
    // Both the flag and the level must allow it: at API level 69 the variable is left out, at 70
    // it is sent. Graph starts at 82 in the same way.
    if ((flags & Streams) && apiLevel > 69)
        client->SetVar("enableStreams");
    if ((flags & Graph) && apiLevel > 81)
        client->SetVar("enableGraph");
    static const char *const limitNames[] = {"maxResults", "maxScanRows", "maxLockTime"};
    // A limit of 0 means unset and sends no variable.
    for (int i = 0; i < 3; ++i)
        if (limits[i])
            client->SetVar(limitNames[i], limits[i]);

    {
        DebugScope scope(debug);
        client->SetArgv(argc, argv);
        client->Run(cmd, user.get());
    }

    // Done once per connection, after its first command. "unicode" must hold a nonzero number,
    // while "nocase" counts by being present at all.
    if (!(flags & FactsRead)) {
        if (const StrPtr *level = client->GetProtocol("server2"))
            serverLevel = level->Atoi();
        if (const StrPtr *unicode = client->GetProtocol("unicode"))
            if (unicode->Atoi())
                flags |= ServerIsUnicode;
        if (client->GetProtocol("nocase"))
            flags |= ServerFoldsCase;
        flags |= FactsRead;
    }
}

// Server facts

void ZVLua::ReadFacts(lua_State *L, const char *what)
{
    // Throws at every exception level, unlike the checks that go through Fail. When no command has
    // run yet, "info" is run and so replaces the last results; the pop removes the one value Run
    // pushes.
    if (!(flags & IsConnected))
        throw LuaError(std::string("ZV.") + what + " - Not connected to a Zorvane Server.");
    if (!(flags & FactsRead)) {
        Run(L, "info", {});
        lua_pop(L, 1);
    }
}

bool ZVLua::ServerUnicode(lua_State *L)
{
    ReadFacts(L, "server_unicode");
    return flags & ServerIsUnicode;
}

int ZVLua::GetServerLevel(lua_State *L)
{
    ReadFacts(L, "server_level");
    return serverLevel;
}

bool ZVLua::ServerCaseSensitive(lua_State *L)
{
    ReadFacts(L, "server_case_sensitive");
    return !(flags & ServerFoldsCase);
}

// Forms

void ZVLua::ParseSpec(lua_State *L, const char *name, std::string_view form)
{
    if (!specMgr->HaveSpecDef(name)) {
        Fail(1, std::string("ZV#parse_spec - No spec definition for ") + name + " objects.");
        lua_pushboolean(L, 0);
        return;
    }
    Error e;
    std::string text(form);
    specMgr->StringToSpec(name, text.c_str(), &e, L);
    if (e.GetSeverity() >= E_WARN) {
        // StringToSpec has pushed a value even on failure. It is removed before Fail, so that the
        // false below is the only value left.
        lua_pop(L, 1);
        Fail(1, "ZV#parse_spec - " + ZVResult::FmtMessage(&e));
        lua_pushboolean(L, 0);
    }
}

void ZVLua::FormatSpec(lua_State *L, const char *name, int table)
{
    if (!specMgr->HaveSpecDef(name)) {
        Fail(1, std::string("ZV#format_spec - No spec definition for ") + name + " objects.");
        lua_pushboolean(L, 0);
        return;
    }
    Error e;
    StrBuf out;
    specMgr->SpecToString(name, L, table, out, &e);
    // The text goes to out and not onto the stack, so there is nothing to pop here, unlike in
    // ParseSpec.
    if (e.GetSeverity() >= E_WARN) {
        Fail(1, "ZV#format_spec - " + ZVResult::FmtMessage(&e));
        lua_pushboolean(L, 0);
        return;
    }
    LuaPushString(L, std::string_view(out.Text(), out.Length()));
}

void ZVLua::SpecFields(lua_State *L, const char *name)
{
    if (!specMgr->HaveSpecDef(name)) {
        Fail(1, std::string("ZV#spec_fields - No spec definition for ") + name + " objects.");
        lua_pushboolean(L, 0);
        return;
    }
    Error e;
    specMgr->SpecFields(name, &e, L);
}

} // namespace ZVLua
