// The move, delete, change-permission and acknowledge handlers. A refused deletion is recorded
// against the message's handle, so that the acknowledgement of the group declines; a failure
// without a handle declines at once. Leans on ClientSvc, Handlers and the file layer.
#include "client/clientfileops.h"

#include <cstring>
#include <memory>

#include "client/client.h"
#include "client/clientaltsync.h"
#include "client/clientfiletype.h"
#include "client/clientprogressreport.h"
#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "msgs/msgclient.h"
#include "support/deltatransferstats.h"
#include "support/error.h"
#include "support/strarray.h"
#include "sys/filesys.h"

namespace {

// A flag variable: present and not "false".
bool Flag(const StrPtr *v)
{
    return v && *v != "false";
}

// The reply for a request that failed: the decline function when the server named one.
void Decline(Client *client)
{
    client->SetLastModTime(0);
    if (StrPtr *decline = client->GetVar("decline"))
        client->Confirm(decline);
}

// Records a refused operation against the handle; false when the table has no room for it.
bool MarkHandle(Client *client, const StrPtr *handle)
{
    if (!handle)
        return false;
    Error e;
    client->GetHandlers()->SetError(handle, &e);
    if (!e.Test())
        return true;
    client->OutputError(&e);
    return false;
}

// Parent folders emptied by a removal go, but never the client path itself or anything above.
void SetRmdirBoundary(Client *client, FileSys *f)
{
    const StrPtr &roots = client->GetClientPath();
    const char *p = roots.Text();
    const char *end = p + roots.Length();
    const StrPtr &path = *f->Path();
    while (p < end) {
        const char *semi = static_cast<const char *>(std::memchr(p, ';', end - p));
        const char *stop = semi ? semi : end;
        StrBuf root(StrRef(p, static_cast<int>(stop - p)));
        while (root.Length() > 1 && root.End()[-1] == '/')
            root.SetLength(root.Length() - 1);
        root.NulTerminate();
        int n = root.Length();
        if (n && path.Length() > n && !std::strncmp(path.Text(), root.Text(), n) &&
            (path.Text()[n] == '/' || root.End()[-1] == '/')) {
            f->rmdirBoundary.Set(root);
            return;
        }
        p = stop + 1;
    }
}

// The agent's client root, when it knows one and it lies below the boundary so far, stops the
// removal of emptied folders too.
void AgentRootBoundary(Client *client, FileSys *f)
{
    ClientAltSyncHandler *agent = ClientAltSyncHandler::PeekAltSyncHandler(client);
    if (!agent || !agent->ClientRoot().Length())
        return;
    StrBuf root(agent->ClientRoot());
    while (root.Length() > 1 && root.End()[-1] == '/')
        root.SetLength(root.Length() - 1);
    root.NulTerminate();
    const StrPtr &path = *f->Path();
    int n = root.Length();
    if (n > f->rmdirBoundary.Length() && path.Length() > n &&
        !std::strncmp(path.Text(), root.Text(), n) && path.Text()[n] == '/')
        f->rmdirBoundary.Set(root);
}

ClientProgressReport *DeleteProgress(Client *client, const StrPtr *path)
{
    ClientUser *ui = client->GetUi();
    ClientProgress *p = ui ? ui->CreateProgress(7, 0) : nullptr;
    if (!p)
        return nullptr;
    auto *report = new ClientProgressReport(p);
    if (path)
        report->Description(*path);
    report->Units(2);
    report->Total(1);
    return report;
}

} // namespace

void clientMoveFile(Client *client, Error *e)
{
    client->NewHandler();
    StrDict *names = client->GetFileNameView();
    StrPtr *path = names->GetVar("path", e);
    StrPtr *path2 = names->GetVar("path2", e);
    StrPtr *confirm = client->GetVar("confirm", e);
    StrPtr *force = client->GetVar("force");
    StrPtr *perm = client->GetVar("perm");
    bool removeDirs = Flag(client->GetVar("rmdir"));
    if (e->Test())
        return;

    std::unique_ptr<FileSys> source(ClientSvc::FileFromPath(client, "path", e));
    if (!source)
        return;
    int sourceStat = source->Stat();
    if (!(sourceStat & (FSF_EXISTS | FSF_SYMLINK))) {
        e->Set(MsgClient::NoSuchFile) << *path;
        client->OutputError(e);
        return;
    }
    if (!perm || (sourceStat & FSF_WRITEABLE))
        source->perms = FPERM_READWRITE;

    std::unique_ptr<FileSys> target(ClientSvc::FileFromPath(client, "path2", e));
    if (!target)
        return;
    int targetStat = target->Stat();

    // Moving a/b onto a, where a holds nothing but b, replaces the folder by the file.
    bool overFolder = false;
    if ((targetStat & FSF_DIRECTORY) &&
        (std::strstr(path->Text(), path2->Text()) || std::strstr(path2->Text(), path->Text()))) {
        Error scan;
        std::unique_ptr<StrArray> entries(target->ScanDir(&scan));
        int count = entries && !scan.Test() ? entries->Count() : 0;
        if (count == 1)
            overFolder = true;
        else if (count >= 2)
            e->Set(MsgClient::DirectoryNotEmpty) << *path2;
    }

    if (!e->Test() && (targetStat & (FSF_EXISTS | FSF_SYMLINK)) && !force && !overFolder &&
        !(!client->GetServerNocase() && !path->SCompare(*path2)))
        e->Set(MsgClient::FileExists) << *path2;

    if (!e->Test()) {
        target->MkDir(e);
        if (!e->Test())
            source->Rename(target.get(), e);
        if (!e->Test() && removeDirs) {
            Error ignored;
            SetRmdirBoundary(client, source.get());
            source->RmDir(&ignored);
        }
    }
    if (e->Test()) {
        client->OutputError(e);
        return;
    }
    client->Confirm(confirm);
}

namespace {

// One deletion request as read from its message.
struct DeleteRequest
{
    StrPtr *handle;
    StrPtr *rmdir;
    StrPtr *revertDir;
    StrPtr *digest;
    StrPtr *digestType;
    bool noclobber;
};

// Records and reports a deletion that leaves the file in place.
struct Refusal
{
    Client *client;
    const StrPtr *handle;
    bool refused = false;
    bool recorded = false; // the handle holds it, so the acknowledgement declines

    void operator()(Error *why)
    {
        refused = true;
        recorded = MarkHandle(client, handle);
        if (why->Test())
            client->OutputError(why);
    }
};

// stat: the file's status, taken before the path rule looked at it.
void RemoveFile(Client *client, FileSys *f, int stat, const DeleteRequest &rq, Refusal &refuse)
{
    Error e;
    if ((stat & (FSF_EXISTS | FSF_DIRECTORY | FSF_SYMLINK)) == (FSF_EXISTS | FSF_DIRECTORY))
        return; // a folder is never deleted here; the request still counts as done

    if (rq.digestType) {
        StrBuf local;
        f->ComputeDigest(static_cast<FileDigestType>(clientFileDigestType(rq.digestType)), &local,
                         &e);
        bool same = !e.Test() && rq.digest && !local.CCompare(*rq.digest);
        e.Clear();
        if (!same) {
            e.Set(MsgClient::NoModifiedFile) << "delete" << *f->Path();
            refuse(&e);
            return;
        }
    }
    if (rq.noclobber && rq.handle && (stat & FSF_WRITEABLE) && !(stat & FSF_SYMLINK)) {
        e.Set(MsgClient::ClobberFile) << *f->Path();
        refuse(&e);
        return;
    }
    if (rq.revertDir) {
        // The folder is counted only where the server may look.
        std::unique_ptr<FileSys> dir = FileSys::CreateUPtr(FTYPE_BINARY);
        dir->Set(*rq.revertDir);
        if (!ClientSvc::CheckFilePath(client, dir.get(), &e)) {
            refuse(&e);
            return;
        }
        int entries = clientDirectoryEntryCount(rq.revertDir, &e);
        if (!e.Test() && entries >= 2)
            e.Set(MsgClient::DirectoryNotEmpty) << *rq.revertDir;
        if (e.Test()) {
            refuse(&e);
            return;
        }
    }

    f->Unlink(&e);
    if (e.Test()) {
        if (f->type & FTYPE_M_APPLE)
            stat = f->Stat();
        if (stat & (FSF_EXISTS | FSF_SYMLINK)) {
            refuse(&e);
            if (!(stat & FSF_WRITEABLE)) {
                Error ignored;
                f->Chmod(FPERM_READONLY, &ignored);
            }
            return;
        }
        e.Clear(); // already gone: what was asked for
    }
    if (Flag(rq.rmdir) || rq.revertDir) {
        if (rq.rmdir && *rq.rmdir == "preserveCWD")
            f->preserveCWD = 1;
        SetRmdirBoundary(client, f);
        if (client->GetVar("altSync"))
            AgentRootBoundary(client, f);
        Error ignored;
        f->RmDir(&ignored);
    }
}

} // namespace

void clientDeleteFile(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *path = client->GetFileNameView()->GetVar("path", e);
    DeleteRequest rq{client->GetVar("handle"),
                     client->GetVar("rmdir"),
                     client->GetFileNameView()->GetVar("revertmovermdir"),
                     client->GetVar("digest"),
                     client->GetVar("digestType"),
                     Flag(client->GetVar("noclobber"))};
    StrPtr *confirm = client->GetVar("confirm");

    std::unique_ptr<ClientProgressReport> progress(DeleteProgress(client, path));
    client->SetLastModTime(0);

    Refusal refuse{client, rq.handle};
    std::unique_ptr<FileSys> f;
    int stat = 0;
    if (!e->Test())
        f.reset(ClientSvc::FileFromPath(client, "path", "type", e, [&stat](FileSys *file) {
            stat = file->Stat(); // one lstat serves the path rule and the delete
            return false;
        }));
    if (f) {
        RemoveFile(client, f.get(), stat, rq, refuse);
        f.reset();
    } else {
        // No path, or one that may not be touched: nothing was deleted.
        Error why(*e);
        e->Clear();
        refuse(&why);
    }

    if (progress)
        progress->Position(refuse.refused ? 0 : 1, refuse.refused ? 2 : 1);
    if (!confirm)
        return;
    if (refuse.refused && !refuse.recorded)
        Decline(client);
    else
        clientAck(client, e);
}

void clientChmodFile(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *perms = client->GetVar("perms", e);
    StrPtr *time = client->GetVar("time");
    StrPtr *confirm = client->GetVar("confirm");
    bool failed = false;

    if (!e->Test()) {
        std::unique_ptr<FileSys> f(ClientSvc::FileFromPath(client, "path", e));
        if (!f) {
            failed = true;
        } else {
            if (time && (f->Stat() & FSF_WRITEABLE)) {
                f->modTime = time->Atoi64();
                f->ChmodTime(e);
            }
            if (!e->Test())
                f->Chmod2(FileSys::Perm(perms->Text()), e);
        }
    }
    if (e->Test()) {
        failed = true;
        client->OutputError(e);
    }
    if (!confirm)
        return;
    if (failed)
        Decline(client);
    else
        clientAck(client, e);
}

void clientAck(Client *client, Error *e)
{
    StrPtr *confirm = client->GetVar("confirm", e);
    StrPtr *decline = client->GetVar("decline");
    StrPtr *handle = client->GetVar("handle");
    if (e->Test())
        return;

    StrPtr *reply = decline;
    if (!handle || !client->GetHandlers()->AnyErrors(handle)) {
        reply = confirm;
        if (long long t = client->GetLastModTime())
            client->SetVar("syncTime", t);
        StrRef statsName("cdcStats");
        auto *stats =
            client->GetDeltaStatsFlag()
                ? client->GetHandlers()->Get<DeltaTransferStats>(&statsName, nullptr, false)
                : nullptr;
        if (stats && stats->files && stats->accumulated) {
            stats->accumulated = false;
            client->SetVar("elapseTime", static_cast<long long>(stats->computeTime));
            client->SetVar("fileCount", static_cast<long long>(stats->files));
            client->SetVar("fileSize", static_cast<long long>(stats->bytes));
            client->SetVar("chunkMapCount", static_cast<long long>(stats->chunkMaps));
            client->SetVar("chunkMapSize", static_cast<long long>(stats->chunkMapBytes));
            client->SetVar("chunkCount", static_cast<long long>(stats->chunks));
            client->SetVar("chunkSize", static_cast<long long>(stats->chunkBytes));
        }
    }
    client->SetLastModTime(0);
    if (reply)
        client->Confirm(reply);
}
