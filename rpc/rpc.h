// Rpc: one RPC connection. It builds and sends messages (a call of a named function on the
// peer), receives messages and runs the handler each names, and paces both directions with the
// flush protocol. As a StrDict, setting a variable adds it to the next outgoing message and
// getting one reads the message being handled. Leans on RpcService, RpcTransport and Signaler.
#pragma once

#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpcsendbuffer.h"
#include "support/error.h"
#include "support/strdict.h"

#include <functional>

class KeepAlive;
class StrRef;
class NetSslCredentials;
class RpcDispatcher;
class RpcService;
class RpcTransport;
struct RpcTrack;

class Rpc : public StrDict
{
public:
    enum DispatchFlag
    {
        DfComplete = 0, // until released
        DfDuplex = 1,   // until the unacknowledged bytes are within the high mark
        DfFlush = 2,    // until every flush is acknowledged
        DfOver = 3,     // after flushing
        DfPlus = 4      // at the same depth, until a handler fails
    };

    explicit Rpc(RpcService *service);
    ~Rpc() override;

    Rpc(const Rpc &) = delete;
    Rpc &operator=(const Rpc &) = delete;

    StrPtr *VGetVar(const StrPtr &var) override;
    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using StrDict::VSetVar;
    void VRemoveVar(const StrPtr &var) override;
    int VGetVarX(int i, StrRef &var, StrRef &val) override;
    void VClear() override;
    void VReset() override;
    int VGetCount() override;

    virtual void Disconnect();
    virtual StrPtr *GetAddress(int form);
    virtual StrPtr *GetPeerAddress(int form);
    virtual void Invoke(const char *opName);
    virtual void Dispatch();
    virtual StrBuf *MakeVar(const char *var);
    virtual int GetArgc();
    virtual StrPtr *GetArgv();
    virtual StrPtr *GetArgi(int i);
    // Bytes written (body and header), 0 when nothing was sent.
    virtual int InvokeOne(const char *opName);
    virtual void GetInfo(StrBuf *b);
    // Chooses the prefix of this connection's debug lines.
    virtual int GetRpcType() { return 12; }
    virtual void TransportSetupSocket();

    void Connect(Error *e);

    StrPtr *GetArgi(int i, Error *e);

    void SetBreak(KeepAlive *breakCallback);
    KeepAlive *GetBreak() { return keepAlive; }
    KeepAlive *GetKeepAlive();

    void SetProtocolDynamic(const char *var, const StrRef &value);
    void ClearProtocolDynamic(const char *var);

    void InvokeDuplex(const char *opName);
    void InvokeDuplexPlus(const char *opName, int extra);
    void InvokeDuplexRev(const char *opName);
    void InvokeOver(const char *opName);
    void FlushDuplex();
    void Release() { Invoke("release"); }
    void ReleaseFinal() { Invoke("release2"); }
    void CopyVars();
    void SaveSendBuffer();
    void RestoreSendBuffer();
    void Loopback(Error *e);

    void Dispatch(DispatchFlag flag, RpcDispatcher *dispatcher);
    void DispatchOne(RpcDispatcher *dispatcher, bool quiet);
    void DispatchAndRunCallback(const char *func, bool quiet);
    void DispatchAndRunCallback(RpcDispatcher *dispatcher, const char *func, bool quiet);
    void GotFlushed();
    int Active();
    int DispatchReady();
    int DuplexDispatchReady(int n);
    int PriorityDispatch(int on);
    void SetHiMark(int sndbuf, int rcvbuf);

    void StartCompression(Error *e);
    void GotSendCompressed(Error *e);
    void GotRecvCompressed(Error *e);
    void FlushTransport();
    void ShutdownTransport();
    void DoHandshake(Error *e);
    void ClientMismatch(Error *e);
    void SetMaxWait(int ms);
    void GetEncryptionType(StrBuf &value);
    void GetPeerFingerprint(StrBuf &value);
    NetSslCredentials *GetPeerCredentials();
    int HasAddress();
    int GetPortNum();
    int IsSockIPv6();
    int GetRecvBuffering();
    void GetExpiration(StrBuf &value);
    // Whether the server's key is trusted: the trust file, else its certificate
    // (rpc/rpcknownhost.cc). Leaves the error clear when it is.
    void CheckKnownHost(Error *e, const StrRef &trustFile);

    // Performance tracking (rpc/rpctrack.cc).
    void TrackStart();
    static void TrackStart(RpcTrack *track);
    int Trackable(int level);
    static int Trackable(int level, RpcTrack *track);
    void GetTrack(int level, RpcTrack *track);
    void ForceGetTrack(RpcTrack *track);
    void AddTrack(RpcTrack *track);
    void TrackReport(int level, StrBuf &out);
    static void TrackReport(int level, const char *label, RpcTrack *track, StrBuf &out);

    // The end-dispatch flag: set by "release" and "release2".
    void EndDispatch() { endDispatch = 1; }
    bool EndDispatched() const { return endDispatch != 0; }
    void SetServerProtocol(int level) { protocolServer = level; }
    int GetServerProtocol() const { return protocolServer; }
    bool IsConnected() const { return transport != nullptr; }

    Error *GetSendError() { return &se; }
    Error *GetRecvError() { return &re; }
    // The error of the handler being run; also where a message too big to send is reported.
    Error *GetDispatchError() { return &de; }
    Error *GetHandlerResult() { return &hr; }

    // The four flow-control counters, for the client's drop test and the tracking report.
    int GetForwardSent() const { return fsend; }
    int GetForwardUnacked() const { return frecv; }
    int GetReverseSent() const { return rsend; }
    int GetReverseUnacked() const { return rrecv; }
    int GetHiMark() const { return himark; }

    int GetSendCount() const { return sendCount; }
    long long GetSendBytes() const { return sendBytes; }
    int GetRecvCount() const { return recvCount; }
    // Each whole message already received after the one being handled, in order, without
    // taking it: its body goes to each() until that returns false. The n-th body handed over
    // will be message GetRecvCount() + n. None while receiving compressed.
    void ForEachReceived(const std::function<bool(const StrRef &body)> &each) const;
    long long GetRecvBytes() const { return recvBytes; }
    int GetSendTime() const { return sendTime; }
    int GetRecvTime() const { return recvTime; }

protected:
    const char *Prefix();
    void SendBody(RpcSendBuffer *body);
    void SendProtocol();
    void DoDuplex(const char *opName, int extra, DispatchFlag flag);
    static void CleanupOnIntr(void *rpc);

    RpcService *service;
    RpcTransport *transport = nullptr;
    RpcSendBuffer *sendBuffer;
    StrBuf *savedSend = nullptr;
    RpcRecvBuffer *recvBuffer;
    RpcRecvBuffer *spareRecv = nullptr; // a finished level's buffer, kept for the next level
    StrBufDict protocolDynamic;
    int protocolServer = 0;

    int dispatchDepth = 0;
    int endDispatch = 0;
    int priority = 0;
    int protocolSent = 0;
    bool onIntr = false;

    int fsend = 0;
    int frecv = 0;
    int rsend = 0;
    int rrecv = 0;

    Error se;
    Error re;
    Error de;
    Error hr;

    int lowmark;
    int himark;
    int rhimark;

    int sendCount = 0;
    long long sendBytes = 0;
    int recvCount = 0;
    long long recvBytes = 0;
    int sendTime = 0;
    int recvTime = 0;

    KeepAlive *keepAlive = nullptr;
};
