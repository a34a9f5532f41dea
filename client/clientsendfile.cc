// The "client-SendFile" handler: the change test by digest, the open announcement, the client's
// chunk map, the chunked or whole send and the final confirm or decline with size and MD5.
// Leans on ClientSvc, ChunkMap, FileSys, MD5 and the client's extension hooks.
#include "client/clientsendfile.h"

#include <memory>

#include "client/client.h"
#include "client/clientchunkmap.h"
#include "client/clientfiletype.h"
#include "client/clientprogressreport.h"
#include "client/clientscript.h"
#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "client/clientvarhandle.h"
#include "msgs/msgsupp.h"
#include "support/chunkmap.h"
#include "support/chunkvarray.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/zvtunable.h"
#include "sys/filesys.h"
#include "sys/md5thread.h"

namespace {

// Files of more blocks than this have their digest taken beside the send.
constexpr long long DigestBehindBlocks = 4;

// The variables of one request, read once.
struct SendRequest
{
    StrPtr *path;
    StrPtr *handle;
    StrPtr *open;
    StrPtr *write;
    StrPtr *confirm;
    StrPtr *decline;
    StrPtr *perms;
    StrPtr *reopen;
    StrPtr *serverDigest;
    StrPtr *digestType;
    StrPtr *pendingDigest;
    StrPtr *skipDigestCheck;
    StrPtr *revertUnchanged;
    StrPtr *depotTime;
    StrPtr *chunkWrite;
    StrPtr *chunkMapWrite;
    StrPtr *chunkMapHandle;
    StrPtr *chunkMap;
    StrPtr *index;
};

// The chunk-map and chunk messages all carry these, copied from the request.
const char *const chunkVars[] = {"depotFile", "depotRev", "depotChange", "lbrChange", "chunkToken"};

bool ReadChunkVars(Client *client, Error *e)
{
    for (const char *name : chunkVars)
        client->GetVar(name, e);
    client->GetVar("index", e);
    return !e->Test();
}

void SetChunkVars(Client *client)
{
    for (const char *name : chunkVars)
        client->SetVar(name, client->GetVar(name));
}

// After "skipDigestCheck": up to level 41 "perms" alone decides; from 42 "reopen" makes the file
// writable instead. Only the error of that last step stays set.
void SkippedFilePerms(Client *client, FileSys *f, const SendRequest &rq, Error *e)
{
    Error ignored;
    if (client->GetProtocolLevel() <= 41) {
        if (rq.perms)
            f->Chmod2(FileSys::Perm(rq.perms->Text()), &ignored);
        return;
    }
    if (rq.perms && !rq.reopen)
        f->Chmod2(FileSys::Perm(rq.perms->Text()), &ignored);
    if (rq.reopen)
        f->Chmod2(FPERM_READWRITE, e);
}

// An unchanged file asked to be reverted gets its depot time and permission back.
void UnchangedFilePerms(FileSys *f, const SendRequest &rq, Error *e)
{
    if (e->Test() || !rq.perms || !rq.revertUnchanged)
        return;
    if (rq.depotTime && (f->Stat() & FSF_WRITEABLE)) {
        f->modTime = rq.depotTime->Atoi64();
        f->ChmodTime(e);
    }
    if (!e->Test())
        f->Chmod2(FileSys::Perm(rq.perms->Text()), e);
}

// Whether the file's content matches the server's revision (or the pending one); the reply's
// "status" and digest variable are set when it does.
bool Unchanged(Client *client, FileSys *f, const SendRequest &rq)
{
    Error de;
    StrBuf local;
    if (rq.digestType) {
        // Without a server digest there is nothing to compare with: the file is sent.
        if (!rq.serverDigest)
            return false;
        f->ComputeDigest(static_cast<FileDigestType>(clientFileDigestType(rq.digestType)), &local,
                         &de);
        if (de.Test() || local.CCompare(*rq.serverDigest))
            return false;
        client->SetVar("status", "same");
        client->SetVar("sha", local);
        return true;
    }
    if (!rq.serverDigest && !rq.pendingDigest)
        return false;
    f->Translator(ClientSvc::XCharset(client, 1));
    f->Digest(&local, &de);
    if (de.Test())
        return false;
    bool same = (rq.serverDigest && !local.CCompare(*rq.serverDigest)) ||
                (rq.pendingDigest && !local.CCompare(*rq.pendingDigest));
    if (!same)
        return false;
    client->SetVar("status", "same");
    client->SetVar("digest", local);
    return true;
}

ClientProgressReport *NewProgress(Client *client, long long expected, const StrPtr *path,
                                  ProgressUnits units, long total)
{
    ClientUser *ui = client->GetUi();
    ClientProgress *p = ui ? ui->CreateProgress(1, expected) : nullptr;
    if (!p)
        return nullptr;
    auto *report = new ClientProgressReport(p);
    if (path)
        report->Description(*path);
    report->Units(units);
    report->Total(total);
    return report;
}

// Sends the map's bytes in pieces of the file buffer size; the last piece carries the file's
// size and the MD5 of the whole map.
void SendChunkMap(Client *client, ChunkMap &map, long long size, const SendRequest &rq)
{
    const StrBuf *bytes = map.GetBuf();
    int total = bytes ? bytes->Length() : 0;
    int block = FileSys::BufferSize();
    MD5 sum;
    sum.Update(bytes ? bytes->Text() : "", static_cast<unsigned long long>(total));
    StrBuf digest;
    sum.Final(digest);
    int at = 0;
    do {
        int n = total - at < block ? total - at : block;
        client->SetVar("data", StrRef(bytes ? bytes->Text() + at : "", n));
        SetChunkVars(client);
        client->SetVar("index", rq.index);
        at += n;
        if (at >= total) {
            client->SetVar("fileSize", size);
            client->SetVar("digest", digest);
        }
        client->Invoke(rq.chunkMapWrite->Text());
    } while (at < total);
}

enum ChunkOutcome
{
    ChunksRefused, // too many missing, or no list of them: the file goes whole
    ChunksSent,
    ChunksStopped // the loop ended early: the send is declined
};

// The chunks of the client's map that the server's map lacks, each read from the raw view at its
// offset and sent to "chunkWrite".
int SendChunks(Client *client, ChunkMap &map, FileSys *raw, const SendRequest &rq,
               ProgressReport **progress, Error *e)
{
    std::unique_ptr<ChunkMap> server(clientReceiveChunkMap(client, e));
    if (e->Test() || !server)
        return ChunksStopped;
    Error de;
    std::unique_ptr<ChunkVArray> missing(map.Diff(*server, &de));
    if (de.Test())
        missing.reset();
    uint64_t count = missing ? static_cast<uint64_t>(missing->Count()) : map.ChunkCount();
    // Without a list nothing says which chunks the server lacks; sending none would lose them.
    if (!missing || !map.BelowThreshold(count, nullptr, true))
        return ChunksRefused;
    chunkSendDebugHook(client, "ClientSendFileChunkedBegin", "clientSendFileChunked", e);
    if (e->Test())
        return ChunksStopped;
    *progress =
        NewProgress(client, static_cast<long long>(count), rq.path, 5, static_cast<long>(count));
    StrBuf data;
    for (int i = 0; i < missing->Count(); ++i) {
        if (chunkSendDebugHook(client, "ClientSendFileChunkedLoop", "clientSendFileChunked", e) ==
                CSA_EARLY_RETURN ||
            e->Test() || client->Dropped())
            return ChunksStopped;
        auto *c = static_cast<ChunkMap::Chunk *>(missing->Get(i));
        raw->Seek(c->offset, e);
        data.Clear();
        char *p = data.AppendRoom(static_cast<int>(c->size));
        int got = 0;
        while (!e->Test() && got < static_cast<int>(c->size)) {
            int n = raw->Read(p + got, static_cast<int>(c->size) - got, e);
            if (n <= 0)
                break;
            got += n;
        }
        if (!e->Test() && got != static_cast<int>(c->size))
            e->Set(MsgSupp::UnexpectedEof);
        if (e->Test()) {
            if (*progress)
                (*progress)->Position(i, 2);
            return ChunksStopped;
        }
        client->SetVar("data", data);
        SetChunkVars(client);
        client->SetVar("offset", static_cast<long long>(c->offset));
        client->SetVar("size", static_cast<long long>(c->size));
        client->SetVar("hash", c->hash);
        client->SetVar("hashType", 0);
        client->SetVar("compression", 0);
        client->SetVar("handle", rq.handle);
        client->SetVar("index", rq.index);
        client->Invoke(rq.chunkWrite->Text());
        client->CountSendBytes(c->size);
        if (*progress)
            (*progress)->Position(i + 1);
    }
    if (*progress)
        (*progress)->Position(static_cast<long>(count), 1);
    return ChunksSent;
}

} // namespace

int chunkSendDebugHook(Client *client, const char *hook, const char *func, Error *e)
{
    ClientScript *script = client->GetExtension();
    if (!client->ExtensionsEnabled() || !client->ExtensionsDebugHooksEnabled() || !script)
        return CSA_PASS;
    long long ran = script->Run(hook, func, client->GetUi(), true, e);
    if (!e->Test())
        return static_cast<int>(ran & 0xFFFFFFFF);
    if (!e->IsFatal())
        client->OutputError(e);
    return CSA_FAIL;
}

bool clientSendFileWhole(Client *client, ProgressReport **progress, FileSys *f, MD5 *md5,
                         long long &sent, long long size, bool feedMd5, const StrPtr *handle,
                         const StrPtr *write, const StrPtr *path, Error *e)
{
    if (!*progress)
        *progress = NewProgress(client, size, path, 3, static_cast<long>(size / 1024));
    ProgressReport *report = *progress;
    int block = FileSys::BufferSize();
    bool hooks = client->ExtensionsEnabled() && client->ExtensionsDebugHooksEnabled();
    bool asStored = ClientSvc::SizeMatchesDepot(f->type, ClientSvc::XCharset(client, 1));
    // The digest costs more than reading and sending the same bytes: past a few blocks it is
    // taken on a thread beside them, from blocks read there and copied into each message.
    bool digest = feedMd5 && md5;
    std::unique_ptr<MD5Thread> behind(
        digest && size > DigestBehindBlocks * block ? new MD5Thread(md5, block) : nullptr);
    std::unique_ptr<char[]> buf(behind ? nullptr : new char[block]);
    while (!client->Dropped()) {
        // While a file read as stored has the bytes its size promised they are read straight
        // into the message; a read that then finds nothing still closes that message, empty.
        bool direct = asStored && sent < size && !behind;
        StrBuf *body = direct ? client->MakeVar("data") : nullptr;
        char *into = direct ? body->AppendRoom(block) : behind ? behind->Room() : buf.get();
        int n = f->Read(into, block, e);
        if (direct) {
            body->SetLength(body->Length() - block + (n > 0 ? n : 0));
            if (n <= 0) {
                client->SetVar("handle", handle);
                client->Invoke(write->Text());
            }
        }
        if (e->Test()) {
            if (report)
                report->Position(static_cast<long>(sent / 1024), 2);
            return false;
        }
        if (hooks) {
            Error he;
            chunkSendDebugHook(client, "ClientSendFileWholeLoop", "clientSendFileWhole", &he);
        }
        sent += n;
        if (n <= 0) {
            if (report)
                report->Position(static_cast<long>(size / 1024), 1);
            return true;
        }
        if (report)
            report->Position(static_cast<long>(sent / 1024));
        if (behind)
            behind->Post(n);
        else if (digest)
            md5->Update(into, static_cast<unsigned long long>(n));
        client->CountSendBytes(n);
        if (!direct)
            client->MakeVar("data")->Append(StrRef(into, n));
        client->SetVar("handle", handle);
        client->Invoke(write->Text());
    }
    return false;
}

void clientSendFile(Client *client, Error *e)
{
    client->NewHandler();
    SendRequest rq{};
    StrDict *names = client->GetFileNameView();
    rq.path = names->GetVar("path", e);
    rq.handle = client->GetVar("handle", e);
    rq.open = client->GetVar("open", e);
    rq.write = client->GetVar("write", e);
    rq.confirm = client->GetVar("confirm", e);
    rq.decline = client->GetVar("decline", e);
    rq.perms = client->GetVar("perms");
    rq.reopen = client->GetVar("reopen");
    rq.serverDigest = client->GetVar("serverDigest");
    rq.digestType = client->GetVar("digestType");
    rq.pendingDigest = client->GetVar("pendingDigest");
    rq.skipDigestCheck = client->GetVar("skipDigestCheck");
    rq.revertUnchanged = client->GetVar("revertUnchanged");
    rq.depotTime = client->GetVar("depotTime");
    rq.chunkWrite = client->GetVar("chunkWrite");
    rq.chunkMapWrite = client->GetVar("chunkMapWrite");
    rq.chunkMapHandle = client->GetVar("chunkMapHandle");
    rq.chunkMap = client->GetVar("chunkMap");
    rq.index = client->GetVar("index");
    if (e->Test()) {
        if (!e->IsFatal())
            client->OutputError(e);
        return;
    }

    std::unique_ptr<FileSys> f(ClientSvc::FileFromPath(client, "path", "type", e));
    if (e->Test())
        return;
    if (!f) {
        client->Confirm(rq.open);
        client->Confirm(rq.decline);
        return;
    }

    if (rq.skipDigestCheck) {
        client->SetVar("status", "same");
        client->SetVar("digest", rq.skipDigestCheck);
        client->Confirm(rq.confirm);
        SkippedFilePerms(client, f.get(), rq, e);
        return;
    }

    long long modTime = f->StatModTime();
    MD5 md5;
    if (Unchanged(client, f.get(), rq)) {
        client->Confirm(rq.confirm);
        UnchangedFilePerms(f.get(), rq, e);
        return;
    }

    // Announce the file; "fileSize" only when it could be opened.
    int level = client->GetProtocolLevel();
    if (modTime && level <= 16)
        client->SetVar("time", modTime);
    f->Translator(nullptr);
    f->Open(FOM_READ, e);
    long long size = 0;
    if (!e->Test()) {
        size = f->GetSize();
        client->SetVar("fileSize", size);
    }
    client->CountSendFile(0);
    client->Confirm(rq.open);

    // Chunking only where the bytes on disk are the bytes the server keeps: the chunks are cut
    // from the raw file and the server checks them against its own copy.
    CharSetCvt *cvt = ClientSvc::XCharset(client, 1);
    long long minSize = zvtunable.Value(ZVT_NET_DELTA_TRANSFER_MINSIZE);
    long long threshold = zvtunable.Value(ZVT_NET_DELTA_TRANSFER_THRESHOLD);
    bool rawBytes = ClientSvc::SizeMatchesDepot(f->type, cvt);
    bool sendMap = rq.chunkMapWrite && minSize && size >= minSize && threshold && rawBytes;

    // A chunked send also needs the server's map: by a handle that is there and sound, or inline.
    bool chunkOffer = sendMap && rq.chunkWrite && (rq.chunkMapHandle || rq.chunkMap);
    if (chunkOffer && rq.chunkMapHandle && !rq.chunkMap) {
        auto *held = client->GetHandlers()->Get<ClientVarHandle>(rq.chunkMapHandle, e);
        if (held && held->IsError())
            chunkOffer = false;
    }

    ProgressReport *progress = nullptr;
    long long sent = 0;
    bool complete = false;
    bool md5Fed = false;
    bool chunking = false;
    if (!e->Test()) {
        f->Translator(cvt);
        std::unique_ptr<FileSys> raw;
        ChunkMap map;
        if (sendMap &&
            chunkSendDebugHook(client, "ClientSendFileChunkMapBegin", "clientSendFileChunkMap",
                               e) != CSA_EARLY_RETURN &&
            !e->Test() && ReadChunkVars(client, e)) {
            raw.reset(ClientSvc::FileFromPathNoVar(client, rq.path, FTYPE_BINARY, nullptr, e));
            if (raw && !e->Test()) {
                raw->Open(FOM_READ, e);
                if (!e->Test())
                    map.Create(raw.get(), e, &md5);
                if (!e->Test()) {
                    md5Fed = true;
                    SendChunkMap(client, map, size, rq);
                }
            }
        }
        if (!e->Test() && md5Fed && chunkOffer) {
            int outcome = SendChunks(client, map, raw.get(), rq, &progress, e);
            chunking = outcome != ChunksRefused;
            complete = outcome == ChunksSent;
            if (chunking)
                sent = complete ? size : sent;
        }
        if (raw) {
            Error ce;
            raw->Close(&ce);
        }
        if (!e->Test() && !chunking)
            complete = clientSendFileWhole(client, &progress, f.get(), &md5, sent, size,
                                           !md5Fed && level >= 17, rq.handle, rq.write, rq.path, e);
        Error ce;
        f->Close(e->Test() ? &ce : e);
        if (!e->Test() && complete) {
            if (rq.perms && !rq.reopen)
                f->Chmod2(FileSys::Perm(rq.perms->Text()), e);
            else if (rq.reopen && level >= 42)
                f->Chmod2(FPERM_READWRITE, e);
        }
    }
    delete progress;

    if (level >= 19)
        client->SetVar("fileSize", sent);
    if (level >= 17) {
        StrBuf digest;
        md5.Final(digest);
        client->SetVar("digest", digest);
        if (modTime)
            client->SetVar("time", modTime);
    }
    if (chunking)
        client->SetVar("chunking", "");
    client->Confirm(e->Test() || !complete ? rq.decline : rq.confirm);
    if (e->Test())
        client->OutputError(e);
}
