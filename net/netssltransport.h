// NetSslTransport: one TLS connection (client or server side) over the TCP transport's
// non-blocking socket; the process-wide client and server contexts, the handshake and the trust
// anchors. Leans on OpenSSL, NetTcpTransport and NetSslCredentials.
#pragma once

#include "net/nettcptransport.h"
#include "support/strbuf.h"

class NetSslCredentials;
struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

class NetSslTransport : public NetTcpTransport
{
public:
    NetSslTransport(int fd, bool accepted);
    NetSslTransport(int fd, bool accepted, NetSslCredentials *credentials);
    ~NetSslTransport() override;

    void SetupSocket() override;
    void MoreSetupSocket() override;
    void ClientMismatch(Error *e) override;
    void DoHandshake(Error *e) override;
    void Close() override;
    void GetEncryptionType(StrBuf &value) override { value.Set(encryptionType); }
    void GetPeerFingerprint(StrBuf &value) override;
    NetSslCredentials *GetPeerCredentials() override { return credentials; }
    int SendOrReceive(NetIoPtrs &io, Error *se, Error *re) override;
    void SetNagle(int mode) override;

    void SslClientInit(Error *e);
    void SslServerInit(StrPtr *listenAddress, Error *e);
    void ReleaseCreds();
    bool IsCleartext() const { return cleartext; }

    static void NotifyRestarting() { sIsRestarting = true; }
    static void ValidateRuntimeVsCompiletimeSSLVersion(Error *e);
    static void GetVersionString(StrBuf &out, unsigned long version);
    static bool CheckCtxErrors(const char *step, Error *e);
    static const char *GetSslErrorName(int code);
    // The reason a failed handshake reports for a library answer (kind), with the library's
    // queued error (code 0: none) or else the system error.
    static void FailureReason(StrBuf &out, int kind, const StrPtr &libText, unsigned long libCode,
                              int sysErr);

    // Trust anchors (net/netsslcacerts.cc).
    static bool LoadHashedDirCACerts(ssl_ctx_st *ctx, const char *dir, Error *e);
    static bool ExportClientCACertsPem(StrBuf *systemPem, StrBuf *pathPem, Error *e);

private:
    bool SslHandshake(Error *e);
    ssl_ctx_st *ClientVerifyStore();
    void FailHandshake(Error *e, bool markRead);
    static ssl_ctx_st *CreateAndInitializeSslContext(const char *side);

    StrBuf encryptionType;
    NetSslCredentials *credentials = nullptr;
    StrBuf cipherList;
    StrBuf cipherSuites;
    bool cleartext = false;
    bool ownCredentials = false;
    bio_st *bio = nullptr;
    // Records go out through this buffer, several to a system call; null when it could not
    // be made (the records then go straight to the socket).
    bio_st *outBuf = nullptr;
    // Bytes of the pending output that SSL_write took but the buffer still holds for a socket
    // that was full: they count as sent once the buffer is flushed.
    int staged = 0;
    ssl_st *ssl = nullptr;

    static ssl_ctx_st *sClientCtx;
    static ssl_ctx_st *sServerCtx;
    static bool sIsRestarting;
};

// File-level functions beside the transport (net/netsslcacerts.cc).
void LoadClientCACerts(ssl_ctx_st *pathCtx, ssl_ctx_st *systemCtx);
int LoadCACerts(ssl_ctx_st *ctx, const char *path);
bool AppendCACertsPem(ssl_ctx_st *ctx, StrBuf *out, Error *e);
ssl_ctx_st *GetClientCACtx();
