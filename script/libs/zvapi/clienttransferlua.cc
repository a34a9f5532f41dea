// ClientTransferLua: a fresh ClientApi set up from the given connection and protocol values,
// connected, running the one command with the script user, and closed.
#include "script/libs/zvapi/clienttransferlua.h"

#include <memory>
#include <vector>

#include "client/clientapi.h"
#include "msgs/msgscript.h"
#include "script/libs/zvapi/clientuserlua.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strdict.h"
#include "support/strref.h"

// Copies port, user, client and program name of the given connection, and its password if it has
// one, to a second ClientApi that lives only for this call. Protocol values go in before Init, the
// version and the break handler after it, and the arguments just before Run. The script user
// receives the command's output as well as the connection errors, so its type is checked before a
// connection is made.
int ClientTransferLua::Transfer(ClientApi *client, ClientUser *user, const char *cmd,
                                StrArray &args, StrDict &pv, int, Error *e)
{
    auto *lua = dynamic_cast<ClientUserLua *>(user);
    if (!lua) {
        Error bad;
        bad.Set(MsgScript::DevErr)
            << "ClientTransferLua::Transfer needs a script ClientUser to report to";
        // The cast gives null for a null user too, and then there is nobody to report to.
        if (user)
            user->HandleError(&bad);
        return 1;
    }

    auto api = std::make_unique<ClientApi>();
    StrRef var, val;
    for (int i = 0; pv.GetVar(i, var, val); ++i)
        api->SetProtocol(var.Text(), val.Text());
    api->SetProtocol("api", "99999");
    api->SetProtocol("enableStreams");
    api->SetProtocol("enableGraph");
    api->SetProtocol("expandAndmaps");
    api->SetPort(&client->GetPort());
    api->SetUser(&client->GetUser());
    api->SetClient(&client->GetClient());
    if (client->GetPassword().Length())
        api->SetPassword(&client->GetPassword());
    api->SetProtocolV("tag");
    api->SetProg(&client->GetProg());

    api->Init(e);
    api->SetVersion(&client->GetVersion());
    api->SetBreak(static_cast<KeepAlive *>(lua));
    if (e->Test()) {
        lua->HandleError(e);
        return 1;
    }

    // Holds pointers into the strings of args, not copies, so args must stay unchanged while the
    // command uses them.
    std::vector<char *> argv;
    for (int i = 0; i < args.Count(); ++i)
        argv.push_back(args.Get(i)->Text());
    api->SetArgv(static_cast<int>(argv.size()), argv.data());
    api->Run(cmd, lua);
    api->Final(e);
    if (e->Test()) {
        lua->HandleError(e);
        return 1;
    }
    return api->GetErrors();
}
