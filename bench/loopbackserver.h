// LoopbackServer: an in-process RPC server for the benchmarks that listens on a free loopback port
// and dispatches one connection on its own thread. Leans on RpcService and Rpc.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "net/netendpoint.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "support/error.h"

// The port a bound socket listens on.
inline int LocalPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    return ntohs(addr.sin_port);
}

class LoopbackServer
{
public:
    explicit LoopbackServer(const RpcDispatch *table)
    {
        Error e;
        listening.Dispatcher(table);
        listening.SetEndpoint("127.0.0.1:0", &e);
        listening.Listen(&e);
        if (e.Test())
            return;
        address = "127.0.0.1:" + std::to_string(LocalPort(listening.GetEndpoint()->GetFd()));
        server = std::thread([this] {
            Error ae;
            Rpc side(&listening);
            side.Connect(&ae);
            side.Dispatch();
        });
    }
    ~LoopbackServer() { Join(); }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    bool Listening() const { return !address.empty(); }
    // "127.0.0.1:port", empty when listening failed.
    const std::string &Address() const { return address; }
    // Waits for the served connection to end.
    void Join()
    {
        if (server.joinable())
            server.join();
    }

private:
    RpcService listening;
    std::string address;
    std::thread server;
};
