// ReconcileHandle's stat-ahead. A server sends the edit checks one message per file, many at a
// time; the files the messages already received name are stat'ed on a worker thread while the
// handler answers the ones before them. One thread keeps ahead (a stat costs less than the rest of
// an answer) and more would only contend for the queue. A path is queued only once it has passed
// the path rule's checks by name (protected files, ZVCLIENTPATH), and a status is used only for the
// message it was queued for, the same local path and the tree's shape it was checked in; the
// handler then checks only the file itself.
#include "client/reconcilehandle.h"

#include <algorithm>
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
constexpr int Refill = 16;     // look for more when fewer are left to answer

thread_local ReconcileStatAheadCounts lastStatAhead;

} // namespace

bool ReconcileHandle::EditStat(Client *client, FileSys *f, int &status)
{
    FileStatus taken;
    bool have = statAhead && statAhead->Take(client->GetRecvCount(), *f->Path(), taken);
    QueueStatsAhead(client);
    status = have ? f->StatFrom(taken) : f->Stat();
    return have;
}

ReconcileStatAheadCounts reconcileLastStatAhead()
{
    return lastStatAhead;
}

void ReconcileHandle::EndStatAhead()
{
    if (!statAhead)
        return;
    lastStatAhead = {statAhead->Queued(), statAhead->Ahead(), statAhead->Waited()};
    statAhead.reset();
}

void ReconcileHandle::QueueStatsAhead(Client *client)
{
    // Translated file names are not the local paths the messages carry.
    if (client->GetFileNameView() != client)
        return;
    long long ticket = client->GetRecvCount();
    // Looked again only when few of the messages looked at are left: new ones come in when
    // those are used up.
    long long left = statScanned - ticket;
    if (statAhead && left >= Refill)
        return;
    int room = Window - static_cast<int>(std::max(left, 0LL));
    std::vector<std::pair<StrRef, long long>> found; // paths in the receive buffer
    found.reserve(static_cast<size_t>(room));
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
    if (found.empty())
        return;
    if (!statProbe)
        statProbe.reset(FileSys::Create(FTYPE_BINARY));
    if (!statAhead)
        statAhead = std::make_unique<StatAhead>(1);
    for (auto &[path, at] : found) {
        unsigned long long generation = FileSys::TreeGeneration();
        statProbe->Set(path);
        Error e;
        if (ClientSvc::CheckFilePath(client, statProbe.get(), &e, ClientSvc::SkipFileItself))
            statAhead->Queue(path, at, generation);
    }
    statAhead->Go();
}
