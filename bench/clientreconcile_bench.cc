// A reconcile scan as a server drives it: an edit check per known file (with its time, size and
// MD5, so unchanged files cost a stat) and one add scan of the whole workspace, replayed over
// loopback TCP from messages encoded before the timing. The tree holds 100,000 files
// in 1,000 folders; 1% of them are edited and 1% are new. The anchor is "git status
// --porcelain" on the same tree after "git add -A && git commit" of its first state, with git's
// index warm. The zv figure's counters give two parts of the work, each timed alone on one
// thread: stat_ms (listing and stat of every file; the edit checks' stats run on a worker thread
// beside the handler) and digest_ms (MD5 of the edited and new files); the rest of the time is the
// wire and the handlers. ahead_over_checks and waited_over_checks: the edit checks whose stat a
// worker thread had made, and those that waited for it. The figure "ReconcileFloor" has the
// protocol's floor for its anchor: the same replay answered by the same client and connection with
// bare confirms (each edit check "same" with no stat and no digest, the add scan with no files),
// what any client pays for the messages alone.
#include "client/client.h"
#include "client/clientusernull.h"
#include "client/reconcilehandle.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcsendbuffer.h"
#include "rpc/rpcservice.h"
#include "rpc/rpctransport.h"
#include "support/error.h"
#include "support/strarray.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>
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
        // Quietly: another run's clean-up of the temporary folder may have got there first.
        std::error_code ignored;
        if (!root.empty())
            fs::remove_all(root, ignored);
    }
};

Tree &TheTree()
{
    static Tree tree;
    return tree;
}

// The server's side, replayed from memory: each command's messages are encoded once, before the
// timing, and written as a server sends them, a "flush1" after every rpc.lowmark bytes, waiting
// for the "flush2" replies while more than its high mark is unacknowledged. The high mark is the
// one a server sets from its socket's receive buffering. The replies are read in bulk and their
// variables walked in place: a command's answer is counted, not handled.
constexpr int LowMark = 700;
constexpr int FlushBytes = 60; // each flush1 counts as this many bytes

// One message in wire form, header and all.
std::string Message(std::initializer_list<std::pair<const char *, std::string>> vars)
{
    RpcSendBuffer body;
    for (auto &[name, value] : vars)
        body.SetVar(StrRef(name), StrRef(value.data(), static_cast<int>(value.size())));
    StrRef framed = body.Framed(RpcTransport::MakeHeader);
    return std::string(framed.Text(), static_cast<size_t>(framed.Length()));
}

// The bytes to write up to a flush, and how many flushes must be acknowledged, counting from
// the command's first, before the next piece may go.
struct Piece
{
    std::string bytes;
    int acked = 0;
};

std::vector<Piece> EditPieces(const Tree &t, int himark)
{
    std::vector<Piece> pieces(1);
    pieces[0].bytes = Message({{"server2", "50"}, {"func", "protocol"}});
    std::vector<long long> seqs; // each flush's fseq
    long long fsend = 0, frecv = 0;
    int acked = 0;
    const std::string count = std::to_string(t.known.size());
    for (const Known &k : t.known) {
        std::string m = Message({{"path", k.path},
                                 {"type", "0"},
                                 {"digest", k.digest},
                                 {"fileSize", k.size},
                                 {"time", k.time},
                                 {"count", count},
                                 {"confirm", "dm-ReconcileEdit"},
                                 {"func", "client-ReconcileEdit"}});
        pieces.back().bytes += m;
        fsend += static_cast<long long>(m.size());
        frecv += static_cast<long long>(m.size());
        if (fsend <= LowMark)
            continue;
        frecv += FlushBytes;
        fsend += FlushBytes;
        pieces.back().bytes += Message({{"himark", std::to_string(himark)},
                                        {"fseq", std::to_string(fsend)},
                                        {"func", "flush1"}});
        seqs.push_back(fsend);
        fsend = 0;
        while (frecv > himark)
            frecv -= seqs[static_cast<size_t>(acked++)];
        pieces.push_back({std::string(), acked});
    }
    std::string view = t.ws + "/...";
    pieces.back().bytes += Message({{"dir", t.ws},
                                    {"confirm", "dm-ReconcileAdd"},
                                    {"traverse", "1"},
                                    {"sendFileSize", "1"},
                                    {"sendDigest", "1"},
                                    {"sendType", "1"},
                                    {"mapTable0", view},
                                    {"func", "client-ReconcileAdd"}});
    return pieces;
}

class ReplayServer
{
public:
    // What the replies of the last whole command said.
    std::atomic<int> edits{0}, same{0}, exists{0}, added{0}, done{0};

    explicit ReplayServer(const Tree &t) : tree(t)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        reader = std::thread([this] { Read(); });
    }
    ~ReplayServer()
    {
        Join();
        if (listener >= 0)
            close(listener);
    }
    ReplayServer(const ReplayServer &) = delete;
    ReplayServer &operator=(const ReplayServer &) = delete;

    const std::string &Address() const { return address; }
    void Join()
    {
        if (reader.joinable())
            reader.join();
        if (writer.joinable())
            writer.join();
    }

private:
    void Read()
    {
        fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        int rcvbuf = 0;
        socklen_t len = sizeof rcvbuf;
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
        pieces = EditPieces(tree, std::max(rcvbuf - LowMark, 2000));
        finale = Message({{"func", "client-ReconcileFlush"}}) + Message({{"func", "release"}});
        writer = std::thread([this] { Write(); });
        std::string in;
        size_t at = 0;
        char chunk[1 << 16];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
            in.append(chunk, static_cast<size_t>(n));
            while (in.size() - at >= 5) {
                const auto *h = reinterpret_cast<const unsigned char *>(in.data() + at);
                size_t body = h[1] | h[2] << 8 | h[3] << 16 | static_cast<size_t>(h[4]) << 24;
                if (in.size() - at - 5 < body)
                    break;
                Reply(in.data() + at + 5, body);
                at += 5 + body;
            }
            in.erase(0, at);
            at = 0;
        }
        Signal(closed);
        writer.join();
        close(fd);
    }

    // The variables of one reply, walked in place.
    void Reply(const char *p, size_t n)
    {
        std::string_view func, status;
        int files = 0;
        for (size_t i = 0; i < n;) {
            std::string_view name(p + i);
            const auto *l = reinterpret_cast<const unsigned char *>(p + i + name.size() + 1);
            size_t length = l[0] | l[1] << 8 | l[2] << 16 | static_cast<size_t>(l[3]) << 24;
            std::string_view value(p + i + name.size() + 5, length);
            i += name.size() + 6 + length;
            if (name == "func")
                func = value;
            else if (name == "status")
                status = value;
            else if (name.size() > 4 && name.substr(0, 4) == "file" && std::isdigit(name[4]))
                ++files;
        }
        if (func == "flush2") {
            Signal(acks);
        } else if (func == "dm-ReconcileEdit") {
            ++count.edits;
            count.same += status == "same";
            count.exists += status == "exists";
        } else if (func == "dm-ReconcileAdd") {
            count.added += files;
            if (files < 999) {
                edits = count.edits;
                same = count.same;
                exists = count.exists;
                added = count.added;
                ++done;
                Signal(finished);
            }
        } else if (func == "user-reconcile") {
            count = Count{};
            Signal(commands);
        }
    }

    void Signal(int &counter)
    {
        std::lock_guard<std::mutex> hold(lock);
        ++counter;
        changed.notify_all();
    }
    // Waits until the counter reaches the value; false once the client has gone.
    bool Await(const int &counter, int value)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return counter >= value || closed; });
        return counter >= value;
    }
    int Now(const int &counter)
    {
        std::lock_guard<std::mutex> hold(lock);
        return counter;
    }
    bool Write(const std::string &bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    void Write()
    {
        for (int command = 1; Await(commands, command); ++command) {
            int base = Now(acks);
            for (const Piece &piece : pieces)
                if (!Await(acks, base + piece.acked) || !Write(piece.bytes))
                    return;
            if (!Await(finished, command) || !Write(finale))
                return;
        }
    }

    struct Count
    {
        int edits = 0, same = 0, exists = 0, added = 0;
    } count;

    const Tree &tree;
    int listener = -1, fd = -1;
    std::string address;
    std::vector<Piece> pieces;
    std::string finale;
    std::mutex lock;
    std::condition_variable changed;
    int commands = 0, acks = 0, finished = 0, closed = 0;
    std::thread reader, writer;
};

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

// The floor's answers: a bare confirm with the fields the real answers carry.
void BareEdit(Rpc *rpc, Error *e)
{
    StrPtr *confirmVar = rpc->GetVar("confirm", e);
    if (!confirmVar)
        return;
    StrBuf confirm(*confirmVar);
    StrPtr *type = rpc->GetVar("type");
    rpc->SetVar("type", type ? StrRef(type->Text(), type->Length()) : StrRef("text"));
    rpc->SetVar("status", "same");
    static_cast<Client *>(rpc)->Confirm(&confirm);
}

void BareAdd(Rpc *rpc, Error *e)
{
    if (StrPtr *confirmVar = rpc->GetVar("confirm", e)) {
        StrBuf confirm(*confirmVar);
        static_cast<Client *>(rpc)->Confirm(&confirm);
    }
}

const RpcDispatch bareTable[] = {
    {"client-ReconcileEdit", BareEdit}, {"client-ReconcileAdd", BareAdd}, {nullptr, nullptr}};

// A client whose reconcile rows are the bare ones, searched before its own table.
class BareClient : public Client
{
public:
    explicit BareClient(Enviro *env) : Client(env) { service->Dispatcher(bareTable); }
};

// floor: the bare client, whose every edit check answers "same" and whose add scan adds nothing.
void Reconcile(benchmark::State &state, bool floor)
{
    Tree &t = TheTree();
    if (!t.ok) {
        state.SkipWithError("tree not made");
        return;
    }
    Error e;
    ReplayServer server(t);
    if (server.Address().empty()) {
        state.SkipWithError("no server");
        return;
    }
    Enviro env;
    std::unique_ptr<Client> client =
        floor ? std::make_unique<BareClient>(&env) : std::make_unique<Client>(&env);
    client->SetPort(server.Address().c_str());
    client->SetCharset("none");
    client->Init(&e);
    ClientUserNULL ui(nullptr);
    const int edited = floor ? 0 : Changed;
    bool right = true;
    for (auto _ : state) {
        int before = server.done;
        client->Run("reconcile", &ui);
        right = right && server.done == before + 1 && server.edits == Files &&
                server.exists == edited && server.same == Files - edited && server.added == edited;
    }
    client->Final(&e);
    server.Join();
    if (!right || client->GetErrors()) {
        std::string why = "reconcile gave a wrong answer: " + std::to_string(server.same) +
                          " same, " + std::to_string(server.exists) + " edited, " +
                          std::to_string(server.added) + " added";
        state.SkipWithError(why.c_str());
    }
    if (!floor) {
        state.counters["stat_ms"] = StatPass(t);
        state.counters["digest_ms"] = DigestPass(t);
        // How many edit checks found their stat made ahead on a worker thread, and how many
        // waited for it.
        ReconcileStatAheadCounts sa = reconcileLastStatAhead();
        state.counters["ahead_over_checks"] = static_cast<double>(sa.ahead) / Files;
        state.counters["waited_over_checks"] = static_cast<double>(sa.waited) / Files;
    }
    state.SetItemsProcessed(state.iterations() * (Files + Changed));
}

void ReconcileZv(benchmark::State &state)
{
    Reconcile(state, false);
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
BENCHMARK(ReconcileZv)
    ->Name("ReconcileFloor/zv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void ReconcileFloor(benchmark::State &state)
{
    Reconcile(state, true);
}
BENCHMARK(ReconcileFloor)
    ->Name("ReconcileFloor/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
