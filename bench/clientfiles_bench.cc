// Workspace deletions as a server asks for them: 10,000 "client-DeleteFile" and "client-Ack"
// pairs, each answered before the next is sent, from an Rpc server thread over loopback TCP to a
// Client. The anchor removes as many files with plain unlink calls and one raw socket round trip
// per file. Files are made while the clock is stopped.
#include "client/client.h"
#include "client/clientusernull.h"
#include "loopbackserver.h"
#include "net/netendpoint.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "support/error.h"
#include "sys/enviro.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Files = 10000;

// mkdtemp fills in the X's within pattern itself, so pattern then holds the finished path. An
// empty result means failure, which DeleteFilesZv checks before it runs.
std::string MakeDir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvbench-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return "";
    return pattern;
}

std::string FileName(const std::string &dir, int i)
{
    return dir + "/f" + std::to_string(i);
}

// Each iteration deletes the files, so they are made anew every time, under the FileName names
// that both benchmarks go on to delete.
void MakeFiles(const std::string &dir)
{
    for (int i = 0; i < Files; ++i) {
        int fd = open(FileName(dir, i).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!write(fd, "x\n", 2);
            close(fd);
        }
    }
}

// The server side: one deletion and its acknowledgement at a time, the next once answered.
std::string serverDir;
// The dispatch handlers are plain functions given only the Rpc and an Error, so progress is kept
// in globals: sent is the index of the next file, declined counts refusals over the whole run.
int sent = 0;
int declined = 0;

// Drives the command one file at a time: the handler of each answer calls this again, and once
// sent has reached 10,000 "release" goes out in place of another deletion.
void SendNext(Rpc *rpc)
{
    if (sent == Files) {
        rpc->Invoke("release");
        return;
    }
    std::string path = FileName(serverDir, sent++);
    rpc->SetVar("path", StrRef(path.c_str()));
    rpc->SetVar("handle", "delete");
    rpc->Invoke("client-DeleteFile");
    rpc->SetVar("handle", "delete");
    // These name the serverTable rows for the two possible answers; both lead back to SendNext, so
    // the exchange goes on either way.
    rpc->SetVar("confirm", "dm-Deleted");
    rpc->SetVar("decline", "dm-Declined");
    rpc->Invoke("client-Ack");
}

void ServeDelete(Rpc *rpc, Error *)
{
    sent = 0;
    SendNext(rpc);
}

void Deleted(Rpc *rpc, Error *)
{
    SendNext(rpc);
}

// A refused deletion does not stop the command, but the count makes DeleteFilesZv reject the
// figure.
void Declined(Rpc *rpc, Error *)
{
    ++declined;
    SendNext(rpc);
}

const RpcDispatch serverTable[] = {{"user-delete", ServeDelete},
                                   {"dm-Deleted", Deleted},
                                   {"dm-Declined", Declined},
                                   {nullptr, nullptr}};

void DeleteFilesZv(benchmark::State &state)
{
    serverDir = MakeDir();
    Error e;
    LoopbackServer server(serverTable);
    if (!server.Listening() || serverDir.empty()) {
        state.SkipWithError("cannot listen");
        return;
    }

    Enviro env;
    Client client(&env);
    client.SetPort(server.Address().c_str());
    client.SetCharset("none");
    // Set up once, before the timing; each iteration is then one command on the same client.
    client.Init(&e);
    ClientUserNULL ui(nullptr);
    declined = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MakeFiles(serverDir);
        state.ResumeTiming();
        client.Run("delete", &ui);
    }
    client.Final(&e);
    // The server's handlers write declined, so it is read only after the join.
    server.Join();
    if (e.Test() || declined || client.GetErrors())
        state.SkipWithError("deletions failed");
    std::filesystem::remove_all(serverDir);
    state.SetItemsProcessed(state.iterations() * Files);
}
// The server side does part of the work, so wall-clock time is used rather than the main thread's
// CPU time.
BENCHMARK(DeleteFilesZv)->Name("DeleteFiles/zv")->Unit(benchmark::kMillisecond)->UseRealTime();

void DeleteFilesAnchor(benchmark::State &state)
{
    std::string dir = MakeDir();
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one; LocalPort then supplies it for the
    // connect below.
    bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(lfd, 1);
    addr.sin_port = htons(static_cast<uint16_t>(LocalPort(lfd)));
    std::thread server([lfd] {
        int fd = accept(lfd, nullptr, nullptr);
        int noDelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        char c;
        while (read(fd, &c, 1) == 1)
            if (write(fd, &c, 1) != 1)
                break;
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    for (auto _ : state) {
        state.PauseTiming();
        MakeFiles(dir);
        state.ResumeTiming();
        for (int i = 0; i < Files; ++i) {
            char c = 'd';
            // The file is removed only after its byte has come back, so round trips never overlap,
            // as in SendNext.
            if (write(fd, &c, 1) != 1 || read(fd, &c, 1) != 1)
                break;
            unlink(FileName(dir, i).c_str());
        }
    }
    // Closing this end makes the echo thread's read return 0 and ends its loop; joining first
    // would wait forever.
    close(fd);
    server.join();
    close(lfd);
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * Files);
}
BENCHMARK(DeleteFilesAnchor)
    ->Name("DeleteFiles/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
