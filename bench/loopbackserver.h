// LoopbackServer: an in-process RPC server for the benchmarks that listens on a free loopback port
// and dispatches each of a given number of connections on a thread of its own. Leans on
// RpcService and Rpc.
#pragma once

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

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
    explicit LoopbackServer(const RpcDispatch *table, int connections = 1)
    {
        Error e;
        listening.Dispatcher(table);
        listening.SetEndpoint("127.0.0.1:0", &e);
        listening.Listen(&e);
        if (e.Test())
            return;
        address = "127.0.0.1:" + std::to_string(LocalPort(listening.GetEndpoint()->GetFd()));
        // Accepted in turn, dispatched at once: several connections may be served together.
        server = std::thread([this, connections] {
            std::vector<std::thread> served;
            for (int i = 0; i < connections; ++i) {
                auto side = std::make_shared<Rpc>(&listening);
                Error ae;
                side->Connect(&ae);
                if (ae.Test())
                    break;
                served.emplace_back([side] { side->Dispatch(); });
            }
            for (auto &t : served)
                t.join();
        });
    }
    ~LoopbackServer() { Join(); }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    bool Listening() const { return !address.empty(); }
    // "127.0.0.1:port", empty when listening failed.
    const std::string &Address() const { return address; }
    // Waits for the served connections to end.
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
