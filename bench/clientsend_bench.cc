// A 200 MiB workspace file sent whole, as "client-SendFile" asks: from a Client over loopback TCP
// to an Rpc server thread that only discards the blocks. The anchor copies the same file to a
// plain socket in blocks of the same size, read by a thread that discards them. The server
// speaks level 50, so the client also computes the file's MD5 as it sends.
#include "client/client.h"
#include "client/clientusernull.h"
#include "loopbackserver.h"
#include "net/netendpoint.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "support/error.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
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

void ServeSubmit(Rpc *rpc, Error *)
{
    received = 0;
    rpc->SetVar("server2", "50");
    rpc->Invoke("protocol");
    rpc->SetVar("path", StrRef(filePath.c_str()));
    rpc->SetVar("handle", "submit");
    rpc->SetVar("type", "1");
    rpc->SetVar("open", "dm-Open");
    rpc->SetVar("write", "dm-Write");
    rpc->SetVar("confirm", "dm-Done");
    rpc->SetVar("decline", "dm-Failed");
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

void SendWholeAnchor(benchmark::State &state)
{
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
        while ((n = read(in, block.data(), block.size())) > 0)
            if (write(fd, block.data(), static_cast<size_t>(n)) != n)
                break;
        close(in);
    }
    close(fd);
    sink.join();
    close(lfd);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    state.SetBytesProcessed(state.iterations() * FileSize);
}
BENCHMARK(SendWholeAnchor)
    ->Name("SendFileWhole/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
