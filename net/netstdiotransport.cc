// NetStdioTransport: blocking reads, optionally cut into slices to ask the break object; whole
// writes that survive a child that has gone (no SIGPIPE death, partial writes continued).
#include "net/netstdiotransport.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "msgs/msgrpc.h"
#include "net/nettcpselector.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/zvdebug.h"
#include "sys/pipewrite.h"

// The selector watches the read side alone: it serves the sliced wait in Receive, and writes never
// go through it.
NetStdioTransport::NetStdioTransport(int readFd, int writeFd, bool accepted)
    : rd(readFd), wr(writeFd), isAccepted(accepted), selector(new NetTcpSelector(readFd))
{
}

NetStdioTransport::~NetStdioTransport()
{
    Close();
    delete selector;
}

void NetStdioTransport::Close()
{
    // One descriptor may serve both directions. With rd and wr both 5, the second test alone
    // closes it; closing 5 twice could hit a descriptor the system has since given out again.
    if (wr >= 0 && wr != rd)
        close(wr);
    if (rd >= 0)
        close(rd);
    rd = wr = -1;
}

int NetStdioTransport::IsAlive()
{
    pollfd p{rd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0)
        return 0;
    if (!r || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
        return 1;
    // Ready with no bytes to read means end of stream, so the answer is 0; leftover bytes from a
    // peer that has hung up still count as alive.
    int n = 0;
    return ioctl(rd, FIONREAD, &n) == 0 && n > 0;
}

StrPtr *NetStdioTransport::AddressOf(bool peer, int form)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto *sa = reinterpret_cast<sockaddr *>(&addr);
    // Plain pipes are not sockets, so the lookup fails for them and the text becomes "unknown".
    int r = rd < 0 ? -1 : peer ? getpeername(rd, sa, &len) : getsockname(rd, sa, &len);
    if (r == 0)
        NetUtils::GetAddress(addr.ss_family, sa, form, addrBuf);
    else
        addrBuf.Set("unknown");
    return &addrBuf;
}

StrPtr *NetStdioTransport::GetAddress(int form)
{
    return AddressOf(false, form);
}

StrPtr *NetStdioTransport::GetPeerAddress(int form)
{
    return AddressOf(true, form);
}

void NetStdioTransport::Send(const char *buffer, int length, Error *e)
{
    if (zvdebug.Level(DT_NET) >= 4)
        zvdebug.printf("NetStdioTransport send %d bytes\n", length);
    if (wr < 0 || PipeWrite(wr, buffer, length) != length) {
        // No system call was made in this case, so errno is set by hand for the report below.
        if (wr < 0)
            errno = EBADF;
        e->Sys("write", "socket stdio");
        e->Set(MsgRpc::TcpSend);
    }
}

int NetStdioTransport::Receive(char *buffer, int length, Error *e)
{
    // A break is noticed after at most one idle slice. A break or a failed wait returns 0 like end
    // of stream, so the caller has to test e to tell them apart.
    if (breakCallback) {
        int slice = breakCallback->PollMs();
        if (slice <= 0)
            slice = 500;
        for (;;) {
            int readable = 1, writable = 0;
            int r = selector->Select(readable, writable, slice);
            if (r < 0) {
                e->Sys("select", "socket stdio");
                return 0;
            }
            if (r > 0 && readable)
                break;
            if (!breakCallback->IsAlive()) {
                e->Set(MsgRpc::Break);
                return 0;
            }
        }
    }
    ssize_t n;
    do
        n = rd < 0 ? (errno = EBADF, -1) : read(rd, buffer, static_cast<size_t>(length));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        e->Sys("read", "socket stdio");
        e->Set(MsgRpc::TcpRecv);
    }
    if (zvdebug.Level(DT_NET) >= 4)
        zvdebug.printf("NetStdioTransport recv %d bytes\n", static_cast<int>(n));
    return static_cast<int>(n);
}
