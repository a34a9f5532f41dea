// ReconcileHandle's stat-ahead. A server sends the edit checks one message per file, many at a
// time; the files the messages already received name are stat'ed on worker threads while the
// handler answers the ones before them. A path is queued only once it has passed the checks the
// handler makes (protected files, ZVCLIENTPATH), and a status is used only for the message it
// was queued for and the same local path.
#include "client/reconcilehandle.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/clientsvc.h"
#include "rpc/rpcrecvbuffer.h"
#include "support/error.h"
#include "sys/filesys.h"
#include "sys/statahead.h"

namespace {

constexpr int Window = 256;    // the most paths queued at once
constexpr int FirstBatch = 16; // no threads for a handful of files
constexpr int MostThreads = 4;

thread_local ReconcileStatAheadCounts lastStatAhead;

int ThreadsToStart()
{
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1, MostThreads);
}

} // namespace

int ReconcileHandle::EditStat(Client *client, FileSys *f)
{
    FileStatus taken;
    bool have = statAhead && statAhead->Take(client->GetRecvCount(), *f->Path(), taken);
    QueueStatsAhead(client);
    return have ? f->StatFrom(taken) : f->Stat();
}

ReconcileStatAheadCounts reconcileLastStatAhead()
{
    return lastStatAhead;
}

void ReconcileHandle::EndStatAhead()
{
    if (!statAhead)
        return;
    lastStatAhead = {statAhead->Queued(), statAhead->Ahead()};
    statAhead.reset();
}

void ReconcileHandle::QueueStatsAhead(Client *client)
{
    // Translated file names are not the local paths the messages carry.
    if (client->GetFileNameView() != client)
        return;
    if (statAhead && statAhead->Waiting() > Window / 2)
        return;
    long long ticket = client->GetRecvCount();
    int room = Window - (statAhead ? statAhead->Waiting() : 0);
    std::vector<std::pair<StrRef, long long>> found; // paths in the receive buffer
    static const StrRef funcVar("func", 4), pathVar("path", 4);
    static const StrRef edit("client-ReconcileEdit", 20);
    client->ForEachReceived([&](const StrRef &body) {
        if (++ticket <= statScanned)
            return true;
        StrRef func, path;
        if (RpcRecvBuffer::FindVar(body, funcVar, func) && func == edit &&
            RpcRecvBuffer::FindVar(body, pathVar, path))
            found.emplace_back(path, ticket);
        return static_cast<int>(found.size()) < room;
    });
    if (!statAhead && static_cast<int>(found.size()) < FirstBatch)
        return; // looked at again next time, with more received
    statScanned = std::max(statScanned, ticket);
    if (!statProbe)
        statProbe.reset(FileSys::Create(FTYPE_BINARY));
    if (!statAhead)
        statAhead = std::make_unique<StatAhead>(ThreadsToStart());
    for (auto &[path, at] : found) {
        statProbe->Set(path);
        Error e;
        if (ClientSvc::CheckFilePath(client, statProbe.get(), &e))
            statAhead->Queue(path, at);
    }
    statAhead->Go();
}
