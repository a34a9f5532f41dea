// NetTcpTransport: combined non-blocking reads and writes with sliced waits, socket options
// (keep-alives, buffer sizes, Nagle, quick acknowledgements) and the orderly close.
#include "net/nettcptransport.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "msgs/msgrpc.h"
#include "net/keepalive.h"
#include "net/nettcpselector.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/zvdebug.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Traced(int level = 1)
{
    return zvdebug.Level(DT_NET) >= level;
}

int Readable(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) < 0 ? 0 : n;
}

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

} // namespace

// Takes ownership of fd. The socket is made non-blocking before any traffic, because SendOrReceive
// relies on send() and read() coming back at once. reload is set only after the first SetupSocket,
// so that a later run can be told from it.
NetTcpTransport::NetTcpTransport(int fd, int accepted)
    : t(fd), selector(new NetTcpSelector(fd)), isAccepted(accepted)
{
    SetSockBlocking(t, false);
    if (Traced()) {
        StrBuf mine(*GetAddress(2)), peer(*GetPeerAddress(2));
        zvdebug.printf("%s NetTcpTransport %s connected to %s\n", Dir(), mine.Text(), peer.Text());
    }
    SetupSocket();
    reload = 1;
}

NetTcpTransport::~NetTcpTransport()
{
    Close();
    delete selector;
}

void NetTcpTransport::SetupSocket()
{
    int autotune = zvtunable.Value(ZVT_NET_AUTOTUNE);
    if (Traced()) {
        zvdebug.printf("%s NetTcpTransport::SetupSocket(fd=%d, reload=%d)\n", Dir(), t, reload);
        zvdebug.printf("%s NetTcpTransport::SetupSocket(fd=%d, reload=%d, autotune=%d)\n", Dir(), t,
                       reload, autotune);
    }
    SetupKeepAlives(t);
    NetUtils::SetupSocketSizes(t, reload);
    int nagle = zvtunable.Value(ZVT_NET_NAGLE);
    if (Traced())
        zvdebug.printf("%s NetTcpTransport: reload=%d, nagle=%d\n", Dir(), reload, nagle);
    SetNagle(nagle);
    quickAck = zvtunable.Value(ZVT_NET_QUICKACK);
    if (Traced())
        zvdebug.printf("%s NetTcpTransport: reload=%d, quickAck=%d\n", Dir(), reload, quickAck);
    SetQuickAck(t, quickAck);
    MoreSetupSocket();
}

void NetTcpTransport::MoreSetupSocket()
{
    if (Traced())
        zvdebug.printf("%s NetTcpTransport::MoreSetupSocket(fd=%d, reload=%d)\n", Dir(), t, reload);
}

void NetTcpTransport::SetupKeepAlives(int fd)
{
    if (zvtunable.Value(ZVT_NET_KEEPALIVE_DISABLE)) {
        if (Traced())
            zvdebug.printf("%s NetTcpTransport: disabling TCP keepalives\n", Dir());
        const int off = 0;
        NetUtils::setsockopt("NetTcpTransport", fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off,
                             "SO_KEEPALIVE");
        return;
    }
    if (Traced())
        zvdebug.printf("%s NetTcpTransport: enabling TCP keepalives\n", Dir());
    const int on = 1;
    NetUtils::setsockopt("NetTcpTransport", fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on,
                         "SO_KEEPALIVE");

    struct Setting
    {
        int tunable;
        int option;
        const char *name;
        const char *what;
    };
    static const Setting settings[] = {
        {ZVT_NET_KEEPALIVE_COUNT, TCP_KEEPCNT, "TCP_KEEPCNT", "count"},
        {ZVT_NET_KEEPALIVE_IDLE, TCP_KEEPIDLE, "TCP_KEEPIDLE", "idle time"},
        {ZVT_NET_KEEPALIVE_INTERVAL, TCP_KEEPINTVL, "TCP_KEEPINTVL", "interval"}};
    for (const Setting &s : settings) {
        int value = zvtunable.Value(s.tunable);
        // A zero tunable leaves the system's own value in place.
        if (!value)
            continue;
        if (Traced())
            zvdebug.printf("%s NetTcpTransport: setting TCP keepalive %s to %d\n", Dir(), s.what,
                           value);
        NetUtils::setsockopt("NetTcpTransport", fd, IPPROTO_TCP, s.option, &value, sizeof value,
                             s.name);
    }
}

void NetTcpTransport::SetNagle(int enable)
{
    if (Traced())
        zvdebug.printf("%s NetTcpTransport::SetNagle(fd=%d, reload=%d, enable=%d)\n", Dir(), t,
                       reload, enable);
    NetUtils::SetNagle(t, enable);
}

void NetTcpTransport::SetQuickAck(int fd, bool enable)
{
    if (Traced(2))
        zvdebug.printf("%s NetTcpTransport::SetQuickAck(fd=%d, TCP_QUICKACK, enable=%d, "
                       "reload=%d)\n",
                       Dir(), fd, enable, reload);
    NetUtils::SetQuickAck(fd, enable);
}

void NetTcpTransport::SetQuickAck(int fd)
{
    SetQuickAck(fd, quickAck != 0);
}

void NetTcpTransport::SetQuickAck()
{
    SetQuickAck(t);
}

void NetTcpTransport::SetSockBlocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL, 0);
    const char *failed = nullptr;
    if (flags < 0) {
        failed = "F_GETFL";
    } else {
        // The other status flags are kept. A failure is only traced, and the descriptor then stays
        // in its old mode.
        flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
        if (fcntl(fd, F_SETFL, flags) < 0)
            failed = "F_SETFL";
    }
    if (failed) {
        int err = errno;
        StrBuf text;
        Error::StrError(text, err);
        zvdebug.printf("NetTcpTransport::SetSockBlocking: %s failed, error=\"%s\" (%d)\n", failed,
                       text.Text(), err);
    }
}

long long NetTcpTransport::GetMaxWait()
{
    // Converts seconds to milliseconds on first use and keeps the result: 30 gives 30000, and zero
    // or less gives 0, which means no limit. Later changes of the tunable do not reach this
    // transport.
    if (maxWait < 0)
        maxWait = std::max(0LL, static_cast<long long>(zvtunable.Value(ZVT_NET_MAXWAIT)) * 1000);
    return maxWait;
}

bool NetTcpTransport::IsRetryError(int errorNumber)
{
    return errorNumber == EINTR || errorNumber == EAGAIN || errorNumber == EWOULDBLOCK;
}

// Makes one step of progress rather than a whole transfer. It returns 1 once bytes have moved,
// with the pointers in io advanced by that amount, and 0 when there is nothing to do, the peer has
// finished or a failure stopped it. Write errors go to se; read, wait and break errors go to re.
// Send and Receive pass the same object for both.
int NetTcpTransport::SendOrReceive(NetIoPtrs &io, Error *se, Error *re)
{
    bool reAtStart = re->Test();
    // If re already holds an error, reading is tried only when bytes are waiting, so that what the
    // peer sent before the failure can still be collected without blocking.
    bool doRead = io.recvPtr != io.recvEnd && (!reAtStart || Readable(t) > 0);
    bool doWrite = io.sendPtr != io.sendEnd && !se->Test();

    long long max = GetMaxWait();
    if (t < 0 || (!doRead && !doWrite))
        return 0;
    Clock::time_point start = Clock::now();
    Clock::time_point lastAsked = start;
    int slice = max >= 1 && max <= 500 ? static_cast<int>(max) : 500;
    bool autotune = zvtunable.Value(ZVT_NET_AUTOTUNE) != 0;
    bool wrote = false;

    // 1 wrote, 0 would block, -1 failed.
    auto write = [&]() {
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of raising SIGPIPE. A short
        // write just advances sendPtr and leaves the rest for a later step.
        ssize_t n = ::send(t, io.sendPtr, io.sendEnd - io.sendPtr, MSG_NOSIGNAL);
        if (n > 0) {
            if (Traced(4))
                zvdebug.printf("%s NetTcpTransport send %d bytes\n", Dir(), static_cast<int>(n));
            lastRead = 0;
            io.sendPtr += n;
            wrote = true;
            return 1;
        }
        if (n < 0 && IsRetryError(errno))
            return 0;
        se->Net("write", "socket");
        se->Set(MsgRpc::TcpSend);
        return -1;
    };

    for (;;) {
        int wait;
        // An endless wait is used only when nothing has to be checked in between: there is no
        // limit, and either no read is wanted or there is no break object. Otherwise each wait is
        // bounded by the break object's interval or the slice.
        if ((!breakCallback && !max && doRead) || (!max && !doRead))
            wait = -1;
        else if (breakCallback && breakCallback->PollMs() > 0)
            wait = breakCallback->PollMs();
        else
            wait = slice;

        int readable = doRead, writable = doWrite;
        int r = selector->Select(readable, writable, wait);
        if (r < 0) {
            re->Sys("select", "socket");
            return 0;
        }
        // Tested only after an idle slice, so a limit of 30000 ms with slices of 500 fires at
        // about the 60th and may overrun by up to one slice. The message takes seconds: 30000 /
        // 1000 = 30.
        if (!r && max && ElapsedMs(start) >= max) {
            lastRead = 0;
            re->Set(MsgRpc::MaxWait) << (doRead ? "receive" : "send") << max / 1000;
            return 0;
        }
        // The break object is asked between slices: after a wait that timed out, and while
        // data keeps flowing at most once a poll interval.
        if (doRead && breakCallback) {
            int poll = breakCallback->PollMs() > 0 ? breakCallback->PollMs() : slice;
            if (!r || ElapsedMs(lastAsked) >= poll) {
                lastAsked = Clock::now();
                if (!breakCallback->IsAlive()) {
                    // Cleared so that Close does not go on to wait for the peer.
                    lastRead = 0;
                    re->Set(MsgRpc::Break);
                    return 0;
                }
            }
        }
        if (!readable && !writable)
            continue;

        // With autotune on and both directions ready, incoming data is taken first and the write
        // follows; otherwise the write goes first.
        bool readFirst = autotune && readable && writable;
        if (writable && !readFirst) {
            int w = write();
            if (w > 0 && !readable)
                return 1;
            if (w == 0 && !readable) {
                if (wrote)
                    return 1;
                continue;
            }
            // If the write failed but input is ready, control goes on to the read, so the last
            // data the peer sent is not lost.
            if (w < 0 && !readable)
                return 0;
        }
        if (readable) {
            ssize_t n = ::read(t, io.recvPtr, io.recvEnd - io.recvPtr);
            if (n > 0) {
                if (Traced(4))
                    zvdebug.printf("%s NetTcpTransport recv %d bytes\n", Dir(),
                                   static_cast<int>(n));
                // Linux does not keep quick-acknowledge mode on for good, so the option is renewed
                // after each read.
                SetQuickAck();
                io.recvPtr += n;
                // When draining after an earlier error, this tells whether more is waiting; in
                // ordinary use it marks the latest transfer as incoming.
                lastRead = reAtStart ? Readable(t) > 0 : 1;
                // The result can be ignored: bytes have been received, so the step counts as
                // progress, and a write failure stays in se.
                if (readFirst)
                    write();
                return 1;
            }
            if (n == 0) {
                SetQuickAck();
                // The peer sends no more but may still read: a send not yet made waits for
                // room (or fails) instead of being given up without a word.
                if (doWrite && !wrote && !se->Test()) {
                    // From here only room to write is waited for. With reading still on, the ended
                    // stream would report ready every time and the loop would spin.
                    doRead = false;
                    continue;
                }
                return wrote;
            }
            // Readiness does not promise data. A write already made counts as progress; if the
            // read had gone first, the write gets its turn now.
            if (IsRetryError(errno)) {
                if (wrote)
                    return 1;
                if (readFirst && write() > 0)
                    return 1;
                continue;
            }
            re->Net("read", "socket");
            re->Set(MsgRpc::TcpRecv);
            return wrote;
        }
    }
}

void NetTcpTransport::Send(const char *buffer, int length, Error *e)
{
    NetIoPtrs io;
    io.sendPtr = buffer;
    io.sendEnd = buffer + length;
    // One step may take only part of the buffer: with 10000 bytes and room for 4096, the next step
    // starts at byte 4096. A step without progress ends the loop.
    while (io.sendPtr != io.sendEnd)
        if (!SendOrReceive(io, e, e))
            break;
}

int NetTcpTransport::Receive(char *buffer, int length, Error *e)
{
    NetIoPtrs io;
    io.recvPtr = buffer;
    io.recvEnd = buffer + length;
    SendOrReceive(io, e, e);
    int n = static_cast<int>(io.recvPtr - buffer);
    // A single step is made, so fewer than length bytes is normal. Bytes received win over an
    // error noted in the same call; without any, -1 means e is set and 0 is what the end of the
    // stream gives.
    if (n > 0)
        return n;
    return e->Test() ? -1 : 0;
}

int NetTcpTransport::DuplexReady()
{
    return zvtunable.Value(ZVT_NET_AUTOTUNE) < 2;
}

int NetTcpTransport::IsAlive()
{
    pollfd p{t, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0)
        return 0;
    if (!r || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
        return 1;
    // Ready with no bytes is the end of the stream, so the connection counts as dead; unread bytes
    // keep it alive even after the peer has hung up.
    return Readable(t) > 0;
}

int NetTcpTransport::GetSendBuffering()
{
    int size = 0, low = 0;
    unsigned int len = sizeof size;
    // An unreadable size falls back to 4096. The low-water mark is then taken off, so 4096 with a
    // mark of 1 gives 4095; an unreadable mark leaves the size whole.
    if (NetUtils::getsockopt("NetTcpTransport", t, SOL_SOCKET, SO_SNDBUF, &size, len, "SO_SNDBUF") <
        0)
        size = 4096;
    len = sizeof low;
    if (NetUtils::getsockopt("NetTcpTransport", t, SOL_SOCKET, SO_SNDLOWAT, &low, len,
                             "SO_SNDLOWAT") >= 0)
        size -= low;
    return size;
}

int NetTcpTransport::GetRecvBuffering()
{
    int size = 0;
    unsigned int len = sizeof size;
    if (NetUtils::getsockopt("NetTcpTransport", t, SOL_SOCKET, SO_RCVBUF, &size, len, "SO_RCVBUF") <
        0)
        size = 4096;
    return size;
}

StrPtr *NetTcpTransport::GetAddress(int form)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (t >= 0 && !getsockname(t, reinterpret_cast<sockaddr *>(&addr), &len))
        NetUtils::GetAddress(addr.ss_family, reinterpret_cast<sockaddr *>(&addr), form, myAddr);
    else
        myAddr.Set("unknown");
    return &myAddr;
}

StrPtr *NetTcpTransport::GetPeerAddress(int form)
{
    // Bit 4 asks for the name held in the port parser instead of the socket's address: form 6
    // gives host and port, form 4 the host alone. It needs no open socket.
    if (form & 4) {
        peerAddr.Set((form & 2) ? portParser.HostPort() : portParser.Host());
        return &peerAddr;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (t < 0 || getpeername(t, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        if (Traced()) {
            StrBuf text;
            Error::StrError(text);
            zvdebug.printf("Unable to get peer address: %s\n", text.Text());
        }
        peerAddr.Set("unknown");
    } else if (len > sizeof addr) {
        if (Traced())
            zvdebug.printf("Unable to get peer address since addrlen > sizeof addr.\n");
        peerAddr.Set("unknown");
    } else {
        NetUtils::GetAddress(addr.ss_family, reinterpret_cast<sockaddr *>(&addr), form, peerAddr);
    }
    return &peerAddr;
}

int NetTcpTransport::GetPortNum()
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (t < 0 || getsockname(t, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        if (Traced()) {
            StrBuf text;
            Error::StrError(text);
            zvdebug.printf("Unable to get sockname: %s\n", text.Text());
        }
        return -1;
    }
    return NetUtils::GetInPort(reinterpret_cast<sockaddr *>(&addr));
}

int NetTcpTransport::IsSockIPv6()
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (t < 0 || getsockname(t, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        if (Traced()) {
            StrBuf text;
            Error::StrError(text);
            zvdebug.printf("Unable to get sockname: %s\n", text.Text());
        }
        return 0;
    }
    // An IPv4 client on a dual-stack socket counts as IPv6 here, since the socket's family decides
    // and not the form of the address.
    return addr.ss_family == AF_INET6;
}

void NetTcpTransport::Shutdown()
{
    if (Traced()) {
        StrBuf mine(*GetAddress(2)), peer(*GetPeerAddress(2));
        zvdebug.printf("%s *** NetTcpTransport::Shutdown(): t=%d, shutdownCalled=%d, %s <--> %s\n",
                       Dir(), t, shutdownCalled, mine.Text(), peer.Text());
    }
    // Only the connecting side half-closes, and only once. SHUT_WR sends the FIN while data from
    // the peer can still be read.
    if (shutdownCalled || t < 0 || isAccepted)
        return;
    if (Traced()) {
        StrBuf mine(*GetAddress(2)), peer(*GetPeerAddress(2));
        zvdebug.printf("%s NetTcpTransport shutting down connection: %s <--> %s\n", Dir(),
                       mine.Text(), peer.Text());
    }
    shutdownCalled = 1;
    shutdown(t, SHUT_WR);
}

void NetTcpTransport::CloseSocket()
{
    if (t < 0)
        return;
    // A shorter way down than Close: the same half-close, but no wait for the peer. With t at -1
    // afterwards, a later Close or the destructor finds nothing to do.
    if (!shutdownCalled && !isAccepted) {
        shutdownCalled = 1;
        shutdown(t, SHUT_WR);
    }
    close(t);
    t = -1;
}

void NetTcpTransport::Close()
{
    if (t < 0)
        return;
    if (Traced()) {
        StrBuf mine(*GetAddress(2)), peer(*GetPeerAddress(2));
        zvdebug.printf("%s NetTcpTransport %s closing %s\n", Dir(), mine.Text(), peer.Text());
        zvdebug.printf("%s NetTcpTransport lastRead=%d\n", Dir(), lastRead);
    }
    // After an incoming transfer the peer may be about to close. Waiting for its FIN, up to the
    // tunable's limit, lets it close first, and in TCP the side that closes first is the one that
    // keeps the TIME_WAIT state.
    if (lastRead) {
        int readable = 1, writable = 0;
        if (selector->Select(readable, writable, zvtunable.Value(ZVT_NET_MAXCLOSEWAIT)) > 0 &&
            readable) {
            char c;
            // A result of 0 is the awaited FIN. The close goes ahead whatever comes back, so a
            // failure is only traced.
            if (::read(t, &c, 1) < 0 && Traced()) {
                StrBuf text;
                Error::StrError(text);
                zvdebug.printf("%s NetTcpTransport::Close: read of FIN packet failed (ignored): "
                               "%s\n",
                               Dir(), text.Text());
            }
        }
        SetQuickAck();
    }
    if (Traced(2)) {
        StrBuf info;
        GetInfo(&info);
        if (info.Length())
            zvdebug.printf("tcp info: %s", info.Text());
    }
    // Has to run while t is still valid, since Shutdown does nothing on a negative descriptor.
    Shutdown();
    close(t);
    t = -1;
}

void NetTcpTransport::ClientMismatch(Error *e)
{
    if (CheckForHandshake(t) != 1)
        return;
    e->Net("accept", "socket");
    e->Set(MsgRpc::TcpPeerSsl);
    // CloseSocket is used because Close might first wait for a peer that is speaking another
    // protocol.
    CloseSocket();
}

int NetTcpTransport::Peek(int fd, char *buffer, int length)
{
    // MSG_PEEK leaves the bytes queued for the real read. On a non-blocking socket "nothing yet"
    // is retried 200 times with 1 ms pauses, so a silent peer costs at least 0.2 seconds before
    // -1. A result of 0 means the peer has closed, and fewer than length bytes may come back.
    for (int tries = 0; tries < 200; ++tries) {
        ssize_t n = recv(fd, buffer, length, MSG_PEEK);
        if (n >= 0)
            return static_cast<int>(n);
        if (!IsRetryError(errno)) {
            if (zvdebug.Level(DT_SSL) >= 1)
                zvdebug.printf("%s Peek error is: %d\n", Dir(), errno);
            return -1;
        }
        usleep(1000);
    }
    return -1;
}
