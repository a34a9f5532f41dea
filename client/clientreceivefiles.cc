// clientReceiveFiles: builds the "transmit" command's arguments and protocol values from the
// server's request and hands them to a ClientTransfer. Leans on ClientApi and ThreadedTransfer.
#include "client/clientreceivefiles.h"

#include <memory>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientuser.h"
#include "client/threadedtransfer.h"
#include "msgs/msgclientlocal.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"
#include "support/zvdebug.h"

namespace {

void AddArg(StrArray &args, const char *flag, const StrPtr *value = nullptr)
{
    // Flag and value form one argument: "-t" with the value "abc" gives "-tabc".
    StrBuf *arg = args.Put();
    arg->Set(flag);
    if (value)
        arg->Append(value);
}

} // namespace

void clientReceiveFiles(Client *client, Error *e)
{
    // Of these variables, token and peer are the ones fetched with e, so a missing one stops the
    // request. The others may be null and are tested where they are used.
    StrPtr *token = client->GetVar("token", e);
    StrPtr *peer = client->GetVar("peer", e);
    StrPtr *blockCount = client->GetVar("blockCount");
    StrPtr *scanSize = client->GetVar("scanSize");
    StrPtr *fileCount = client->GetVar("fileCount");
    StrPtr *fileSize = client->GetVar("fileSize");
    StrPtr *proxyload = client->GetVar("proxyload");
    StrPtr *proxyverbose = client->GetVar("proxyverbose");
    StrPtr *doPublish = client->GetVar("doPublish");
    StrPtr *app = client->GetVar("app");
    StrPtr *clientSend = client->GetVar("clientSend");
    StrPtr *confirm = client->GetVar("confirm");
    if (e->Test()) {
        client->OutputError(e);
        return;
    }
    // A request that arrives while a transfer runs is refused through an Error of its own, so e
    // stays clear, and the confirm is still sent when the server named one.
    if (ClientTransferRun::Active()) {
        Error refused;
        refused.Set(MsgClientLocal::nestedTransfer);
        client->OutputError(&refused);
        if (confirm)
            client->Confirm(confirm);
        return;
    }

    // A count too large for int does no harm in the cast, because any count above the limit is
    // replaced by the limit below.
    long long wanted = peer->Atoi64();
    int threads = wanted < 0 ? 0 : static_cast<int>(wanted);
    // The server learns the count actually opened through -n, so a cut request stays consistent.
    StrBuf peers(*peer);
    if (wanted > clientReceiveFilesMaxPeers) {
        threads = clientReceiveFilesMaxPeers;
        peers.Clear();
        peers << threads;
        if (zvdebug.Level(DT_RPC) >= 1)
            zvdebug.printf("client-ReceiveFiles: %lld peers asked, %d opened\n", wanted, threads);
    }

    ClientUser *ui = client->GetUi();
    ClientTransfer *strategy = ui->GetTransfer();
    // Owns the built-in strategy until this function returns; one handed out by the user object is
    // not deleted here.
    std::unique_ptr<ThreadedTransfer> own;
    if (!strategy) {
        own = std::make_unique<ThreadedTransfer>();
        strategy = own.get();
    }

    StrArray args;
    AddArg(args, "-t", token);
    if (blockCount)
        AddArg(args, "-b", blockCount);
    if (scanSize)
        AddArg(args, "-s", scanSize);
    if (clientSend)
        AddArg(args, "-r");
    if (doPublish)
        AddArg(args, "-p");
    // The peer count and the size go along only with a file count. If 50 peers were asked, the
    // argument reads "-n32".
    if (fileCount) {
        AddArg(args, "-n", &peers);
        AddArg(args, "-c", fileCount);
        if (fileSize)
            AddArg(args, "-z", fileSize);
    }

    StrBufDict pv;
    if (proxyload)
        pv.SetVar("proxyload", "");
    if (proxyverbose)
        pv.SetVar("proxyverbose", "");
    if (app)
        pv.SetVar("app", app);

    ClientApi api(client);
    ClientTransferRun run; // for a strategy that runs on this thread
    int failed = strategy->Transfer(&api, ui, "transmit", args, pv, threads, e);
    // Two outcomes need nothing more here: 0 with e clear, and -1 with e set. Another result, such
    // as 2 with e clear, counts one error and sends the confirm if there is one.
    if (failed != (e->Test() ? -1 : 0)) {
        client->CountError();
        if (confirm)
            client->Confirm(confirm);
    }
}
