// 64 KiB "data" messages from an Rpc client to a listening Rpc over loopback TCP, against a plain
// socket copy of the same bytes. Each iteration is a batch of 64 messages closed by one flush
// round trip (the anchor: one acknowledging byte), so both sides measure delivered bytes.
#include "loopbackserver.h"
#include "net/netendpoint.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "support/error.h"
#include "support/zvtunable.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Batch = 64;
constexpr int DataSize = 64 * 1024;
const std::string payload(DataSize, 'd');

long long received;

void BenchData(Rpc *rpc, Error *)
{
    if (StrPtr *data = rpc->GetVar("data"))
        received += data->Length();
}

const RpcDispatch benchTable[] = {{"bench-Data", BenchData}, {nullptr, nullptr}};

// The anchor's sockets are set up as the TCP transport sets up its own: buffer sizes left to the
// kernel under net.autotune (else net.tcpsize), and Nagle's delay off, so that the figure
// measures the RPC layer and not a difference in socket options.
void SizeBuffers(int fd)
{
    if (!zvtunable.Value(ZVT_NET_AUTOTUNE)) {
        int size = zvtunable.Value(ZVT_NET_TCPSIZE);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

void RpcDataZv(benchmark::State &state)
{
    received = 0;
    LoopbackServer server(benchTable);
    if (!server.Listening()) {
        state.SkipWithError("cannot listen");
        return;
    }

    Error e;
    RpcService connecting;
    connecting.SetEndpoint(server.Address().c_str(), &e);
    Rpc client(&connecting);
    client.Connect(&e);
    StrRef data(payload.data(), DataSize);
    for (auto _ : state) {
        for (int i = 1; i < Batch; ++i) {
            client.SetVar("data", data);
            client.Invoke("bench-Data");
        }
        client.SetVar("data", data);
        client.InvokeDuplex("bench-Data"); // returns once the flush came back
    }
    client.Release();
    client.FlushTransport();
    server.Join();
    client.Disconnect();
    if (client.GetSendError()->Test() || client.GetRecvError()->Test())
        state.SkipWithError("connection failed");
    state.SetBytesProcessed(state.iterations() * Batch * DataSize);
    state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(RpcDataZv)->Name("RpcData/zv")->UseRealTime();

// The same bytes per message (a header, the variables and "func") through a plain socket.
void RpcDataAnchor(benchmark::State &state)
{
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    SizeBuffers(lfd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(lfd, 1);
    addr.sin_port = htons(static_cast<uint16_t>(LocalPort(lfd)));

    const size_t messageSize = 5 + (5 + 5 + DataSize) + (5 + 5 + 10);
    std::string message(messageSize, 'm');
    std::thread server([lfd, messageSize] {
        int fd = accept(lfd, nullptr, nullptr);
        std::string buf(1 << 20, '\0');
        size_t want = messageSize * Batch, got = 0;
        for (;;) {
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
            while (got >= want) {
                got -= want;
                char ack = 'a';
                if (write(fd, &ack, 1) != 1)
                    break;
            }
        }
        close(fd);
    });

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    SizeBuffers(fd);
    connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    for (auto _ : state) {
        for (int i = 0; i < Batch; ++i) {
            for (size_t off = 0; off < messageSize;) {
                ssize_t n = write(fd, message.data() + off, messageSize - off);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
        }
        char ack;
        if (read(fd, &ack, 1) != 1)
            break;
    }
    close(fd);
    server.join();
    close(lfd);
    state.SetBytesProcessed(state.iterations() * Batch * DataSize);
    state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(RpcDataAnchor)->Name("RpcData/anchor")->UseRealTime();

} // namespace

BENCHMARK_MAIN();
