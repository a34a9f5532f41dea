// Rpc: connecting, invoking, the dispatch loop and its flow control. The counters pace the two
// directions: fsend/frecv count forward bytes since the last flush and not yet acknowledged,
// rsend/rrecv the same for reverse messages. Leans on RpcTransport, RpcDispatcher and Signaler.
#include "rpc/rpc.h"

#include "msgs/msgrpc.h"
#include "msgs/msgsupp.h"
#include "net/keepalive.h"
#include "net/netendpoint.h"
#include "rpc/rpcdispatcher.h"
#include "rpc/rpcservice.h"
#include "rpc/rpctransport.h"
#include "support/zvdebug.h"
#include "sys/errorlog.h"
#include "sys/signaler.h"
#include "sys/timer.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Each flush1 is counted as this many bytes, whatever its real size.
constexpr int FlushBytes = 60;

// The debug prefix of each connection role; this library knows two of them.
const char *const rolePrefixes[14] = {"", "", "", "", "", "", "", "", "", "", "", "", "ukn: ", ""};

// The sleep falls inside the caller's timed section, so a configured delay shows up in sendTime or
// recvTime. Zero turns it off.
void Delay(const char *direction)
{
    int ms = zvtunable.Value(ZVT_RPC_DELAY);
    if (!ms)
        return;
    zvdebug.printf("Delaying RPC %s by %dms configured with 'rpc.delay'\n", direction, ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// rhimark is initialised from the himark member, not from the tunable, so himark must stay
// declared before it in the class: members are set up in declaration order.
Rpc::Rpc(RpcService *s)
    : service(s), sendBuffer(new RpcSendBuffer), recvBuffer(new RpcRecvBuffer),
      lowmark(zvtunable.Value(ZVT_RPC_LOWMARK)), himark(zvtunable.Value(ZVT_RPC_HIMARK)),
      rhimark(himark)
{
}

Rpc::~Rpc()
{
    if (onIntr) {
        signaler.DeleteOnIntr(this);
        onIntr = false;
    }
    // A virtual call made from a destructor runs this class's Disconnect, so a derived class that
    // overrides it must do its own closing work in its own destructor.
    Disconnect();
    delete sendBuffer;
    delete savedSend;
    delete recvBuffer;
    delete spareRecv;
}

const char *Rpc::Prefix()
{
    // The default role is 12, which gives "ukn: ". A role outside 0 to 13 gets an empty prefix
    // instead of reading past the table.
    int role = GetRpcType();
    return role >= 0 && role < 14 ? rolePrefixes[role] : "";
}

// StrDict: sets go out with the next message, gets read the message being handled.

StrPtr *Rpc::VGetVar(const StrPtr &var)
{
    return recvBuffer ? recvBuffer->GetVar(var) : nullptr;
}

void Rpc::VSetVar(const StrPtr &var, const StrPtr &val)
{
    sendBuffer->SetVar(var, val);
}

// Removal acts on the message being handled, like the getters, while VClear and VReset act on the
// outgoing one.
void Rpc::VRemoveVar(const StrPtr &var)
{
    if (recvBuffer)
        recvBuffer->RemoveVar(var);
}

int Rpc::VGetVarX(int i, StrRef &var, StrRef &val)
{
    return recvBuffer ? recvBuffer->GetVar(i, var, val) : 0;
}

void Rpc::VClear()
{
    sendBuffer->Clear();
}

void Rpc::VReset()
{
    sendBuffer->Reset();
}

int Rpc::VGetCount()
{
    return recvBuffer ? recvBuffer->GetVarCount() : 0;
}

StrBuf *Rpc::MakeVar(const char *var)
{
    return sendBuffer->MakeVar(StrRef(var));
}

int Rpc::GetArgc()
{
    return recvBuffer ? recvBuffer->GetArgc() : 0;
}

StrPtr *Rpc::GetArgv()
{
    return recvBuffer ? const_cast<StrRef *>(recvBuffer->GetArgv(0)) : nullptr;
}

StrPtr *Rpc::GetArgi(int i)
{
    return recvBuffer ? const_cast<StrRef *>(recvBuffer->GetArgv(i)) : nullptr;
}

StrPtr *Rpc::GetArgi(int i, Error *e)
{
    StrPtr *arg = GetArgi(i);
    if (!arg)
        e->Set(MsgRpc::NoPoss);
    return arg;
}

// Connecting.

void Rpc::Connect(Error *e)
{
    if (transport) {
        e->Set(MsgRpc::Reconn);
        return;
    }

    // State from an earlier connection must go. Counters left above zero would make Dispatch wait
    // for acknowledgements the new peer does not owe, and an error left in se or re would make
    // InvokeOne drop each message.
    sendBuffer->Clear();
    dispatchDepth = endDispatch = 0;
    fsend = frecv = rsend = rrecv = 0;
    protocolSent = 0;
    se.Clear();
    re.Clear();

    Error failure;
    NetTransport *t = nullptr;
    NetEndPoint *endPoint = service->GetEndpoint();
    int type = service->GetType();
    if (endPoint && type == RpcService::RPC_CONNECT)
        t = endPoint->Connect(&failure);
    else if (endPoint && type == RpcService::RPC_LISTEN)
        t = endPoint->Accept(keepAlive, &failure);
    else
        failure.Set(MsgRpc::Unconn);

    if (failure.Test() || !t) {
        delete t;
        if (!failure.Test())
            failure.Set(MsgRpc::Unconn);
        // With both errors set, later InvokeOne calls drop their message and a Dispatch loop ends
        // at its first test, so a caller that ignores e does not hang.
        se = failure;
        re = failure;
        e->Merge(failure);
        return;
    }

    transport = new RpcTransport(t);
    if (keepAlive)
        transport->SetBreak(keepAlive);
    transport->SetBufferSizes(himark, rhimark);

    // An accepted connection registers no interrupt hook, so onIntr stays false and Disconnect has
    // nothing to unregister for it.
    if (type == RpcService::RPC_CONNECT) {
        signaler.OnIntr(CleanupOnIntr, this);
        onIntr = true;
    }
}

// Ends the connection but leaves the transport object in place, because the interrupted code may
// be in the middle of using it. Deleting it is left to Disconnect.
void Rpc::CleanupOnIntr(void *p)
{
    auto *rpc = static_cast<Rpc *>(p);
    if (!rpc->transport)
        return;
    rpc->transport->Flush(&rpc->se, &rpc->se);
    rpc->transport->Shutdown(&rpc->se, &rpc->se);
}

void Rpc::Disconnect()
{
    // Before the transport goes, so that an interrupt cannot reach a deleted one.
    if (onIntr) {
        signaler.DeleteOnIntr(this);
        onIntr = false;
    }
    if (!transport)
        return;
    // Flushing comes before closing so that messages still buffered go out. A second call finds
    // transport null and returns above.
    transport->Flush(&se, &se);
    transport->Close();
    delete transport;
    transport = nullptr;
}

// The callback is kept even when there is no transport yet; Connect hands it to the one it
// creates.
void Rpc::SetBreak(KeepAlive *breakCallback)
{
    keepAlive = breakCallback;
    if (transport)
        transport->SetBreak(breakCallback);
}

KeepAlive *Rpc::GetKeepAlive()
{
    return transport;
}

// The old value is removed first so that a name appears once. The set is copied into the protocol
// message, which goes out ahead of the first call, so changes after that wait for the next
// connection.
void Rpc::SetProtocolDynamic(const char *var, const StrRef &value)
{
    protocolDynamic.RemoveVar(var);
    protocolDynamic.SetVar(var, value);
}

void Rpc::ClearProtocolDynamic(const char *var)
{
    protocolDynamic.RemoveVar(var);
}

// Sending.

void Rpc::SendProtocol()
{
    // A separate buffer is needed because InvokeOne calls this while the caller's own message is
    // already half built in sendBuffer.
    RpcSendBuffer protocol;
    protocol.SetBytes(service->GetProtocolBytes());
    StrRef var, val;
    for (int i = 0; protocolDynamic.GetVar(i, var, val); ++i)
        protocol.SetVar(var, val);
    StrBuf number;
    number << transport->GetSendBuffering();
    protocol.SetVar("sndbuf", number);
    number.Clear();
    number << transport->GetRecvBuffering();
    protocol.SetVar("rcvbuf", number);
    if (zvtunable.Value(ZVT_NET_AUTOTUNE))
        protocol.SetVar("autoTune", StrRef("1"));
    protocol.SetVar("func", StrRef("protocol"));

    if (zvdebug.Level(DT_RPC) >= 2)
        zvdebug.printf("%sRpc invoking protocol\n", Prefix());
    Timer timer;
    timer.Start();
    Delay("send");
    transport->Send(&protocol, &re, &se);
    sendTime += timer.Time();
}

int Rpc::InvokeOne(const char *opName)
{
    // Variables set for a message that cannot go out are thrown away, otherwise they would leak
    // into the next one.
    if (se.Test() || re.Test() || !transport) {
        sendBuffer->Clear();
        return 0;
    }

    // The protocol message precedes the first call of each connection. A caller that invokes
    // "protocol" itself takes its place, and the flag then keeps a second one from being sent.
    if (!protocolSent && std::strcmp(opName, "protocol") != 0)
        SendProtocol();
    protocolSent = 1;

    sendBuffer->SetVar("func", StrRef(opName));
    if (zvdebug.Level(DT_RPC) >= 2)
        zvdebug.printf("%sRpc invoking %s\n", Prefix(), opName);
    Timer timer;
    timer.Start();
    Delay("send");
    transport->Send(sendBuffer, &re, &se);

    bool tooBig = se.CheckId(MsgRpc::TooBig);
    if (tooBig) {
        // The peer hears of it; the caller's message counts as not sent and its error lands
        // where the handler running now (if any) reports from.
        AssertLog.Report(&se);
        // The oversized body is replaced by the marshalled error, sent as "client-Message". se has
        // to be read into both marshalled and de before it is cleared, and it must be cleared
        // because a set se stops all further sending.
        sendBuffer->Clear();
        StrBufDict marshalled;
        se.Marshall1(marshalled, 0);
        de.Merge(se);
        se.Clear();
        StrRef var, val;
        for (int i = 0; marshalled.GetVar(i, var, val); ++i)
            sendBuffer->SetVar(var, val);
        sendBuffer->SetVar("func", StrRef("client-Message"));
        transport->Send(sendBuffer, &re, &se);
    }

    sendTime += timer.Time();
    if (se.Test())
        return 0;
    // The length must be read before Clear empties the buffer.
    int n = sendBuffer->GetBufferLength();
    sendBuffer->Clear();
    ++sendCount;
    sendBytes += n + RpcTransport::HeaderLength;
    // After an oversized message the substitute counts in sendCount and sendBytes, but 0 is
    // returned so that the caller does not charge it to flow control.
    return tooBig ? 0 : n + RpcTransport::HeaderLength;
}

// Normally sends without receiving. While reverse messages are unacknowledged, the call is charged
// and dispatched like a duplex one, so that pending replies are taken in.
void Rpc::Invoke(const char *opName)
{
    int n = InvokeOne(opName);
    if (rrecv) {
        fsend += n;
        frecv += n;
        Dispatch(DfDuplex, service->GetDispatcher());
    }
}

// Charges the message to both forward counters before dispatching, since Dispatch decides from
// them whether to flush or wait. A 200-byte message with extra 5000 adds 5200 to each; extra is
// charged even if nothing was sent.
void Rpc::DoDuplex(const char *opName, int extra, DispatchFlag flag)
{
    int n = InvokeOne(opName) + extra;
    fsend += n;
    frecv += n;
    Dispatch(flag, service->GetDispatcher());
}

void Rpc::InvokeDuplex(const char *opName)
{
    DoDuplex(opName, 0, DfDuplex);
}

void Rpc::InvokeDuplexPlus(const char *opName, int extra)
{
    DoDuplex(opName, extra, DfDuplex);
}

// The reverse counters go up before the send because Dispatch reads them: rrecv selects rhimark as
// the limit, and rsend puts "rseq" in the next flush.
void Rpc::InvokeDuplexRev(const char *opName)
{
    ++rsend;
    ++rrecv;
    DoDuplex(opName, 0, DfDuplex);
}

// Flushes whatever has been sent so far, even below the low mark, but does not wait for the
// acknowledgement.
void Rpc::InvokeOver(const char *opName)
{
    DoDuplex(opName, 0, DfOver);
}

void Rpc::FlushDuplex()
{
    if (frecv <= 0)
        return;
    // The extra byte keeps fsend above zero, so a flush goes out even if the last one covered
    // everything. With fsend 0 and frecv 500 they become 1 and 501, then 61 and 561 in Dispatch,
    // which waits until replies for 500 and 61 bring frecv to 0.
    ++frecv;
    ++fsend;
    Dispatch(DfFlush, service->GetDispatcher());
}

void Rpc::CopyVars()
{
    if (recvBuffer)
        sendBuffer->CopyVars(recvBuffer);
}

void Rpc::SaveSendBuffer()
{
    if (!savedSend)
        savedSend = new StrBuf;
    savedSend->Set(sendBuffer->GetBuffer());
}

// The saved copy is kept, so the same message can be restored repeatedly until the next save.
void Rpc::RestoreSendBuffer()
{
    if (savedSend)
        sendBuffer->SetBytes(*savedSend);
}

// Turns the outgoing message into the one being handled, as if it had been received, without
// touching the transport.
void Rpc::Loopback(Error *e)
{
    if (!recvBuffer)
        recvBuffer = new RpcRecvBuffer;
    recvBuffer->Clear();
    recvBuffer->GetBuffer()->Set(sendBuffer->GetBuffer());
    recvBuffer->Parse(e);
    sendBuffer->Clear();
}

// Receiving.

void Rpc::Dispatch()
{
    Dispatch(DfComplete, service->GetDispatcher());
}

void Rpc::Dispatch(DispatchFlag flag, RpcDispatcher *dispatcher)
{
    // Dispatching nests two levels deep at most. A handler at the second level that sends duplex
    // messages still adds to the counters, but returns here without reading.
    if (dispatchDepth > 1)
        return;
    if (flag != DfPlus)
        ++dispatchDepth;

    const char *plus = flag == DfPlus ? "+" : "";
    if (zvdebug.Level(DT_RPC) >= 5)
        zvdebug.printf("%s>>> Dispatch(%d%s) %d/%d %d/%d %d\n", Prefix(), dispatchDepth, plus,
                       fsend, frecv, rsend, rrecv, flag);

    // A duplex send tolerates up to lowmark unflushed bytes; the other modes flush any. The high
    // limit is how much may stay unacknowledged.
    int lowLimit = flag == DfDuplex ? lowmark : 0;
    int highLimit = flag == DfFlush ? 0 : rrecv ? rhimark : himark;
    int flushMark = lowLimit ? highLimit : 0;

    // The outer handler's message is set aside so that nested receives cannot overwrite it. Until
    // this level receives something, getters find no variables.
    RpcRecvBuffer *outer = recvBuffer;
    recvBuffer = nullptr;

    while (!endDispatch) {
        // After a receive error, messages that have already arrived are still handled before the
        // loop gives up.
        if (re.Test() && (!transport || transport->RecvReady() == 0))
            break;

        if (fsend > lowLimit && !se.Test()) {
            if (zvdebug.Level(DT_RPC) >= 5)
                zvdebug.printf("%sRpc flush %d bytes\n", Prefix(), fsend);
            sendBuffer->SetVar("himark", StrBuf() << flushMark);
            if (flag == DfFlush)
                sendBuffer->SetVar("flushHard", StrRef::null);
            // The flush itself is charged before "fseq" is written, so the reply cancels it too.
            // With fsend 1000 and frecv 1500, fseq is 1060 and frecv 1560; the reply brings frecv
            // back to 500.
            frecv += FlushBytes;
            fsend += FlushBytes;
            sendBuffer->SetVar("fseq", StrBuf() << fsend);
            if (rsend)
                sendBuffer->SetVar("rseq", StrBuf() << rsend);
            fsend = rsend = 0;
            // InvokeOne rather than Invoke, which could enter Dispatch again while rrecv is not
            // zero.
            InvokeOne("flush1");
            continue;
        }

        bool duplexReady = transport && transport->DuplexReady();
        // DfDuplex stays only while frecv is above the limit and there is something to read or
        // priority is set. After a send error no mode leaves here: the loop keeps reading until a
        // receive error or a release, so the peer's last messages are handled.
        if (flag != DfComplete &&
            (flag != DfDuplex || frecv <= highLimit || (!priority && !duplexReady)) &&
            (flag != DfFlush || frecv == 0) && (flag != DfPlus || hr.Test()) && !se.Test())
            break;

        if (!recvBuffer) {
            recvBuffer = spareRecv ? spareRecv : new RpcRecvBuffer;
            spareRecv = nullptr;
        }
        DispatchOne(dispatcher, flag == DfPlus);
        if (transport && zvtunable.Value(ZVT_NET_AUTOTUNE))
            transport->ResizeBuffer();
    }

    // Duplex senders come through here once a flush: reuse the buffer rather than remake it.
    if (recvBuffer && !spareRecv)
        spareRecv = recvBuffer;
    else
        delete recvBuffer;
    recvBuffer = outer;

    if (zvdebug.Level(DT_RPC) >= 5)
        zvdebug.printf("%s<<< Dispatch(%d%s) %d/%d %d/%d %d\n", Prefix(), dispatchDepth, plus,
                       fsend, frecv, rsend, rrecv, flag);

    if (flag != DfPlus)
        --dispatchDepth;
    // When a nested level is released the flag stays set, so the outer loop ends as well. The
    // outermost level clears it for the next Dispatch.
    if (flag == DfPlus || dispatchDepth == 0)
        endDispatch = 0;
}

void Rpc::DispatchOne(RpcDispatcher *dispatcher, bool quiet)
{
    // Only a receive that can wait is timed: taking a message already whole in the buffer is a
    // copy, far below the millisecond the time is counted in, and a stream of records would
    // read the clock twice a record.
    const bool timed = !transport || !transport->MessageReady() || zvtunable.Value(ZVT_RPC_DELAY);
    Timer timer;
    if (timed)
        timer.Start();
    Delay("receive");
    recvBuffer->Clear();
    int got = transport ? transport->Receive(recvBuffer->GetBuffer(), &re, &se) : 0;
    if (timed)
        recvTime += timer.Time();

    // re must be set on any failed receive, since it is what stops the Dispatch loop.
    if (got != 1) {
        if (!re.Test())
            re.Set(MsgRpc::Closed);
        return;
    }

    ++recvCount;
    recvBytes += recvBuffer->GetBuffer()->Length();
    // A malformed message runs no handler: what parsed before the fault is not a message.
    Error parse;
    recvBuffer->Parse(&parse);
    if (parse.Test()) {
        re.Merge(parse);
        return;
    }
    StrPtr *func = recvBuffer->GetVar("func");
    if (!func) {
        re.Set(MsgSupp::NoParm) << "func";
        return;
    }
    if (zvdebug.Level(DT_RPC) >= 2)
        zvdebug.printf("%sRpc dispatch %s\n", Prefix(), func->Text());
    de.Clear();
    DispatchAndRunCallback(dispatcher, func->Text(), quiet);
}

void Rpc::DispatchAndRunCallback(const char *func, bool quiet)
{
    DispatchAndRunCallback(service->GetDispatcher(), func, quiet);
}

void Rpc::DispatchAndRunCallback(RpcDispatcher *dispatcher, const char *func, bool quiet)
{
    const RpcDispatch *row = dispatcher->Find(func);
    if (!row)
        row = dispatcher->Find("funcHandler");
    if (!row) {
        de.Set(MsgRpc::UnReg) << func;
    } else {
        // The name may point into the receive buffer, which a nested dispatch keeps alive.
        bool clientAck = !std::strcmp(func, "client-Ack");
        row->function(this, &de);
        // Copied before de gains the text below; a DfPlus loop stops on hr.
        hr = de;
        if (clientAck && signaler.IsMaskedIntr()) {
            endDispatch = 1;
            return;
        }
        if (de.GetSeverity() < E_WARN)
            return;
        if (de.IsFatal())
            de.Set(MsgRpc::Operat) << row->opName;
    }
    // The failure stays in hr and de for a quiet caller to pick up.
    if (quiet)
        return;
    const RpcDispatch *handler = dispatcher->Find("errorHandler");
    if (handler)
        handler->function(this, &de);
    else
        AssertLog.Report(&de);
}

// Runs when "flush2" returns the numbers sent with "flush1". Subtracting them, rather than
// zeroing, keeps bytes sent since that flush counted as unacknowledged.
void Rpc::GotFlushed()
{
    if (StrPtr *fseq = GetVar("fseq"))
        frecv -= fseq->Atoi();
    if (StrPtr *rseq = GetVar("rseq"))
        rrecv -= rseq->Atoi();
}

void Rpc::ForEachReceived(const std::function<bool(const StrRef &body)> &each) const
{
    if (transport)
        transport->ForEachReceived(each);
}

int Rpc::Active()
{
    if (endDispatch)
        return 0;
    if (!re.Test())
        return 1;
    return transport && transport->RecvReady() > 0;
}

int Rpc::DispatchReady()
{
    if (endDispatch)
        return 0;
    return transport ? transport->DuplexReady() : 0;
}

// Says whether a caller willing to leave n bytes unacknowledged should dispatch now; with priority
// on, it need not wait for input.
int Rpc::DuplexDispatchReady(int n)
{
    if (n >= frecv)
        return 0;
    if (priority)
        return 1;
    return transport ? transport->DuplexReady() : 0;
}

int Rpc::PriorityDispatch(int on)
{
    int was = priority;
    priority = on;
    return was;
}

// An explicitly set tunable wins over the negotiated sizes; otherwise its value is the floor. With
// lowmark 700 and floor 2000, an rcvbuf of 1000 gives 300, which is raised to 2000.
void Rpc::SetHiMark(int sndbuf, int rcvbuf)
{
    if (!transport || zvtunable.IsSet(ZVT_RPC_HIMARK))
        return;
    int floor = zvtunable.Value(ZVT_RPC_HIMARK);
    himark = transport->GetRecvBuffering() - lowmark;
    rhimark = rcvbuf - lowmark;
    if (himark < floor)
        himark = floor;
    if (rhimark < floor)
        rhimark = floor;
    transport->SetBufferSizes(himark, rhimark);
    if (zvdebug.Level(DT_RPC) >= 1)
        zvdebug.printf("%sRpc himark: snd+rcv server %d+%d client %d+%d = %d/%d\n", Prefix(),
                       transport->GetSendBuffering(), transport->GetRecvBuffering(), sndbuf, rcvbuf,
                       himark, rhimark);
}

// Compression and the transport.

void Rpc::StartCompression(Error *e)
{
    // The announcement must leave uncompressed, so compression of sends starts only after it.
    Invoke("compress1");
    GotSendCompressed(e);
}

void Rpc::GotSendCompressed(Error *e)
{
    if (transport)
        transport->SendCompression(e);
}

void Rpc::GotRecvCompressed(Error *e)
{
    if (transport)
        transport->RecvCompression(e);
}

// Errors land in se, so a failed flush makes later InvokeOne calls drop their messages.
void Rpc::FlushTransport()
{
    if (transport)
        transport->Flush(&se, &se);
}

void Rpc::ShutdownTransport()
{
    if (transport)
        transport->Shutdown(&se, &se);
}

void Rpc::DoHandshake(Error *e)
{
    if (transport)
        transport->DoHandshake(e);
}

void Rpc::ClientMismatch(Error *e)
{
    if (transport)
        transport->ClientMismatch(e);
}

void Rpc::SetMaxWait(int ms)
{
    if (transport)
        transport->SetMaxWait(ms);
}

void Rpc::TransportSetupSocket()
{
    if (transport)
        transport->SetupSocket();
}

void Rpc::GetEncryptionType(StrBuf &value)
{
    if (transport)
        transport->GetEncryptionType(value);
}

void Rpc::GetPeerFingerprint(StrBuf &value)
{
    if (transport)
        transport->GetPeerFingerprint(value);
}

NetSslCredentials *Rpc::GetPeerCredentials()
{
    return transport ? transport->GetPeerCredentials() : nullptr;
}

StrPtr *Rpc::GetAddress(int form)
{
    return transport ? transport->GetAddress(form) : nullptr;
}

StrPtr *Rpc::GetPeerAddress(int form)
{
    return transport ? transport->GetPeerAddress(form) : nullptr;
}

int Rpc::HasAddress()
{
    return transport ? transport->HasAddress() : 0;
}

// Without a connection the answer is -1, not 0 as in the neighbouring queries.
int Rpc::GetPortNum()
{
    return transport ? transport->GetPortNum() : -1;
}

int Rpc::IsSockIPv6()
{
    return transport ? transport->IsSockIPv6() : 0;
}

int Rpc::GetRecvBuffering()
{
    return transport ? transport->GetRecvBuffering() : 0;
}

void Rpc::GetInfo(StrBuf *b)
{
    if (transport)
        transport->GetInfo(b);
}

void Rpc::GetExpiration(StrBuf &value)
{
    service->GetExpiration(value);
}
