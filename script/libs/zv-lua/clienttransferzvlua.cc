// The one-connection transfer of the script client object: a ClientApi set up from the owner's
// and run with the owner's user, whose variable list and settings are put back afterwards.
#include "script/libs/zv-lua/clienttransferzvlua.h"

#include <vector>

#include "client/clientapi.h"
#include "client/clientuser.h"
#include "net/keepalive.h"
#include "script/libs/zv-lua/clientuserzvlua.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strdict.h"

namespace ZVLua {

namespace {

// The user's pointers into the client running the command, kept across a nested run whose
// client is gone afterwards; and the nested connection's fatal mark, kept apart from the
// owner's.
class NestedRun
{
public:
    explicit NestedRun(ClientUser *u)
        : user(u), vars(u->GetVarList()), enviro(u->GetEnviro()),
          zvUser(dynamic_cast<ClientUserZVLua *>(u))
    {
        if (zvUser)
            zvUser->SwapFatal(ownerFatal);
    }
    ~NestedRun()
    {
        user->SetVarList(vars);
        user->SetEnviro(enviro);
        if (zvUser)
            zvUser->SwapFatal(ownerFatal); // the nested connection's mark is dropped with it
    }
    NestedRun(const NestedRun &) = delete;
    NestedRun &operator=(const NestedRun &) = delete;

private:
    ClientUser *user;
    StrDict *vars;
    Enviro *enviro;
    ClientUserZVLua *zvUser;
    bool ownerFatal = false;
};

} // namespace

int ClientTransferZVLua::Transfer(ClientApi *api, ClientUser *user, const char *cmd, StrArray &args,
                                  StrDict &pv, int, Error *e)
{
    ClientApi client;
    StrRef var, val;
    for (int i = 0; pv.GetVar(i, var, val); ++i)
        client.SetProtocol(var.Text(), val.Text());
    client.SetProtocol("api", "99999");
    for (const char *name : {"enableStreams", "enableGraph", "expandAndmaps"})
        client.SetProtocol(name, "");

    client.SetPort(&api->GetPort());
    client.SetUser(&api->GetUser());
    client.SetClient(&api->GetClient());
    if (api->GetPassword().Length())
        client.SetPassword(&api->GetPassword());
    client.SetProg(&api->GetProg());
    client.SetProtocolV("tag");

    // Everything the nested connection reports, its own failure included, stays its own.
    NestedRun nested(user);
    client.Init(e);
    client.SetVersion(&api->GetVersion());
    client.SetBreak(dynamic_cast<KeepAlive *>(user));
    if (e->GetSeverity() >= E_WARN) {
        user->HandleError(e);
        return 1;
    }

    std::vector<char *> argv;
    for (int i = 0; i < args.Count(); ++i)
        argv.push_back(const_cast<char *>(args.Get(i)->Text()));
    client.SetArgv(static_cast<int>(argv.size()), argv.data());
    client.Run(cmd, user);
    client.Final(e);
    if (e->GetSeverity() >= E_WARN) {
        user->HandleError(e);
        return 1;
    }
    return client.GetErrors();
}

} // namespace ZVLua
