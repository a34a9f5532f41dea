// NetStdioEndPoint. "rsh" gives the child one socket pair for all its streams but standard
// error; "jsh" gives it two pipes. A child that exits at once shows as an end of stream.
#include "net/netstdioendpoint.h"

#include <csignal>
#include <unistd.h>

#include "net/netstdiotransport.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/zvdebug.h"
#include "sys/runcommand.h"

NetStdioEndPoint::NetStdioEndPoint(bool jsh, Error *e) : rsh(!jsh)
{
    if (int r = NetUtils::InitNetwork()) {
        StrBuf num;
        num << r;
        e->Net("Network initialization failure", num.Text());
    }
}

NetStdioEndPoint::~NetStdioEndPoint()
{
    NetUtils::CleanupNetwork();
    delete rc;
}

void NetStdioEndPoint::GetListenAddress(int, StrBuf &buf)
{
    // The descriptor is never a listening socket.
    buf.Set("unknown");
}

StrPtr *NetStdioEndPoint::GetListenAddress(int form)
{
    GetListenAddress(form, listenAddress);
    return &listenAddress;
}

NetTransport *NetStdioEndPoint::Connect(Error *e)
{
    const StrBuf &cmd = ppaddr.Host();
    if (zvdebug.Level(DT_NET) >= 1)
        zvdebug.printf("NetStdioEndPoint: cmd='%s'\n", cmd.Text());
    delete rc;
    rc = new RunCommand;
    RunArgs args(cmd);
    int fds[2];
    rc->RunChild(args, rsh ? (RCF_SOCKET | RCF_STDERR) : (RCF_PIPES | RCF_STDERR), fds, e);
    if (e->Test())
        return nullptr;
    return new NetStdioTransport(fds[0], fds[1], false);
}

void NetStdioEndPoint::Listen(Error *)
{
    isAccepted = 1;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    // The socket is standard input and output: nothing printed may reach the protocol stream.
    if (rsh)
        dup2(2, 1);
}

NetTransport *NetStdioEndPoint::Accept(KeepAlive *, Error *)
{
    return new NetStdioTransport(0, rsh ? 0 : 1, true);
}
