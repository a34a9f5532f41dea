// The script names of the script client object ZV.ZV, in their order of registration: the
// constructor, the properties (plain field syntax) and the methods (colon syntax).
#include "client/clientapi.h"
#include "script/libs/zv-lua/clientuserzvlua.h"
#include "script/libs/zv-lua/zvlua.h"
#include "script/luacheck.h"
#include "script/luafunction.h"
#include "script/luausertype.h"
#include "script/zvscript.h"
#include "script/zvscriptbindings.h"
#include "sys/enviro.h"

#include <functional>
#include <string>

namespace ZVLua {

namespace {

// Index 1 is the object in both syntaxes: the receiver of a colon call, and the object whose
// property is read or written.
ZVLua *Self(lua_State *L)
{
    return LuaToObject<ZVLua>(L, 1);
}

// Returns a copy, so the text is NUL-terminated through c_str() and no longer depends on the Lua
// stack.
std::string Arg(lua_State *L, int arg)
{
    return std::string(LuaCheck::String(L, arg));
}

void PushText(lua_State *L, const StrPtr &s)
{
    LuaPushString(L, std::string_view(s.Text(), s.Length()));
}

using Getter = std::function<void(lua_State *, ZVLua &)>;
using Setter = std::function<void(lua_State *, ZVLua &)>; // the value at index 2

// The getter must push exactly one value, because the wrapper always reports one result to Lua.
LuaBodyFn Get(Getter g)
{
    return [g](lua_State *L) {
        g(L, *Self(L));
        return 1;
    };
}

// The setter finds the new value at index 2 and checks its type itself; whatever it leaves on the
// stack is not returned.
LuaBodyFn Set(Setter s)
{
    return [s](lua_State *L) {
        s(L, *Self(L));
        return 0;
    };
}

LuaBodyFn FlagGet(unsigned bit)
{
    return Get([bit](lua_State *L, ZVLua &z) { lua_pushboolean(L, z.GetFlag(bit)); });
}

// Only changes the bit in flags. RunCmd reads Tagged, Streams and Graph each time, so a change
// takes effect with the next command.
LuaBodyFn FlagSet(unsigned bit)
{
    return Set([bit](lua_State *L, ZVLua &z) { z.SetFlag(bit, LuaCheck::Boolean(L, 2)); });
}

// A string setting of the ClientApi.
LuaBodyFn ApiGet(const StrPtr &(ClientApi::*get)())
{
    return Get([get](lua_State *L, ZVLua &z) { PushText(L, (z.Api().*get)()); });
}

// The pointer handed to the setter comes from a temporary string and is valid only for the length
// of that call.
LuaBodyFn ApiSet(void (ClientApi::*set)(const char *))
{
    return Set([set](lua_State *L, ZVLua &z) { (z.Api().*set)(Arg(L, 2).c_str()); });
}

LuaBodyFn BufGet(StrBuf &(ZVLua::*field)())
{
    return Get([field](lua_State *L, ZVLua &z) { PushText(L, (z.*field)()); });
}

// The field is a member function returning a reference, so this writes straight into the object's
// buffer. RunCmd passes prog and version to the client before each command.
LuaBodyFn BufSet(StrBuf &(ZVLua::*field)())
{
    return Set([field](lua_State *L, ZVLua &z) { (z.*field)().Set(Arg(L, 2).c_str()); });
}

LuaBodyFn LimitGet(int which)
{
    return Get([which](lua_State *L, ZVLua &z) { lua_pushinteger(L, z.Limit(which)); });
}

// The value stays in force for later commands until it is set again. Setting 0 removes the limit,
// since RunCmd skips zeros.
LuaBodyFn LimitSet(int which)
{
    return Set([which](lua_State *L, ZVLua &z) { z.Limit(which) = LuaCheck::Integer(L, 2); });
}

// A result list of the last command.
LuaBodyFn ResultGet(void (ZVResult::*get)(lua_State *) const)
{
    // Reads from the results kept in user, so it also works after run has thrown, and gives the
    // lists of the latest run until the next one resets them.
    return Get([get](lua_State *L, ZVLua &z) { (z.User().GetResults().*get)(L); });
}

// Accepts both ZV.ZV.new() and ZV.ZV:new(); the second passes the class table as argument 1, which
// is why one argument is allowed.
int New(lua_State *L, zvscript *scr)
{
    LuaCheck::MaxArgs(L, 1);
    if (!lua_isnone(L, 1))
        LuaCheck::Table(L, 1); // the class table of the colon form, not used
    auto made = std::make_unique<ZVLua>();
    // The raw pointer is taken before the move empties made. Lua owns the object from LuaPushOwned
    // on, so a hook that throws does not leak it.
    ZVLua *z = made.get();
    LuaPushOwned(L, std::move(made));
    // The hooks see a client whose constructor has finished but which is not yet connected, so
    // what they set is in place before the script's own settings.
    if (scr)
        for (auto &hook : scr->ClientApiHooks())
            hook(z->Api());
    return 1;
}

} // namespace

void ZVLua::doBindings(lua_State *L, int zv, zvscript *scr)
{
    // Fixed before anything is pushed, because LuaSetField at the end still needs the caller's
    // table after the class has gone on top of the stack.
    zv = lua_absindex(L, zv);
    LuaUsertype t = LuaUsertype::Of<ZVLua>(L, "ZV");
    // The lambda keeps the bare scr pointer, so scr must outlive every use of new in this Lua
    // state.
    t.Function("new", [scr](lua_State *S) { return New(S, scr); });
    // A null getter or setter in this chain leaves out that direction: cwd and zvconfig_file have
    // no setter, input has no getter. track goes through SetTrack and not FlagSet, because it is
    // refused once connected.
    t.Property("api_level",
               Get([](lua_State *S, ZVLua &z) { lua_pushinteger(S, z.GetApiLevel()); }),
               Set([](lua_State *S, ZVLua &z) {
                   z.SetApiLevel(static_cast<int>(LuaCheck::Integer(S, 2)));
               }))
        .Property("streams", FlagGet(Streams), FlagSet(Streams))
        .Property("tagged", FlagGet(Tagged), FlagSet(Tagged))
        .Property("track", FlagGet(Track),
                  Set([](lua_State *S, ZVLua &z) { z.SetTrack(LuaCheck::Boolean(S, 2)); }))
        .Property("graph", FlagGet(Graph), FlagSet(Graph))
        .Property("exception_level",
                  Get([](lua_State *S, ZVLua &z) { lua_pushinteger(S, z.GetExceptionLevel()); }),
                  Set([](lua_State *S, ZVLua &z) {
                      z.SetExceptionLevel(static_cast<int>(LuaCheck::Integer(S, 2)));
                  }))
        .Property("charset", ApiGet(&ClientApi::GetCharset),
                  Set([](lua_State *S, ZVLua &z) { z.SetCharset(Arg(S, 2).c_str()); }))
        .Property("client", ApiGet(&ClientApi::GetClient), ApiSet(&ClientApi::SetClient))
        .Property("enviro_file", Get([](lua_State *S, ZVLua &z) {
                      const StrPtr *f = z.Settings().GetEnviroFile();
                      // Without a settings file the script gets an empty string, not nil.
                      if (f)
                          PushText(S, *f);
                      else
                          LuaPushString(S, "");
                  }),
                  Set([](lua_State *S, ZVLua &z) {
                      std::string path = Arg(S, 2);
                      StrRef ref(path.c_str());
                      z.Settings().SetEnviroFile(&ref);
                  }))
        .Property("host", ApiGet(&ClientApi::GetHost), ApiSet(&ClientApi::SetHost))
        .Property("ignore_file", ApiGet(&ClientApi::GetIgnoreFile),
                  ApiSet(&ClientApi::SetIgnoreFile))
        .Property("language", ApiGet(&ClientApi::GetLanguage), ApiSet(&ClientApi::SetLanguage))
        .Property("zvconfig_file", ApiGet(&ClientApi::GetConfig), nullptr)
        .Property("password", ApiGet(&ClientApi::GetPassword), ApiSet(&ClientApi::SetPassword))
        .Property("port", ApiGet(&ClientApi::GetPort), ApiSet(&ClientApi::SetPort))
        .Property("prog", BufGet(&ZVLua::Prog), BufSet(&ZVLua::Prog));
    t.Function("protocol", [](lua_State *S) {
        ZVLua *z = Self(S);
        // The limit of 3 counts the object itself, so a script passes a name and at most one
        // value.
        LuaCheck::MaxArgs(S, 3);
        std::string name = Arg(S, 2);
        // Tests for a missing argument, not for nil: z:protocol("track") takes the one-argument
        // form, while an explicit nil goes on to Arg as a value.
        if (lua_isnone(S, 3))
            z->Api().SetProtocol(name.c_str());
        else
            z->Api().SetProtocol(name.c_str(), Arg(S, 3).c_str());
        return 0;
    });
    t.Property("ticket_file", Get([](lua_State *S, ZVLua &z) { PushText(S, z.GetTicketFile()); }),
               Set([](lua_State *S, ZVLua &z) { z.SetTicketFile(Arg(S, 2).c_str()); }))
        .Property("trust_file", Get([](lua_State *S, ZVLua &z) { PushText(S, z.GetTrustFile()); }),
                  Set([](lua_State *S, ZVLua &z) { z.SetTrustFile(Arg(S, 2).c_str()); }))
        .Property("user", ApiGet(&ClientApi::GetUser), ApiSet(&ClientApi::SetUser))
        .Property("version", BufGet(&ZVLua::Version), BufSet(&ZVLua::Version))
        .Property("cwd", ApiGet(&ClientApi::GetCwd), nullptr);
    t.Function("env", [](lua_State *S) {
        ZVLua *z = Self(S);
        std::string name = Arg(S, 2);
        // An unset variable gives nil, so a script can tell it from one set to empty text.
        if (const char *v = z->Settings().Get(name.c_str()))
            LuaPushString(S, v);
        else
            lua_pushnil(S);
        return 1;
    });
    t.Property("maxresults", LimitGet(0), LimitSet(0))
        .Property("maxscanrows", LimitGet(1), LimitSet(1))
        .Property("maxlocktime", LimitGet(2), LimitSet(2));
    t.Function("is_ignored",
               [](lua_State *S) {
                   ZVLua *z = Self(S);
                   lua_pushboolean(S, z->IsIgnored(Arg(S, 2).c_str()));
                   return 1;
               })
        .Function("connect",
                  [](lua_State *S) {
                      lua_pushboolean(S, Self(S)->Connect(S));
                      return 1;
                  })
        .Function("is_connected",
                  [](lua_State *S) {
                      lua_pushboolean(S, Self(S)->Connected());
                      return 1;
                  })
        .Function("disconnect",
                  [](lua_State *S) {
                      lua_pushboolean(S, Self(S)->Disconnect());
                      return 1;
                  })
        .Function("reset",
                  [](lua_State *S) {
                      Self(S)->Reset();
                      return 0;
                  })
        .Function("run", [](lua_State *S) {
            ZVLua *z = Self(S);
            // The command is at index 2 and its arguments from 3 up. z:run("files", "-m", "1")
            // passes "files" with two arguments, and Run logs it as "zv files -m 1". Without
            // arguments the loop does not run and args stays empty.
            std::string_view cmd = LuaCheck::String(S, 2);
            std::vector<std::string_view> args;
            for (int i = 3; i <= lua_gettop(S); ++i)
                args.push_back(LuaCheck::String(S, i)); // stay on the stack during the run
            z->Run(S, std::string(cmd).c_str(), args);
            return 1;
        });
    t.Property("input", nullptr, Set([](lua_State *S, ZVLua &z) { z.SetInput(S, 2); }))
        .Property("errors", ResultGet(&ZVResult::GetErrors), nullptr)
        .Property("messages", ResultGet(&ZVResult::GetMessages), nullptr)
        .Property("warnings", ResultGet(&ZVResult::GetWarnings), nullptr)
        .Property("track_output", ResultGet(&ZVResult::GetTrack), nullptr)
        .Property("server_unicode",
                  Get([](lua_State *S, ZVLua &z) { lua_pushboolean(S, z.ServerUnicode(S)); }),
                  nullptr)
        .Property("server_level",
                  Get([](lua_State *S, ZVLua &z) { lua_pushinteger(S, z.GetServerLevel(S)); }),
                  nullptr)
        .Property("server_case_sensitive",
                  Get([](lua_State *S, ZVLua &z) { lua_pushboolean(S, z.ServerCaseSensitive(S)); }),
                  nullptr);
    t.Function("parse_spec", [](lua_State *S) {
         ZVLua *z = Self(S);
         std::string name = Arg(S, 2);
         // The form is passed as a view of the Lua string at index 3, which stays on the stack
         // during the call; ParseSpec makes its own terminated copy.
         z->ParseSpec(S, name.c_str(), LuaCheck::String(S, 3));
         return 1;
     }).Function("format_spec", [](lua_State *S) {
        ZVLua *z = Self(S);
        std::string name = Arg(S, 2);
        // Checked before FormatSpec, which takes the stack index 3 and not the table itself.
        // Anything else at that index is refused here.
        LuaCheck::Table(S, 3);
        z->FormatSpec(S, name.c_str(), 3);
        return 1;
    });
    // SetDebug also passes the level to user and specMgr. Above 0 the object logs its calls to
    // stderr; above 8 DebugScope adds the RPC trace.
    t.Property(
        "debug", Get([](lua_State *S, ZVLua &z) { lua_pushinteger(S, z.GetDebug()); }),
        Set([](lua_State *S, ZVLua &z) { z.SetDebug(static_cast<int>(LuaCheck::Integer(S, 2))); }));
    // Comes after all registrations; the class is then stored in the caller's table, which makes
    // it reachable as ZV.ZV.
    t.PushClass();
    LuaSetField(L, zv, "ZV");
}

void ZVLua::Install(ScriptBindingContext &ctx)
{
    doBindings(ctx.L, ctx.table, &ctx.scr);
}

} // namespace ZVLua
