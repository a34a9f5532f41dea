// Delta transfer, the receiving side: the server's chunk map is kept until the file's chunk
// messages come; chunks the workspace file holds are copied from it, the missing ones arrive,
// each checked against its hash before it is placed. Leans on ChunkMap, ClientTempFiles,
// ClientFile and DeltaTransferStats.
#include "client/clientchunkmap.h"

#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientsvc.h"
#include "client/clienttempfiles.h"
#include "client/clientvarhandle.h"
#include "client/clientwritefile.h"
#include "client/strinttree.h"
#include "msgs/msgclientlocal.h"
#include "support/blake3.h"
#include "support/chunkmap.h"
#include "support/chunkvarray.h"
#include "support/chunkvtree.h"
#include "support/deltatransferstats.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/strops.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"
#include "sys/filesys.h"
#include "sys/timer.h"

ChunkMap *clientReceiveChunkMap(Client *client, Error *e)
{
    StrPtr *handleName = client->GetVar("chunkMapHandle");
    StrPtr *bytes = client->GetVar("chunkMap");
    if (!handleName && !bytes)
        bytes = client->GetVar("chunkMap", e);
    if (e->Test())
        return nullptr;
    ClientVarHandle *pieces = nullptr;
    if (handleName && !bytes) {
        pieces = client->GetHandlers()->Get<ClientVarHandle>(handleName, e);
        if (!pieces)
            return nullptr;
        if (pieces->Failed()) {
            pieces->SetFailed(e);
            delete pieces;
            return nullptr;
        }
    }
    auto map = std::make_unique<ChunkMap>();
    map->CopyBuf(bytes ? *bytes : pieces->Value(), e);
    delete pieces;
    if (e->Test())
        return nullptr;
    return map.release();
}

DeltaTransferStats *cdcStatsHandle(Client *client, Error *e)
{
    StrRef name("cdcStats");
    if (auto *held = client->GetHandlers()->Get<DeltaTransferStats>(&name, e, false))
        return held;
    if (e->Test())
        return nullptr;
    auto *stats =
        new DeltaTransferStats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    client->GetHandlers()->Install(&name, stats, e);
    if (e->Test()) {
        delete stats;
        return nullptr;
    }
    return stats;
}

namespace {

// The replies of "client-ChunkMap", each to the function the server named.
struct ChunkMapReply
{
    Client *client;
    const StrPtr *confirm;
    const StrPtr *index;

    void Send(const char *status)
    {
        client->SetVar("status", status);
        client->SetVar("index", *index);
        client->Confirm(confirm);
    }

    // The missing hashes, as many a message as the file buffer holds; the last also carries
    // the MD5 of all of them.
    void Hashes(ChunkVArray &missing)
    {
        int total = missing.Count();
        int per = FileSys::BufferSize() / 64;
        if (per < 1)
            per = 1;
        MD5 all;
        int sent = 0;
        do {
            int count = total - sent < per ? total - sent : per;
            StrBuf data;
            for (int i = 0; i < count; ++i) {
                auto *c = static_cast<ChunkMap::Chunk *>(missing.Get(sent + i));
                data.Append(&c->hash);
            }
            all.Update(data);
            sent += count;
            client->SetVar("data", data);
            client->SetVar("total", static_cast<long long>(total));
            client->SetVar("count", static_cast<long long>(count));
            if (sent == total) {
                StrBuf digest;
                all.Final(digest);
                client->SetVar("digest", digest);
            }
            Send("exists");
        } while (sent < total);
    }
};

bool EmptyHash(const unsigned char *h)
{
    for (int i = 0; i < ChunkMap::HashSize; ++i)
        if (h[i])
            return false;
    return true;
}

// The workspace file's map is kept beside the server's, so the rebuild need not chunk the file a
// second time; a name no path can have keeps it apart.
std::string WorkspaceMapName(const StrPtr &path)
{
    return std::string("\n") + path.Text();
}

void KeepWorkspaceMap(ClientTempFiles *temps, const StrPtr &path, ChunkMap &local)
{
    Error ignored; // without it, the rebuild makes the map again
    if (FileSys *kept = temps->Put(WorkspaceMapName(path).c_str(), &ignored))
        local.Write(*kept->Path(), &ignored);
}

// The library's own rules for a map from the server, before anything is written by it: no chunk
// longer than the chunker cuts, only the last one shorter than its least, the lengths adding up
// to the size the open announced (-1: none; then to the map's own total).
bool ValidMap(ChunkMap &map, long long announced, Error *e)
{
    long long expected = announced >= 0 ? announced : map.GetFileSize();
    map.ResetIterator();
    return map.Validate(expected, e);
}

// Why the transfer cannot go on, from the error that stopped it.
void ReasonOf(const Error *e, StrBuf &reason)
{
    if (e->Test())
        e->Fmt(reason, EF_NEWLINE);
    else
        reason.Set("Client error");
}

} // namespace

void clientChunkMap(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *path = client->GetFileNameView()->GetVar("path", e);
    StrPtr *index = client->GetVar("index", e);
    // Every outcome is a reply; without a function to reply to the server would wait forever.
    StrPtr *confirm = client->GetVar("confirm", e);
    if (e->Test())
        return;
    if (zvdebug.Level(DT_DLTXFER) == 5)
        zvdebug.printf("clientChunkMap: %s\n", path->Text());

    DeltaTransferStats *stats = nullptr;
    if (client->GetDeltaStatsFlag() && !(stats = cdcStatsHandle(client, e)))
        return;
    Timer timer;
    timer.Start();

    std::unique_ptr<ChunkMap> server(clientReceiveChunkMap(client, e));
    if (!server) {
        if (stats)
            stats->computeTime += timer.Time();
        return;
    }

    ChunkMapReply reply{client, confirm, index};
    StrBuf reason;
    int guard = 0;
    bool threshold = false;
    std::unique_ptr<ChunkVArray> missing;
    bool same = false;
    if (!zvtunable.Value(ZVT_NET_DELTA_TRANSFER_MINSIZE) ||
        !zvtunable.Value(ZVT_NET_DELTA_TRANSFER_THRESHOLD)) {
        reason.Set("Delta Transfer disabled");
    } else if (!ClientSvc::ChunkMapForPath(client, path, reason, e, &guard)) {
        if (e->Test()) {
            client->OutputError(e);
            reason.Set("Client error");
        }
    } else {
        ClientTempFiles *temps = ClientTempFiles::GetHandle(client, e, true);
        if (!temps) {
            ReasonOf(e, reason);
        } else if (EmptyHash(server->GetVerifyHash())) {
            reason.Set("Empty chunk map veryfy hash");
        } else if (!ValidMap(*server, -1, e)) {
            ReasonOf(e, reason);
        } else {
            FileSys *temp = temps->Put(path->Text(), e);
            if (temp)
                server->Write(*temp->Path(), e);
            ChunkMap local;
            if (!e->Test())
                local.Create(*path, e, guard);
            if (!e->Test()) {
                KeepWorkspaceMap(temps, *path, local);
                missing.reset(server->Diff(local, e));
            }
            if (e->Test() || !temp || !missing) {
                ReasonOf(e, reason);
                ClientSvc::ReportRefusedRead(client, e);
            } else if (!missing->Count()) {
                // The same chunks in another order, or fewer of them, still need a rebuild.
                same = !std::memcmp(server->GetVerifyHash(), local.GetVerifyHash(),
                                    ChunkMap::HashSize);
            } else if (!server->BelowThreshold(missing->Count(), &reason, true)) {
                threshold = true;
            }
        }
    }

    if (!reason.Length()) {
        if (same)
            reply.Send("same");
        else
            reply.Hashes(*missing);
        if (stats) {
            stats->chunkMaps += 1;
            stats->chunkMapBytes += server->GetBuf()->Length();
            stats->accumulated = true;
            stats->computeTime += timer.Time();
        }
        return;
    }

    if (stats) {
        client->SetVar("deltaTransferFallback", threshold ? "threshold" : "error");
        client->SetVar("deltaTransferFallbackTime", static_cast<long long>(timer.Time()));
    }
    reply.Send(reason.Text());
    // The server now sends the whole file; what stopped the delta is no failure of the command.
    e->Clear();
}

namespace {

// Fills the new file from the server's map kept for the path: the chunks the workspace file
// holds are copied from it; the other chunks' offsets are noted for the messages to come.
// False when no map is kept.
bool Rebuild(Client *client, ClientFile *cf, const StrPtr &path, DeltaTransferStats *stats,
             Error *e)
{
    ClientTempFiles *temps = ClientTempFiles::GetHandle(client, e, false);
    std::unique_ptr<FileSys> kept(temps ? temps->GetRemove(path.Text()) : nullptr);
    if (!kept)
        return false;
    ChunkMap server;
    server.Read(*kept->Path(), e);
    kept.reset();
    if (e->Test() || !ValidMap(server, cf->fileSize, e))
        return true;
    if (stats) {
        stats->files += 1;
        stats->bytes += server.GetFileSize();
        stats->accumulated = true;
    }
    cf->chunked = 1;
    cf->file->SetDigest(nullptr);
    if (!cf->chunkOffsets)
        cf->chunkOffsets = new StrIntsTree;

    // The map made when the server's arrived, while the file still has the size it described.
    ChunkMap local;
    bool known = false;
    if (std::unique_ptr<FileSys> keptLocal{temps->GetRemove(WorkspaceMapName(path).c_str())}) {
        Error unreadable;
        local.Read(*keptLocal->Path(), &unreadable);
        struct stat st;
        known = !unreadable.Test() && !stat(cf->indirectFile->Path()->Text(), &st) &&
                st.st_size == local.GetFileSize();
    }
    if (!known)
        local.Create(*cf->indirectFile->Path(), e, cf->indirectFile->guard);
    if (e->Test())
        return true;
    std::unique_ptr<FileSys> source = FileSys::CreateUPtr(FTYPE_BINARY);
    source->Set(*cf->indirectFile->Path());
    source->guard = cf->indirectFile->guard;
    source->Open(FOM_READ, e);
    if (e->Test())
        return true;
    std::unique_ptr<ChunkVTree> held(local.AsVTree(e));
    ChunkMap::Chunk c;
    server.ResetIterator();
    // Chunks that follow each other in both files go as one copy.
    long long runFrom = 0, runTo = 0;
    unsigned long runLength = 0;
    while (!e->Test() && held && server.GetNextChunk(c)) {
        auto *have = static_cast<ChunkMap::Chunk *>(held->Get(&c));
        // Another length under the same hash is a place no copy fills.
        if (have && have->size != c.size)
            have = nullptr;
        if (have && runLength && have->offset == runFrom + static_cast<long long>(runLength) &&
            c.offset == runTo + static_cast<long long>(runLength)) {
            runLength += have->size;
            continue;
        }
        source->CopyRange(runFrom, runLength, cf->file, runTo, e);
        runLength = 0;
        if (have) {
            runFrom = have->offset;
            runTo = c.offset;
            runLength = have->size;
        } else if (StrIntsNode *node = cf->chunkOffsets->Put(c.hash.Text(), e)) {
            if (node->offsets.empty())
                node->size = c.size;
            if (node->size == c.size)
                node->Append(c.offset);
            cf->chunkBytesDue += c.size;
        }
    }
    source->CopyRange(runFrom, runLength, cf->file, runTo, e);
    // A file that shrank keeps no bytes past the new end.
    if (!e->Test())
        cf->file->Truncate(server.GetFileSize(), e);
    Error closing;
    source->Close(&closing);
    return true;
}

// The workspace file's whole content into the new file, when no map says otherwise.
void CopyWhole(ClientFile *cf, DeltaTransferStats *stats, Error *e)
{
    std::unique_ptr<FileSys> source = FileSys::CreateUPtr(FTYPE_BINARY);
    source->Set(*cf->indirectFile->Path());
    source->guard = cf->indirectFile->guard;
    source->Open(FOM_READ, e);
    if (e->Test())
        return;
    int block = FileSys::BufferSize();
    std::unique_ptr<char[]> buf(new char[block]);
    long long copied = 0;
    int n;
    while ((n = source->Read(buf.get(), block, e)) > 0 && !e->Test()) {
        cf->file->Write(buf.get(), n, e);
        copied += n;
    }
    Error closing;
    source->Close(&closing);
    if (stats) {
        stats->files += 1;
        stats->bytes += copied;
        stats->accumulated = true;
    }
}

// Writes one received chunk at every offset it belongs at, once its content matches its hash
// and its length the map's; a chunk already placed is not written again.
void PlaceChunk(ClientFile *cf, const StrPtr &hash, const StrPtr &data, Error *e)
{
    unsigned char digest[ChunkMap::HashSize];
    BLAKE3::Digest(data.Text(), data.Length(), digest);
    StrBuf hex;
    StrOps::OtoX(digest, ChunkMap::HashSize, hex);
    if (hex != hash) {
        e->Set(MsgClientLocal::chunkCorrupted) << hash << *cf->indirectFile->Path();
        return;
    }
    StrIntsNode *node = cf->chunkOffsets->Get(hash.Text());
    if (!node || static_cast<unsigned>(data.Length()) != node->size)
        return;
    for (long long offset : node->offsets) {
        cf->file->Seek(offset, e);
        if (!e->Test())
            cf->file->Write(data.Text(), data.Length(), e);
        if (e->Test())
            return;
    }
    cf->chunkBytesDue -= static_cast<long long>(node->size) * node->offsets.size();
    node->offsets.clear();
}

} // namespace

void clientWriteFileChunks(Client *client, Error *e)
{
    StrPtr *handle = client->GetVar("handle", e);
    StrPtr *path = client->GetFileNameView()->GetVar("path", e);
    ClientFile *cf = nullptr;
    if (!e->Test())
        cf = client->GetHandlers()->Get<ClientFile>(handle, e);
    if (e->Test() || !cf || cf->IsError()) {
        if (cf)
            cf->SetError();
        if (e->Test())
            client->OutputError(e);
        return;
    }

    // The path must pass the same checks as the file it names.
    std::unique_ptr<FileSys> checked(ClientSvc::FileFromPath(client, "path", "type", e));
    if (!checked) {
        cf->SetError();
        if (e->Test())
            client->OutputError(e);
        return;
    }
    checked.reset();

    DeltaTransferStats *stats = nullptr;
    if (client->GetDeltaStatsFlag() && !(stats = cdcStatsHandle(client, e))) {
        cf->SetError();
        client->OutputError(e);
        return;
    }
    Timer timer;
    timer.Start();

    StrPtr *hash = client->GetVar("hash");
    StrPtr *data = client->GetVar("data");
    if (hash && data) {
        if (stats) {
            stats->chunks += 1;
            stats->chunkBytes += data->Length();
            stats->accumulated = true;
        }
        client->CountRecvBytes(data->Length());
        if (!clientNullSync()) {
            bool placed = cf->indirectFile != nullptr;
            if (placed && !cf->chunkOffsets)
                placed = Rebuild(client, cf, *path, stats, e);
            if (!placed && !e->Test())
                e->Set(MsgClientLocal::chunkUnplaced) << *path;
            if (!e->Test())
                PlaceChunk(cf, *hash, *data, e);
        }
    } else if (cf->indirectFile && !clientNullSync()) {
        if (!cf->chunkOffsets && !Rebuild(client, cf, *path, stats, e) && !e->Test())
            CopyWhole(cf, stats, e);
    }

    if (e->Test()) {
        cf->SetError();
        client->OutputError(e);
    }
    if (stats)
        stats->computeTime += timer.Time();
}

void clientCheckChunksArrived(ClientFile *cf, Error *e)
{
    if (cf->chunked && cf->chunkBytesDue)
        e->Set(MsgClientLocal::chunkMissing) << *cf->indirectFile->Path() << cf->chunkBytesDue;
}
