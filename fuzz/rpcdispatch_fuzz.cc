// Rpc::Dispatch on a peer's bytes: the first byte picks which dispatcher gets the rest of the
// stream. Without its top bit, a bare Rpc with a few handlers of its own dispatches as a client
// would until the stream ends or fails, each read of the socket handing over as much as the rest
// of the byte says, so the built-in compression and flush handlers and a nested dispatch all see
// what a server may send. With it, a whole Client runs one command against a server on a loopback
// socket that sends the stream: every client handler (files, merges, reconcile, matching, parallel
// transfer) takes whatever a server may send, with handles of every kind under any name. The
// transfer's runs are each asked for a transfer of their own. Leans on Rpc, RpcService and
// RpcTransport over an in-memory transport, and on Client and ClientUser over a socket.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "fuzzinput.h"
#include "msgs/msgrpc.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "rpc/rpcservice.h"
#include "rpc/rpctransport.h"
#include "stringtransport.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

namespace {

class StringRpc : public Rpc
{
public:
    using Rpc::Rpc;
    void Attach(NetTransport *t) { transport = new RpcTransport(t); }
};

// Reads every variable and argument of the message being handled.
void ReadAll(Rpc *rpc, Error *)
{
    StrRef var, value;
    for (int i = 0; rpc->GetVar(i, var, value); ++i) {
    }
    for (int i = 0; i < rpc->GetArgc(); ++i)
        (void)rpc->GetArgi(i);
}

void Nest(Rpc *rpc, Error *e)
{
    ReadAll(rpc, e);
    rpc->Dispatch();
}

void Fail(Rpc *, Error *e)
{
    e->Set(MsgRpc::Operat) << "client-Fail";
}

void Swallow(Rpc *, Error *) {}

const RpcDispatch table[] = {
    {"client-Nest", Nest},     {"client-Fail", Fail}, {"funcHandler", ReadAll},
    {"errorHandler", Swallow}, {nullptr, nullptr},
};

// Where the client may write: its client path and its temporary folder. The seeds name it.
const char *const folder = "/tmp/zvfuzz-dispatch";

// One message of the stream a transfer's runs are sent: "client-ReceiveFiles" for two more
// runs, then "release".
std::string Frame(const std::vector<std::pair<std::string, std::string>> &vars)
{
    std::string body;
    for (auto &[name, value] : vars) {
        body += name;
        body.push_back('\0');
        uint32_t n = static_cast<uint32_t>(value.size());
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        body += value;
        body.push_back('\0');
    }
    uint32_t len = static_cast<uint32_t>(body.size());
    std::string head(1, static_cast<char>((len ^ (len >> 8) ^ (len >> 16) ^ (len >> 24)) & 0xFF));
    for (int i = 0; i < 4; ++i)
        head.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
    return head + body;
}

const std::string runStream = Frame({{"token", "nested"},
                                     {"peer", "2"},
                                     {"confirm", "dm-Nested"},
                                     {"func", "client-ReceiveFiles"}}) +
                              Frame({{"func", "release"}});

// A server on a loopback socket: the first connection of a command gets the fuzzed stream, every
// later one (a transfer's run) the run stream; what the client sends is read and dropped.
class LoopbackServer
{
public:
    LoopbackServer()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), len) < 0 ||
            listen(listener, 64) < 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) < 0)
            std::abort();
        port = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        if (pipe2(wake, O_CLOEXEC) < 0)
            std::abort();
    }

    void Start(std::string stream)
    {
        first = std::move(stream);
        stop = false;
        acceptor = std::thread([this] { Accept(); });
    }

    void Stop()
    {
        stop = true;
        char b = 0;
        if (write(wake[1], &b, 1) != 1)
            std::abort();
        acceptor.join();
        if (read(wake[0], &b, 1) != 1)
            std::abort();
        for (auto &t : peers)
            t.join();
        peers.clear();
    }

    std::string port;

private:
    void Accept()
    {
        for (int n = 0; !stop;) {
            pollfd p[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(p, 2, -1) <= 0 || !(p[0].revents & POLLIN))
                continue;
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const std::string &out = n++ ? runStream : first;
            peers.emplace_back([fd, &out] { Serve(fd, out); });
        }
    }

    static void Serve(int fd, const std::string &out)
    {
        size_t at = 0;
        while (at < out.size()) {
            ssize_t n = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        char buf[4096];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
        close(fd);
    }

    int listener = -1;
    int wake[2] = {-1, -1};
    std::string first;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    std::vector<std::thread> peers;
};

// Answers nothing and runs nothing: no prompt waits, no editor or merge tool starts, no page
// opens. A link is written as a plain file, so nothing the server sends leads out of the folder.
class QuietUser : public ClientUser
{
public:
    void InputData(StrBuf *, Error *) override {}
    void HandleError(Error *) override {}
    void Message(Error *) override {}
    void OutputError(const char *) override {}
    void OutputInfo(char, const char *) override {}
    void OutputBinary(const char *, int) override {}
    void OutputText(const char *, int) override {}
    void OutputStat(StrDict *) override {}
    void Prompt(const StrPtr &, StrBuf &rsp, int, int, Error *) override { rsp.Clear(); }
    void ErrorPause(char *, Error *) override {}
    void HandleUrl(const StrPtr *) override {}
    void Edit(FileSys *, Error *) override {}
    void Diff(FileSys *, FileSys *, int, char *, Error *) override {}
    void Diff(FileSys *, FileSys *, FileSys *, int, char *, Error *) override {}
    void Merge(FileSys *, FileSys *, FileSys *, FileSys *, Error *) override {}
    void Help(const char *const *) override {}
    FileSys *File(FileSysType type) override
    {
        if ((type & FTYPE_MASK) == FTYPE_SYMLINK)
            type = static_cast<FileSysType>((type & ~FTYPE_MASK) | FTYPE_BINARY);
        return ClientUser::File(type);
    }
    using ClientUser::Help;
    using ClientUser::OutputBinary;
    using ClientUser::OutputError;
    using ClientUser::OutputInfo;
    using ClientUser::OutputText;
    using ClientUser::Prompt;
};

void RunClient(const std::string &stream)
{
    static LoopbackServer server;
    static bool ready = [] {
        mkdir(folder, 0700);
        setenv("HOME", folder, 1);
        setenv("TMP", folder, 1);
        setenv("TEMP", folder, 1);
        setenv("TMPDIR", folder, 1);
        unsetenv("ZVALTSYNC");
        return true;
    }();
    (void)ready;
    server.Start(stream);
    {
        Enviro env;
        env.Update("ZVCLIENTPATH", folder);
        Client client(&env);
        client.SetPort(server.port.c_str());
        client.SetCharset("none");
        client.SetClient("fuzz");
        client.SetUser("fuzz");
        client.SetCwd(folder);
        Error e;
        client.Init(&e);
        if (!e.Test()) {
            QuietUser user;
            client.Run("fuzz", &user);
        }
        client.Final(&e);
    }
    server.Stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t mode = in.Byte();
    if (mode & 0x80) {
        RunClient(in.Rest());
        return 0;
    }
    size_t slice = 1 + (mode & 0x7F) * 37;
    RpcService service;
    service.Dispatcher(table);
    StringRpc rpc(&service);
    rpc.Attach(new StringTransport(in.Rest(), slice));
    // A release ends one dispatch; the client then dispatches again, as it does per command.
    for (int round = 0; round < 4 && rpc.Active(); ++round)
        rpc.Dispatch();
    return 0;
}
