// A 200 MiB workspace file sent whole, as "client-SendFile" asks: from a Client over loopback TCP
// to an Rpc server thread that only discards the blocks. The anchor copies the same file to a
// plain socket in blocks of the same size, read by a thread that discards them. The server
// speaks level 50, so the client also computes the file's MD5 as it sends: the figure,
// SendFileWholeDigested, has an anchor that also digests each block, the least any sender at that
// level does (in line, where the client digests on a second thread beside the send);
// SendFileWhole, against the copy alone, is information. ChunkedSend sends a 20 MiB
// file with 1% changed to a server holding the old one's chunk map (the map, then only the chunks
// it lacks) against sending that file whole; sent_over_file is the chunk bytes over the file size.
#include "benchinput.h"
#include "client/client.h"
#include "client/clientusernull.h"
#include "loopbackserver.h"
#include "net/netendpoint.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "support/chunkmap.h"
#include "support/error.h"
#include "support/md5.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long FileSize = 200LL * 1024 * 1024;

std::string MakeFile()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvbench-XXXXXX";
    if (!mkdtemp(dir.data()))
        return "";
    std::string path = dir + "/big";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    std::vector<char> block(1 << 20);
    unsigned x = 1;
    for (auto &c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    for (long long done = 0; fd >= 0 && done < FileSize; done += block.size())
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            break;
    if (fd >= 0)
        close(fd);
    return path;
}

std::string filePath;
long long received = 0;
int declined = 0;

// The protocol, then a submit's "client-SendFile" variables for the one file (not yet invoked).
void AskForTheFile(Rpc *rpc)
{
    rpc->SetVar("server2", "50");
    rpc->Invoke("protocol");
    rpc->SetVar("path", StrRef(filePath.c_str()));
    rpc->SetVar("handle", "submit");
    rpc->SetVar("type", "1");
    rpc->SetVar("open", "dm-Open");
    rpc->SetVar("write", "dm-Write");
    rpc->SetVar("confirm", "dm-Done");
    rpc->SetVar("decline", "dm-Failed");
}

void ServeSubmit(Rpc *rpc, Error *)
{
    received = 0;
    AskForTheFile(rpc);
    rpc->Invoke("client-SendFile");
}

void Opened(Rpc *, Error *) {}

void Block(Rpc *rpc, Error *)
{
    if (StrPtr *data = rpc->GetVar("data"))
        received += data->Length();
}

void Done(Rpc *rpc, Error *)
{
    rpc->Invoke("release");
}

void Failed(Rpc *rpc, Error *)
{
    ++declined;
    rpc->Invoke("release");
}

const RpcDispatch serverTable[] = {{"user-submit", ServeSubmit}, {"dm-Open", Opened},
                                   {"dm-Write", Block},          {"dm-Done", Done},
                                   {"dm-Failed", Failed},        {nullptr, nullptr}};

void SendWholeZv(benchmark::State &state)
{
    filePath = MakeFile();
    Error e;
    LoopbackServer server(serverTable);
    if (!server.Listening() || filePath.empty()) {
        state.SkipWithError("cannot listen");
        return;
    }
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    client.SetCharset("none");
    client.SetClientPath(std::filesystem::path(filePath).parent_path().c_str());
    client.Init(&e);
    ClientUserNULL ui(nullptr);
    declined = 0;
    for (auto _ : state)
        client.Run("submit", &ui);
    client.Final(&e);
    server.Join();
    if (e.Test() || declined || client.GetErrors() || received != FileSize)
        state.SkipWithError("the send failed");
    std::filesystem::remove_all(std::filesystem::path(filePath).parent_path());
    state.SetBytesProcessed(state.iterations() * FileSize);
}
BENCHMARK(SendWholeZv)->Name("SendFileWhole/zv")->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain copy to a socket, each block digested too when digest is set; the copy alone is the
// information row's anchor.
void CopyToSocket(benchmark::State &state, bool digest)
{
    if (!digest)
        state.SetLabel("information");
    std::string path = MakeFile();
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(lfd, 1);
    addr.sin_port = htons(static_cast<uint16_t>(LocalPort(lfd)));
    std::thread sink([lfd] {
        int fd = accept(lfd, nullptr, nullptr);
        std::vector<char> buf(1 << 16);
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    std::vector<char> block(FileSys::BufferSize());
    for (auto _ : state) {
        int in = open(path.c_str(), O_RDONLY);
        ssize_t n;
        MD5 md5;
        while ((n = read(in, block.data(), block.size())) > 0) {
            if (digest)
                md5.Update(block.data(), static_cast<unsigned long long>(n));
            if (write(fd, block.data(), static_cast<size_t>(n)) != n)
                break;
        }
        StrBuf sum;
        md5.Final(sum);
        benchmark::DoNotOptimize(sum.Length());
        close(in);
    }
    close(fd);
    sink.join();
    close(lfd);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    state.SetBytesProcessed(state.iterations() * FileSize);
}
BENCHMARK_CAPTURE(CopyToSocket, plain, false)
    ->Name("SendFileWhole/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SendWholeZv)
    ->Name("SendFileWholeDigested/zv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CopyToSocket, digested, true)
    ->Name("SendFileWholeDigested/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The chunked send: the server offers its map of the old revision, takes the client's map and
// counts the chunk bytes.
constexpr size_t ChunkedSize = 20 << 20;
std::string serverMap;
long long chunkBytes = 0;
bool offerChunks = true;

void ServeChunked(Rpc *rpc, Error *)
{
    AskForTheFile(rpc);
    if (offerChunks) {
        rpc->SetVar("chunkWrite", "dm-Chunk");
        rpc->SetVar("chunkMapWrite", "dm-Map");
        rpc->SetVar("chunkMap", StrRef(serverMap.data(), static_cast<int>(serverMap.size())));
        for (const char *name :
             {"depotFile", "depotRev", "depotChange", "lbrChange", "chunkToken", "index"})
            rpc->SetVar(name, "1");
    }
    rpc->Invoke("client-SendFile");
}

void Chunk(Rpc *rpc, Error *)
{
    if (StrPtr *data = rpc->GetVar("data"))
        chunkBytes += data->Length();
}

const RpcDispatch chunkedTable[] = {
    {"user-submit", ServeChunked}, {"dm-Open", Opened}, {"dm-Write", Block},   {"dm-Map", Opened},
    {"dm-Chunk", Chunk},           {"dm-Done", Done},   {"dm-Failed", Failed}, {nullptr, nullptr}};

// offer: the server offers chunking; else the same file goes whole.
void ChunkedSend(benchmark::State &state, bool offer)
{
    std::string old = RandomBytes(ChunkedSize, 2);
    std::string next = old;
    std::string patch = RandomBytes(ChunkedSize / 300, 3);
    for (size_t k = 0; k < 3; ++k)
        next.replace((5 << 20) + k * 100000, patch.size(), patch);
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvbench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("no directory");
        return;
    }
    Error e;
    std::string oldPath = dir + "/old";
    filePath = dir + "/big";
    for (auto [path, content] : {std::pair{&oldPath, &old}, std::pair{&filePath, &next}}) {
        int fd = open(path->c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 ||
            write(fd, content->data(), content->size()) != static_cast<ssize_t>(content->size()))
            state.SkipWithError("cannot write the files");
        if (fd >= 0)
            close(fd);
    }
    ChunkMap map;
    map.Create(StrRef(oldPath.c_str()), &e);
    serverMap.assign(map.GetBuf()->Text(), static_cast<size_t>(map.GetBuf()->Length()));
    offerChunks = offer;
    chunkBytes = 0;
    received = 0;
    declined = 0;
    LoopbackServer server(chunkedTable);
    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    client.SetCharset("none");
    client.SetClientPath(dir.c_str());
    client.Init(&e);
    ClientUserNULL ui(nullptr);
    for (auto _ : state)
        client.Run("submit", &ui);
    client.Final(&e);
    server.Join();
    std::filesystem::remove_all(dir);
    long long expected = offer ? 0 : static_cast<long long>(state.iterations() * ChunkedSize);
    if (e.Test() || declined || client.GetErrors() || received != expected ||
        (offer && !chunkBytes))
        state.SkipWithError("the send failed");
    if (offer)
        state.counters["sent_over_file"] = static_cast<double>(chunkBytes) /
                                           (static_cast<double>(state.iterations()) * ChunkedSize);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ChunkedSize));
}
BENCHMARK_CAPTURE(ChunkedSend, chunked, true)
    ->Name("ChunkedSend/zv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ChunkedSend, whole, false)
    ->Name("ChunkedSend/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
