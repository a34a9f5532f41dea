// NetBuffer: a send buffer, a receive buffer and optional raw-deflate compression in front of one
// connection's NetTransport, itself a NetTransport. Leans on StrBuf, zlib and the net tunables.
#pragma once

#include "net/nettransport.h"
#include "support/strbuf.h"
#include "support/strref.h"

struct z_stream_s;

class NetBuffer : public NetTransport
{
public:
    // Takes ownership of the transport.
    explicit NetBuffer(NetTransport *t);
    ~NetBuffer() override;

    NetBuffer(const NetBuffer &) = delete;
    NetBuffer &operator=(const NetBuffer &) = delete;

    int IsAlive() override;
    void SetupSocket() override { transport->SetupSocket(); }
    void ClientMismatch(Error *e) override { transport->ClientMismatch(e); }
    void SetMaxWait(int ms) override { transport->SetMaxWait(ms); }
    void DoHandshake(Error *e) override { transport->DoHandshake(e); }
    int HasAddress() override { return transport->HasAddress(); }
    StrPtr *GetAddress(int form) override { return transport->GetAddress(form); }
    StrPtr *GetPeerAddress(int form) override { return transport->GetPeerAddress(form); }
    int GetPortNum() override { return transport->GetPortNum(); }
    int IsSockIPv6() override { return transport->IsSockIPv6(); }
    int IsAccepted() override { return transport ? transport->IsAccepted() : 0; }

    // Buffers or writes the bytes; failures are in the errors (receive error first).
    void Send(const char *buffer, int length, Error *re, Error *se);
    void Send(const char *buffer, int length, Error *e) override { Send(buffer, length, e, e); }
    // The length asked for, or 0 on failure or at the end of the stream.
    int Receive(char *buffer, int length, Error *re, Error *se);
    int Receive(char *buffer, int length, Error *e) override
    {
        return Receive(buffer, length, e, e);
    }

    // Writes every pending byte, compressed output included.
    void Flush(Error *re, Error *se);
    // Tidies the receive buffer and reads once when it has room; 0 when there is no room.
    int Fill(Error *re, Error *se);

    // Grows the buffers to at least these capacities; never shrinks.
    void SetBufferSizes(int recvSize, int sendSize);
    void ResizeBuffer();

    // Switch one direction to raw deflate; a second call does nothing.
    void SendCompression(Error *e);
    void RecvCompression(Error *e);

    void Close() override { transport->Close(); }
    void SetBreak(KeepAlive *b) override { transport->SetBreak(b); }
    int GetSendBuffering() override { return transport->GetSendBuffering(); }
    int GetRecvBuffering() override { return transport->GetRecvBuffering(); }
    void Shutdown(Error *re, Error *se) override { transport->Shutdown(re, se); }
    void GetEncryptionType(StrBuf &v) override { transport->GetEncryptionType(v); }
    void GetPeerFingerprint(StrBuf &v) override { transport->GetPeerFingerprint(v); }
    NetSslCredentials *GetPeerCredentials() override { return transport->GetPeerCredentials(); }
    int DuplexReady() override;
    void GetInfo(StrBuf *b) override { transport->GetInfo(b); }
    int GetFd() override { return transport ? transport->GetFd() : -1; }

    // Unread received bytes (decompressed or not, as they arrived).
    int RecvReady() const { return static_cast<int>(io.recvPtr - rcvRead); }
    // The unread received bytes in place, for a look at what comes next without taking it;
    // nothing while receiving compressed, as those bytes are not inflated yet.
    StrRef RecvPending() const { return zin ? StrRef() : StrRef(rcvRead, RecvReady()); }

private:
    char *SendBase() { return sendBuf.Text(); }
    char *SendLimit() { return sendBuf.Text() + sendBuf.Length(); }
    char *RecvBase() { return recvBuf.Text(); }
    char *RecvLimit() { return recvBuf.Text() + recvBuf.Length(); }

    void ResetSend();
    void ResetRecv();
    void MakeSendRoom();
    void TidyRecv();
    void GrowRecv(int capacity);
    void GrowSend(int capacity);
    int Inflate(char *&dest, int &n, Error *re);
    int InflateEnded(int missing, Error *re);

    NetTransport *transport;
    StrBuf sendBuf; // length is the capacity
    StrBuf recvBuf; // length is the capacity
    NetIoPtrs io;   // pending output, and the space after the received data
    char *rcvRead;  // next unread received byte; unread bytes end at io.recvPtr
    int compressedPending = 0;
    int inflateHeld = 0; // inflate filled its output: it may still hold bytes for the next call
    // The compressed stream ended (1) or failed (2): nothing more can be received.
    int inflateDone = 0;
    z_stream_s *zin = nullptr;
    z_stream_s *zout = nullptr;
};
