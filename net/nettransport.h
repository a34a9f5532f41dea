// NetTransport: one open byte stream (TCP, TLS, a child's standard streams, or the NetBuffer
// wrapped around one of them). Leans on KeepAlive, NetIoPtrs and Error.
#pragma once

#include "net/keepalive.h"
#include "net/netioptrs.h"

class Error;
class StrBuf;
class StrPtr;
class NetSslCredentials;

class NetTransport : public KeepAlive
{
public:
    ~NetTransport() override = default;

    int IsAlive() override = 0;
    void Clear() override {}
    int PollMs() override { return 500; }

    virtual void SetupSocket() {}
    virtual void MoreSetupSocket() {}
    virtual void ClientMismatch(Error *) {}
    virtual void SetMaxWait(int) {}
    virtual void DoHandshake(Error *) {}

    virtual int HasAddress() = 0;
    // The form selects the text of the address (see NetUtils::GetAddress).
    virtual StrPtr *GetAddress(int form) = 0;
    virtual StrPtr *GetPeerAddress(int form) = 0;
    virtual int GetPortNum() { return -1; }
    virtual int IsSockIPv6() { return 0; }
    virtual int IsAccepted() = 0;

    virtual void Send(const char *buffer, int length, Error *e) = 0;
    // Bytes read; 0 at the end of the stream, negative on failure.
    virtual int Receive(char *buffer, int length, Error *e) = 0;
    virtual void Close() = 0;
    virtual void SetBreak(KeepAlive *breakCallback) = 0;
    virtual int GetSendBuffering() = 0;
    virtual int GetRecvBuffering() = 0;
    virtual void Shutdown(Error *, Error *) {}

    virtual void GetEncryptionType(StrBuf &value);
    virtual void GetPeerFingerprint(StrBuf &value);
    virtual NetSslCredentials *GetPeerCredentials() { return nullptr; }

    // Writes from the send range and reads into the receive range, in one call when the
    // transport can; 1 when it moved bytes, 0 otherwise. Note the order: send error first.
    virtual int SendOrReceive(NetIoPtrs &io, Error *se, Error *re);
    virtual int DuplexReady() { return 1; }
    virtual void GetInfo(StrBuf *) {}
    virtual int GetFd() { return -1; }
    virtual int Peek(int fd, char *buffer, int length);

    // On an accepting socket: 1 when the peer opened with a TLS handshake record, 2 when it
    // sent something else, 0 when fewer than 3 bytes could be seen.
    int CheckForHandshake(int fd);
};
