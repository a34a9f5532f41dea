// The handlers that hand work to the alternate-sync agent: "client-AltSync" itself, and the
// agent's answer to a file check. Leans on ClientAltSyncHandler and the client's dispatch table.
#include <vector>

#include "client/client.h"
#include "client/clientaltsync.h"
#include "client/clientdispatch.h"
#include "client/clientfileops.h"
#include "msgs/msgclient.h"
#include "msgs/msgrpc.h"
#include "support/error.h"
#include "support/strbuftree.h"
#include "support/zvtag.h"

namespace {

const RpcDispatch *ClientFunction(const StrPtr &name)
{
    for (const RpcDispatch *row = clientDispatch; row->opName; ++row)
        if (name == row->opName)
            return row;
    return nullptr;
}

// A pass handed to this handler again would ask the agent again on the same message, for ever.
bool LeadsBack(const RpcDispatch *row)
{
    return row->function == ClientFunction(StrRef(ZVTag::c_AltSync))->function;
}

bool IsAdd(const StrPtr &kind)
{
    return kind == "add" || kind == "added";
}

// The reply's share of the agent's values: each listed name, and for a name ending in '*' the
// indexed values name0, name1, ... up to the first missing one.
void SetResults(Client *client, const StrPtr &list, StrDict &values)
{
    std::vector<StrBuf> names;
    ClientAltSyncHandler::SplitAltSyncVars(list, names);
    for (const StrBuf &name : names) {
        if (name.Length() && name.Text()[name.Length() - 1] == '*') {
            StrBuf base(StrRef(name.Text(), name.Length() - 1));
            for (int i = 0;; ++i) {
                StrBuf indexed(base);
                indexed << i;
                StrPtr *v = values.GetVar(indexed);
                if (!v)
                    break;
                client->SetVar(indexed, *v);
            }
        } else if (StrPtr *v = values.GetVar(name)) {
            client->SetVar(name, *v);
        }
    }
}

} // namespace

void clientAltSync(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *kind = client->GetVar("altSync", e);
    StrPtr *confirm = client->GetVar("confirm");
    StrPtr *decline = client->GetVar("decline");
    StrPtr *results = client->GetVar("altSyncResults");
    StrPtr *passFunc = client->GetVar("passFunc");
    if (e->Test())
        return;

    const RpcDispatch *passRow = nullptr;
    if (passFunc) {
        passRow = ClientFunction(*passFunc);
        if (!passRow) {
            e->Set(MsgRpc::UnReg) << *passFunc;
            return;
        }
    }

    ClientAltSyncHandler *agent = ClientAltSyncHandler::GetAltSyncHandler(client, e);
    if (e->Test())
        return;
    if (!agent) {
        client->SetVar("status", "unset");
        if (const StrPtr *reply = decline ? decline : confirm)
            client->Confirm(reply);
        return;
    }

    if (client->GetProtocolLevel() >= 58 && agent->Batching() && confirm && !results &&
        IsAdd(*kind)) {
        int batched = agent->SyncBatchFile(client, e);
        client->OutputError(e);
        if (batched != -1)
            return; // the reply comes with its batch
    }

    StrBufTree values;
    bool pass = false;
    int rc = agent->AltSync(e, results ? &values : nullptr, &pass);
    if (rc || e->Test()) {
        // A failed operation gets no reply at all.
        client->OutputError(e);
        return;
    }
    if (pass && passRow && !LeadsBack(passRow)) {
        passRow->function(client, e);
        return;
    }
    if (pass) {
        Error why;
        why.Set(MsgClient::AltSyncUnhandledPass) << *kind;
        client->OutputError(&why);
        if (confirm) {
            client->SetVar("status", "fail");
            clientAck(client, e);
        }
        return;
    }
    if (confirm) {
        if (results)
            SetResults(client, *results, values);
        client->SetVar("status", "pass");
        clientAck(client, e);
    }
}

int AltSyncCheckFile(Client *client, const StrPtr *confirm, const char *, const StrPtr *type,
                     Error *e)
{
    if (!client->GetVar("altSync"))
        return 0;
    ClientAltSyncHandler *agent = ClientAltSyncHandler::GetAltSyncHandler(client, e);
    if (e->Test())
        return 1;
    if (!agent)
        return 0;
    StrBufTree values;
    if (agent->AltSync(e, &values)) {
        // An agent that cannot be started leaves the check to the client, after saying so.
        client->OutputError(e);
        return 0;
    }
    StrPtr *answer = values.GetVar("checkFile");
    if (!answer || *answer == "exists")
        return 0;
    const char *status = *answer == "same"      ? "same"
                         : *answer == "missing" ? "missing"
                         : *answer == "virtual" ? "virtual"
                                                : "exists";
    client->SetVar("type", *type);
    client->SetVar("status", status);
    if (confirm)
        client->Confirm(confirm);
    return 1;
}
