// A reconcile scan as a server drives it: an edit check per known file (with its time, size and
// MD5, so unchanged files cost a stat) and one add scan of the whole workspace, from an Rpc
// server thread over loopback TCP whose messages sit in memory. The tree holds 100,000 files
// in 1,000 folders; 1% of them are edited and 1% are new. The anchor is "git status
// --porcelain" on the same tree after "git add -A && git commit" of its first state, with git's
// index warm. The zv figure's counters split its time: stat_ms (listing and stat of every
// file), digest_ms (MD5 of the edited and new files) and the rest, the wire and the handlers.
#include "client/client.h"
#include "client/clientusernull.h"
#include "loopbackserver.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "support/error.h"
#include "support/strarray.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/time.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Folders = 1000;
constexpr int PerFolder = 100;
constexpr int Files = Folders * PerFolder;
constexpr int Changed = Files / 100; // edited, and as many added

std::string Content(int i, const char *kind)
{
    std::string s;
    for (int line = 0; line < 4; ++line)
        s += std::string(kind) + " file " + std::to_string(i) + " line " + std::to_string(line) +
             " of some text that a workspace might hold\n";
    return s;
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// What the server knows of each file, as the messages' variables.
struct Known
{
    std::string path, digest, size, time;
};

// One tree for every figure and repetition: made on first use, removed at exit.
struct Tree
{
    std::string root, ws;
    std::vector<Known> known;
    std::vector<std::string> touched; // edited and new files: the ones the scan digests
    bool ok = false;

    Tree()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvbench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        root = pattern;
        ws = root + "/ws";
        std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_TEXT));
        for (int d = 0; d < Folders; ++d) {
            char dir[32];
            std::snprintf(dir, sizeof dir, "/d%03d", d);
            fs::create_directories(ws + dir);
            for (int n = 0; n < PerFolder; ++n) {
                char name[32];
                std::snprintf(name, sizeof name, "/f%03d.txt", n);
                std::string path = ws + dir + name;
                int i = d * PerFolder + n;
                WriteFile(path, Content(i, "known"));
                f->Set(StrRef(path.c_str()));
                StrBuf md5;
                Error e;
                long long size = f->Digest(&md5, &e);
                f->Set(StrRef(path.c_str()));
                known.push_back(
                    {path, md5.Text(), std::to_string(size), std::to_string(f->StatModTime())});
            }
        }
        // The repository lies beside the tree, so that both sides scan the same files.
        std::string git = "cd " + ws + " && export GIT_DIR=../git GIT_WORK_TREE=." +
                          " && git init -q && git add -A && git -c user.name=bench"
                          " -c user.email=bench@localhost commit -qm tree";
        if (std::system(git.c_str()) != 0)
            return;
        // Edited: other content and an older time; added: one new file in each of 1,000 folders.
        for (int k = 0; k < Changed; ++k) {
            const Known &e = known[static_cast<size_t>(k) * (Files / Changed)];
            WriteFile(e.path, Content(k, "edited"));
            long long t = std::stoll(e.time) - 1000;
            struct timeval tv[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
            utimes(e.path.c_str(), tv);
            touched.push_back(e.path);
            char name[48];
            std::snprintf(name, sizeof name, "/d%03d/new%03d.txt", k % Folders, k);
            WriteFile(ws + name, Content(k, "new"));
            touched.push_back(ws + name);
        }
        std::string warm =
            "cd " + ws + " && GIT_DIR=../git GIT_WORK_TREE=. git status --porcelain > /dev/null";
        ok = std::system(warm.c_str()) == 0;
    }
    ~Tree()
    {
        if (!root.empty())
            fs::remove_all(root);
    }
};

Tree &TheTree()
{
    static Tree tree;
    return tree;
}

// The server's side, replayed from memory.
struct Replay
{
    int edits = 0, same = 0, exists = 0, added = 0;
    bool done = false;
} replay;

void ServeReconcile(Rpc *rpc, Error *)
{
    Tree &t = TheTree();
    replay = Replay{};
    // As a server does before its first message: its protocol level, which spares the client
    // its environment on every reply.
    rpc->SetVar("server2", "50");
    rpc->Invoke("protocol");
    const std::string count = std::to_string(t.known.size());
    for (const Known &k : t.known) {
        rpc->SetVar("path", StrRef(k.path.c_str()));
        rpc->SetVar("type", "0");
        rpc->SetVar("digest", StrRef(k.digest.c_str()));
        rpc->SetVar("fileSize", StrRef(k.size.c_str()));
        rpc->SetVar("time", StrRef(k.time.c_str()));
        rpc->SetVar("count", StrRef(count.c_str()));
        rpc->SetVar("confirm", "dm-ReconcileEdit");
        rpc->InvokeDuplex("client-ReconcileEdit");
    }
    std::string view = t.ws + "/...";
    rpc->SetVar("dir", StrRef(t.ws.c_str()));
    rpc->SetVar("confirm", "dm-ReconcileAdd");
    rpc->SetVar("traverse", "1");
    rpc->SetVar("sendFileSize", "1");
    rpc->SetVar("sendDigest", "1");
    rpc->SetVar("sendType", "1");
    rpc->SetVar("mapTable0", StrRef(view.c_str()));
    rpc->Invoke("client-ReconcileAdd");
}

void EditReply(Rpc *rpc, Error *)
{
    ++replay.edits;
    StrPtr *status = rpc->GetVar("status");
    if (status && *status == "same")
        ++replay.same;
    else if (status && *status == "exists")
        ++replay.exists;
}

void AddReply(Rpc *rpc, Error *)
{
    int n = 0;
    while (rpc->GetVar("file", n))
        ++n;
    replay.added += n;
    if (n < 999) {
        rpc->Invoke("client-ReconcileFlush");
        rpc->Invoke("release");
        replay.done = true;
    }
}

const RpcDispatch serverTable[] = {{"user-reconcile", ServeReconcile},
                                   {"dm-ReconcileEdit", EditReply},
                                   {"dm-ReconcileAdd", AddReply},
                                   {nullptr, nullptr}};

double Millis(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// The file-system part alone: every folder listed, every entry stat'ed once.
double StatPass(const Tree &t)
{
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->statCache = 1;
    f->Set(StrRef(t.ws.c_str()));
    Error e;
    std::unique_ptr<StrArray> dirs(f->ScanDir(&e));
    for (int d = 0; dirs && d < dirs->Count(); ++d) {
        std::string dir = t.ws + "/" + dirs->Get(d)->Text();
        f->Set(StrRef(dir.c_str()));
        f->Stat();
        std::unique_ptr<StrArray> names(f->ScanDir(&e));
        for (int i = 0; names && i < names->Count(); ++i) {
            std::string path = dir + "/" + names->Get(i)->Text();
            f->Set(StrRef(path.c_str()));
            f->Stat();
        }
    }
    return Millis(start);
}

double DigestPass(const Tree &t)
{
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_TEXT));
    for (const std::string &path : t.touched) {
        f->Set(StrRef(path.c_str()));
        StrBuf md5;
        Error e;
        f->Digest(&md5, &e);
    }
    return Millis(start);
}

void ReconcileZv(benchmark::State &state)
{
    Tree &t = TheTree();
    if (!t.ok) {
        state.SkipWithError("tree not made");
        return;
    }
    Error e;
    LoopbackServer server(serverTable);
    if (!server.Listening()) {
        state.SkipWithError("no server");
        return;
    }
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    client.SetCharset("none");
    client.Init(&e);
    ClientUserNULL ui(nullptr);
    bool right = true;
    for (auto _ : state) {
        client.Run("reconcile", &ui);
        right = right && replay.done && replay.edits == Files && replay.exists == Changed &&
                replay.same == Files - Changed && replay.added == Changed;
    }
    client.Final(&e);
    server.Join();
    if (!right || client.GetErrors()) {
        std::string why = "reconcile gave a wrong answer: " + std::to_string(replay.same) +
                          " same, " + std::to_string(replay.exists) + " edited, " +
                          std::to_string(replay.added) + " added";
        state.SkipWithError(why.c_str());
    }
    state.counters["stat_ms"] = StatPass(t);
    state.counters["digest_ms"] = DigestPass(t);
    state.SetItemsProcessed(state.iterations() * (Files + Changed));
}
BENCHMARK(ReconcileZv)
    ->Name("Reconcile/zv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void ReconcileAnchor(benchmark::State &state)
{
    Tree &t = TheTree();
    if (!t.ok) {
        state.SkipWithError("tree not made");
        return;
    }
    std::string cmd =
        "cd " + t.ws + " && GIT_DIR=../git GIT_WORK_TREE=. git status --porcelain > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("git status failed");
    state.SetItemsProcessed(state.iterations() * (Files + Changed));
}
BENCHMARK(ReconcileAnchor)
    ->Name("Reconcile/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
