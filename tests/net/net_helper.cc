// Shared pieces of the network tests (see net_helper.h).
#include "net_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/wait.h>

#include "net/netendpoint.h"
#include "support/error.h"
#include "support/zvtunable.h"

namespace nettest {

TunableScope::TunableScope(const char *n, int value) : name(n)
{
    // The setting goes in as one "name=value" string; the name is kept because the destructor
    // needs it alone.
    zvtunable.Set((name + "=" + std::to_string(value)).c_str());
}

TunableScope::~TunableScope()
{
    // The value held before is not saved, so when scopes for one name are nested, the inner one's
    // end also removes the outer one's setting.
    zvtunable.Unset(name.c_str());
}

bool HaveIPv6Loopback()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0)
        return false;
    bool found = false;
    for (ifaddrs *i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6 &&
            IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr))
            found = true;
    freeifaddrs(list);
    return found;
}

TcpPair MakeTcpPair(bool v6)
{
    TcpPair pair;
    Error e;
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    std::unique_ptr<NetEndPoint> listener(
        NetEndPoint::Create(v6 ? "tcp6:[::1]:0" : "tcp4:127.0.0.1:0", &e));
    listener->Listen(&e);
    StrBuf msg;
    if (e.Test()) {
        e.Fmt(msg);
        pair.why = msg.Text();
        return pair;
    }
    StrBuf addr(*listener->GetListenAddress(2));
    // The last colon is the one before the port; an IPv6 address has colons of its own.
    int port = std::atoi(std::strrchr(addr.Text(), ':') + 1);
    std::string target = (v6 ? "tcp6:[::1]:" : "tcp4:127.0.0.1:") + std::to_string(port);
    std::unique_ptr<NetEndPoint> connector(NetEndPoint::Create(target.c_str(), &e));
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // for a listening socket.
    pair.client.reset(connector->Connect(&e));
    // Without a connection Accept could wait forever, so it is skipped.
    if (pair.client)
        pair.server.reset(listener->Accept(nullptr, &e));
    if (e.Test() || !pair.server) {
        e.Fmt(msg);
        pair.why = msg.Text();
        // Both ends are dropped together, so a caller need only test client.
        pair.client.reset();
        pair.server.reset();
    }
    return pair;
}

int ScriptTransport::Receive(char *b, int n, Error *)
{
    // The smallest of room, chunk and remaining script wins; at the script's end that is 0, read
    // as end of stream. inputPos must not pass the input's size, or the subtraction wraps.
    size_t take = std::min({static_cast<size_t>(n), chunk, input.size() - inputPos});
    std::memcpy(b, input.data() + inputPos, take);
    inputPos += take;
    return static_cast<int>(take);
}

int ScriptTransport::SendOrReceive(NetIoPtrs &io, Error *se, Error *re)
{
    ++calls;
    bool moved = false;
    if (io.sendPtr != io.sendEnd && !se->Test()) {
        // Noted before sendPtr moves, so a test can tell the caller's memory from a buffer.
        writeSources.push_back(io.sendPtr);
        written.append(io.sendPtr, io.sendEnd - io.sendPtr);
        io.sendPtr = io.sendEnd;
        moved = true;
    }
    // Only reads are limited by chunk; a write is taken whole. With nothing to write and the
    // script used up, the result is 0.
    if (io.recvPtr != io.recvEnd && !re->Test() && inputPos < input.size()) {
        int n = Receive(io.recvPtr, static_cast<int>(io.recvEnd - io.recvPtr), re);
        io.recvPtr += n;
        moved = true;
    }
    return moved;
}

int RunPython(const std::string &script)
{
    // The shell gets the script in single quotes, so the script itself must use double quotes
    // only.
    std::string cmd = "/usr/bin/python3 -c '" + script + "'";
    int status = std::system(cmd.c_str());
    // A run ended by a signal has no exit status and gives -1, distinct from any status a script
    // can return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &data)
{
    // The temporary stream closes at the end of the statement, so the data is on file before a
    // Python run opens it.
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace nettest
