// Files sent into a workspace as a server sends them: open, 64 KiB writes, close and an
// acknowledgement per file, from an Rpc server thread over loopback TCP whose contents sit in
// memory. Sync writes 2,000 files of 64 KiB and 10 of 20 MiB into an empty workspace against
// "cp -r" of the same tree on the same disk; Delta updates a 20 MiB file with 1% of it changed
// from its chunk map, against receiving it whole; Delta1Gbit and Delta100Mbit do the same with
// the server behind a link paced at that rate (bench/pacedlink.h), where a delta saves what a
// local copy cannot; Peers moves the same 2,000 small and 10 large files as the server's request
// for four parallel connections against a request for one.
#include "benchinput.h"
#include "client/client.h"
#include "client/clientusernull.h"
#include "loopbackserver.h"
#include "net/netendpoint.h"
#include "pacedlink.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "support/chunkmap.h"
#include "support/error.h"
#include "sys/enviro.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string MakeDir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvbench-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return "";
    return pattern;
}

// What the server sends: each file's workspace path and content (shared), and for a delta its
// map and the chunks by hash.
struct Plan
{
    std::vector<std::pair<std::string, const std::string *>> files;
    std::string map;                           // non-empty: send by chunk map
    std::map<std::string, std::string> chunks; // hash to content
    int declined = 0;
    size_t next = 0;
    long long chunkBytes = 0;
};
Plan plan;

void Ack(Rpc *rpc)
{
    rpc->SetVar("handle", "sync");
    rpc->SetVar("confirm", "dm-Synced");
    rpc->SetVar("decline", "dm-Failed");
    rpc->Invoke("client-Ack");
}

void SendWhole(Rpc *rpc, const std::string &path, const std::string &content)
{
    rpc->SetVar("path", StrRef(path.c_str()));
    rpc->SetVar("handle", "sync");
    rpc->SetVar("type", "1");
    rpc->SetVar("perms", "rw");
    rpc->Invoke("client-OpenFile");
    for (size_t at = 0; at < content.size(); at += 65536) {
        size_t n = content.size() - at < 65536 ? content.size() - at : 65536;
        rpc->SetVar("handle", "sync");
        rpc->SetVar("data", StrRef(content.data() + at, static_cast<int>(n)));
        rpc->Invoke("client-WriteFile");
    }
    rpc->SetVar("handle", "sync");
    rpc->SetVar("commit", "");
    rpc->Invoke("client-CloseFile");
    Ack(rpc);
}

void SendNext(Rpc *rpc)
{
    if (plan.next == plan.files.size()) {
        rpc->Invoke("release");
        return;
    }
    auto &[path, content] = plan.files[plan.next++];
    if (plan.map.empty()) {
        SendWhole(rpc, path, *content);
        return;
    }
    rpc->SetVar("path", StrRef(path.c_str()));
    rpc->SetVar("index", "0");
    rpc->SetVar("confirm", "dm-ChunkMap");
    rpc->SetVar("chunkMap", StrRef(plan.map.data(), static_cast<int>(plan.map.size())));
    rpc->Invoke("client-ChunkMap");
}

void ServeSync(Rpc *rpc, Error *)
{
    plan.next = 0;
    SendNext(rpc);
}

// The client's missing hashes: the chunks follow, then the close and the acknowledgement.
std::string wanted;
void ChunkMapReply(Rpc *rpc, Error *)
{
    auto &[path, content] = plan.files[plan.next - 1];
    StrPtr *status = rpc->GetVar("status");
    StrPtr *data = rpc->GetVar("data");
    if (!status || *status != "exists") {
        SendWhole(rpc, path, *content);
        return;
    }
    if (data)
        wanted.append(data->Text(), data->Length());
    StrPtr *total = rpc->GetVar("total");
    if (!total || static_cast<long long>(wanted.size() / 64) < total->Atoi64())
        return;
    rpc->SetVar("path", StrRef(path.c_str()));
    rpc->SetVar("handle", "sync");
    rpc->SetVar("type", "1");
    rpc->SetVar("perms", "rw");
    rpc->Invoke("client-OpenFile");
    if (wanted.empty()) {
        rpc->SetVar("handle", "sync");
        rpc->SetVar("path", StrRef(path.c_str()));
        rpc->Invoke("client-WriteFileChunks");
    }
    for (size_t at = 0; at + 64 <= wanted.size(); at += 64) {
        std::string hash = wanted.substr(at, 64);
        const std::string &chunk = plan.chunks[hash];
        plan.chunkBytes += static_cast<long long>(chunk.size());
        rpc->SetVar("handle", "sync");
        rpc->SetVar("path", StrRef(path.c_str()));
        rpc->SetVar("hash", StrRef(hash.c_str()));
        rpc->SetVar("data", StrRef(chunk.data(), static_cast<int>(chunk.size())));
        rpc->Invoke("client-WriteFileChunks");
    }
    wanted.clear();
    rpc->SetVar("handle", "sync");
    rpc->SetVar("commit", "");
    rpc->Invoke("client-CloseFile");
    Ack(rpc);
}

void Synced(Rpc *rpc, Error *)
{
    SendNext(rpc);
}

void Failed(Rpc *rpc, Error *)
{
    ++plan.declined;
    SendNext(rpc);
}

const RpcDispatch serverTable[] = {{"user-sync", ServeSync},
                                   {"dm-ChunkMap", ChunkMapReply},
                                   {"dm-Synced", Synced},
                                   {"dm-Failed", Failed},
                                   {nullptr, nullptr}};

// Runs "sync" once per iteration against the in-process server, behind a link paced at
// bitsPerSecond when that is not 0; prepare runs with the clock stopped.
template <typename Prepare>
bool RunSync(benchmark::State &state, Prepare prepare, double bitsPerSecond = 0)
{
    Error e;
    LoopbackServer server(serverTable);
    if (!server.Listening())
        return false;
    std::optional<PacedLink> link;
    if (bitsPerSecond > 0 && link.emplace(server.Address(), bitsPerSecond).Address().empty())
        return false;
    Enviro env;
    Client client(&env);
    client.SetPort((link ? link->Address() : server.Address()).c_str());
    client.SetCharset("none");
    client.Init(&e);
    ClientUserNULL ui(nullptr);
    plan.declined = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        client.Run("sync", &ui);
    }
    client.Final(&e);
    server.Join();
    return !e.Test() && !plan.declined && !client.GetErrors();
}

constexpr int SmallFiles = 2000;
constexpr size_t SmallSize = 64 << 10;
constexpr int LargeFiles = 10;
constexpr size_t LargeSize = 20 << 20;
constexpr long long TreeBytes =
    static_cast<long long>(SmallFiles) * SmallSize + static_cast<long long>(LargeFiles) * LargeSize;

const std::string &Small()
{
    static const std::string s = RandomBytes(SmallSize, 1);
    return s;
}

const std::string &Large()
{
    static const std::string s = RandomBytes(LargeSize, 2);
    return s;
}

std::vector<std::string> TreeNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < SmallFiles; ++i)
        names.push_back("d" + std::to_string(i / 100) + "/s" + std::to_string(i));
    for (int i = 0; i < LargeFiles; ++i)
        names.push_back("big/l" + std::to_string(i));
    return names;
}

void SyncZv(benchmark::State &state)
{
    std::string root = MakeDir();
    std::string ws = root + "/ws";
    plan = Plan{};
    for (auto &name : TreeNames())
        plan.files.emplace_back(ws + "/" + name, name[0] == 'b' ? &Large() : &Small());
    bool ok = RunSync(state, [&] { fs::remove_all(ws); });
    fs::remove_all(root);
    if (!ok)
        state.SkipWithError("sync failed");
    state.SetBytesProcessed(state.iterations() * TreeBytes);
    state.SetItemsProcessed(state.iterations() * (SmallFiles + LargeFiles));
}
BENCHMARK(SyncZv)->Name("Sync/zv")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void SyncAnchor(benchmark::State &state)
{
    std::string root = MakeDir();
    for (auto &name : TreeNames()) {
        fs::path p(root + "/tree/" + name);
        fs::create_directories(p.parent_path());
        const std::string &content = name[0] == 'b' ? Large() : Small();
        std::ofstream(p, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::string cmd = "cp -r " + root + "/tree " + root + "/copy";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root + "/copy");
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("cp failed");
    }
    fs::remove_all(root);
    state.SetBytesProcessed(state.iterations() * TreeBytes);
    state.SetItemsProcessed(state.iterations() * (SmallFiles + LargeFiles));
}
BENCHMARK(SyncAnchor)
    ->Name("Sync/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// Parallel transfer: "sync" asks for `peers` connections; each "transmit" run takes every
// peers-th file of the plan, counted from the order in which the runs arrived.
std::atomic<int> peersJoined{0};
int peersAsked = 1;
thread_local std::vector<size_t> share;
thread_local size_t shareNext = 0;

void AskPeers(Rpc *rpc, Error *)
{
    peersJoined = 0;
    rpc->SetVar("token", "bench");
    rpc->SetVar("peer", peersAsked);
    rpc->SetVar("fileCount", static_cast<int>(plan.files.size()));
    rpc->SetVar("confirm", "dm-TransferFailed");
    rpc->Invoke("client-ReceiveFiles");
    rpc->Invoke("release");
}

void TransmitNext(Rpc *rpc)
{
    if (shareNext == share.size()) {
        rpc->Invoke("release");
        return;
    }
    auto &[path, content] = plan.files[share[shareNext++]];
    SendWhole(rpc, path, *content);
}

void ServeTransmit(Rpc *rpc, Error *)
{
    share.clear();
    shareNext = 0;
    for (size_t i = static_cast<size_t>(peersJoined++); i < plan.files.size(); i += peersAsked)
        share.push_back(i);
    TransmitNext(rpc);
}

void TransmitSynced(Rpc *rpc, Error *)
{
    TransmitNext(rpc);
}

std::atomic<int> peerFailures{0};
void TransmitFailed(Rpc *rpc, Error *)
{
    ++peerFailures;
    TransmitNext(rpc);
}

void TransferFailed(Rpc *, Error *)
{
    ++peerFailures;
}

const RpcDispatch peersTable[] = {{"user-sync", AskPeers},
                                  {"user-transmit", ServeTransmit},
                                  {"dm-Synced", TransmitSynced},
                                  {"dm-Failed", TransmitFailed},
                                  {"dm-TransferFailed", TransferFailed},
                                  {nullptr, nullptr}};

constexpr int PeerIterations = 2;

void SyncPeers(benchmark::State &state, int peers)
{
    std::string root = MakeDir();
    std::string ws = root + "/ws";
    plan = Plan{};
    for (auto &name : TreeNames())
        plan.files.emplace_back(ws + "/" + name, name[0] == 'b' ? &Large() : &Small());
    peersAsked = peers;
    peerFailures = 0;
    Error e;
    {
        LoopbackServer server(peersTable, 1 + PeerIterations * peers);
        Enviro env;
        // The runs copy this Enviro: with the charset settled they need no discover exchange.
        env.Update("ZVCHARSET", "none");
        Client client(&env);
        client.SetPort(server.Address().c_str());
        client.Init(&e);
        ClientUserNULL ui(nullptr);
        for (auto _ : state) {
            state.PauseTiming();
            fs::remove_all(ws);
            state.ResumeTiming();
            client.Run("sync", &ui);
        }
        client.Final(&e);
        server.Join();
        if (e.Test() || client.GetErrors() || peerFailures)
            state.SkipWithError("parallel sync failed");
    }
    fs::remove_all(root);
    state.SetBytesProcessed(state.iterations() * TreeBytes);
    state.SetItemsProcessed(state.iterations() * (SmallFiles + LargeFiles));
}

void PeersZv(benchmark::State &state)
{
    SyncPeers(state, 4);
}
BENCHMARK(PeersZv)
    ->Name("Peers/zv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(PeerIterations);

void PeersAnchor(benchmark::State &state)
{
    SyncPeers(state, 1);
}
BENCHMARK(PeersAnchor)
    ->Name("Peers/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(PeerIterations);

// The new revision: 1% of the bytes changed in three places close together.
const std::string &Changed()
{
    static const std::string s = [] {
        std::string next = Large();
        std::string patch = RandomBytes(LargeSize / 300, 3);
        for (size_t k = 0; k < 3; ++k)
            next.replace((5 << 20) + k * 100000, patch.size(), patch);
        return next;
    }();
    return s;
}

// The old revision in the workspace, then the new one: byMap, from its chunk map (our side);
// else whole (the anchor).
void Delta(benchmark::State &state, double bitsPerSecond, bool byMap)
{
    std::string root = MakeDir();
    std::string path = root + "/big";
    plan = Plan{};
    Error e;
    if (byMap) {
        std::string mapSource = root + "/new";
        std::ofstream(mapSource, std::ios::binary)
            .write(Changed().data(), static_cast<std::streamsize>(Changed().size()));
        ChunkMap map;
        map.Create(StrRef(mapSource.c_str()), &e);
        plan.map.assign(map.GetBuf()->Text(), map.GetBuf()->Length());
        ChunkMap::Chunk c;
        map.ResetIterator();
        while (map.GetNextChunk(c))
            plan.chunks[c.hash.Text()] = Changed().substr(static_cast<size_t>(c.offset), c.size);
    }
    plan.files.emplace_back(path, &Changed());
    bool ok = RunSync(
        state,
        [&] {
            std::ofstream(path, std::ios::binary)
                .write(Large().data(), static_cast<std::streamsize>(Large().size()));
        },
        bitsPerSecond);
    fs::remove_all(root);
    if (!ok || e.Test())
        state.SkipWithError(byMap ? "delta failed" : "whole transfer failed");
    if (byMap)
        state.counters["received_over_whole"] =
            static_cast<double>(plan.chunkBytes) /
            (static_cast<double>(state.iterations()) * LargeSize);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(LargeSize));
}

// Each figure's two rows run one after the other, at the same rate.
struct DeltaRow
{
    const char *zv, *anchor;
    double bitsPerSecond;
    int iterations;
};
const DeltaRow deltaRows[] = {{"Delta/zv", "Delta/anchor", 0, 5},
                              {"Delta1Gbit/zv", "Delta1Gbit/anchor", 1e9, 5},
                              {"Delta100Mbit/zv", "Delta100Mbit/anchor", 1e8, 3}};

const bool deltaRegistered = [] {
    for (const DeltaRow &row : deltaRows) {
        benchmark::RegisterBenchmark(row.zv, Delta, row.bitsPerSecond, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(row.iterations);
        benchmark::RegisterBenchmark(row.anchor, Delta, row.bitsPerSecond, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(row.iterations);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
