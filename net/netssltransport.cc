// NetSslTransport, the set-up half: construction, the process-wide client and server contexts
// with their versions, options and cipher lists, the handshake loop with its time limit, the
// verification store choice, the key-log file and the library version check.
#include "net/netssltransport.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "msgs/msgrpc.h"
#include "net/netsslcredentials.h"
#include "net/netssltrace.h"
#include "net/nettcpselector.h"
#include "net/netutils.h"
#include "support/error.h"
#include "sys/errorlog.h"

using netssl::StepOk;
using netssl::Traced;

// Built once by SslClientInit and then shared by outgoing connections, so it keeps the protocol
// bounds that were configured at that moment. Cipher lists are set per connection instead.
ssl_ctx_st *NetSslTransport::sClientCtx = nullptr;
// Non-null only once key, certificate and chain are all loaded, because SslServerInit drops a
// half-built context. Null makes the next accept or handshake build it.
ssl_ctx_st *NetSslTransport::sServerCtx = nullptr;
// Tells the next SslServerInit to discard the server context and credentials even though they
// exist. It is tested and cleared there under contextMutex.
bool NetSslTransport::sIsRestarting = false;

namespace {

// The output buffer's size: four records of the largest kind with their headers.
constexpr int kOutBufSize =
    4 * (SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD + SSL3_RT_HEADER_LENGTH);

// Ties a version number as the tunables write it (12 is TLS 1.2) to the OpenSSL option that turns
// that version off and the name used in traces.
struct TlsVersion
{
    int version;
    uint64_t option;
    const char *name;
};

// The row with version 0 ends the table; the loop in CreateAndInitializeSslContext stops there.
const TlsVersion tlsVersions[] = {{10, SSL_OP_NO_TLSv1, "NO_TLSv1.0"},
                                  {11, SSL_OP_NO_TLSv1_1, "NO_TLSv1.1"},
                                  {12, SSL_OP_NO_TLSv1_2, "NO_TLSv1.2"},
                                  {13, SSL_OP_NO_TLSv1_3, "NO_TLSv1.3"},
                                  {0, 0, nullptr}};

// Indexed by version minus 10, so 12 picks entry 2, TLS1_2_VERSION. ClampVersion keeps the index
// within 0 to 3, and the two must change together.
const int protoVersions[] = {TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION};

// Indexed by the result of SSL_get_error, so the order is fixed by OpenSSL: SSL_ERROR_WANT_READ is
// 2 and gives " (Want_Read)".
const char *const sslErrorNames[] = {" (None)",
                                     " (SSL_Protocol)",
                                     " (Want_Read)",
                                     " (Want_Write)",
                                     " (Want_X509_Lookup)",
                                     " (Syscall)",
                                     " (Zero_Return)",
                                     " (Want_Connect)",
                                     " (Want_Accept)",
                                     " (Want_Async)",
                                     " (Want_Async_Job)",
                                     " (Want_Client_Hello_CB",
                                     " (Want_Retry_Verify"};

const unsigned long sVersion1_0_0 = 0x10000000L;
const char sVerStr1_0_0[] = "1.0.0";
// Appears in the trace only; the version check compares the runtime library with sVersion1_0_0.
const char sCompileVersion[] = "3.5.0";

std::mutex contextMutex; // keeps two first connections from building a context twice

// The key log is a debugging aid: written only when ssl.keylog.file names a file, and created
// private. A failure goes to the assertion log and the connection proceeds.
void KeyLogFailed(const char *op, const StrBuf &name)
{
    // OpenSSL's key-log callback returns nothing, so the failure gets an Error of its own instead
    // of reaching the connection's.
    Error e;
    e.Sys(op, name.Text());
    AssertLog.Report(&e);
}

// OpenSSL calls this with one line per secret, without a newline. The file name is read afresh
// each time, so clearing the tunable stops the log even on contexts that already carry the
// callback.
void ZVSSLKeyLog(const SSL *, const char *line)
{
    std::unique_ptr<StrBuf> name = zvtunable.GetString(ZVT_SSL_KEYLOG_FILE);
    if (!name->Length())
        return;
    // O_APPEND puts every write at the end of the file, O_NOFOLLOW refuses a symbolic link as the
    // last part of the path, and mode 0600 applies only when the file is created here.
    int fd = ::open(name->Text(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        KeyLogFailed("open", *name);
        return;
    }
    StrBuf out;
    out << line << "\n";
    // Line and newline go out in one call so that lines of parallel connections are not mixed; a
    // short write counts as a failure.
    if (::write(fd, out.Text(), out.Length()) != out.Length())
        KeyLogFailed("write", *name);
    // The copy holds session secrets, so it is wiped before its memory is given back.
    OPENSSL_cleanse(out.Text(), out.Length());
    ::close(fd);
}

// Brings any setting into 10 to 13, the range of the tables above: 0 becomes 10, 12 stays 12 and
// 99 becomes 13.
int ClampVersion(int v)
{
    return v < 11 ? 10 : v > 13 ? 13 : v;
}

// The steady clock is not moved by changes of the system time. The result is cut to whole
// milliseconds, so a wait of 0.9 ms counts as 0.
long MsSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

// Compares subject and issuer, then lets X509_check_issued compare details such as key
// identifiers; the signature itself is not verified. A null certificate gives false, which
// DoHandshake then treats as chained.
bool IsSelfIssued(X509 *cert)
{
    return cert && X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0 &&
           X509_check_issued(cert, cert) == X509_V_OK;
}

} // namespace

const char *NetSslTransport::GetSslErrorName(int code)
{
    // The table covers 0 to 12; -1 or 13 would read outside it.
    if (code < 0 || code >= static_cast<int>(sizeof sslErrorNames / sizeof *sslErrorNames))
        return "(unknown)";
    return sslErrorNames[code];
}

// Used for connecting: the transport gets empty credentials of its own, which DoHandshake fills
// with the server's certificate.
NetSslTransport::NetSslTransport(int fd, bool accepted)
    : NetTcpTransport(fd, accepted), credentials(new NetSslCredentials), ownCredentials(true)
{
    SetupSocket();
}

// Used for accepting: the credentials stay the giver's property. A null pointer is replaced by an
// owned object, because SslServerInit uses credentials without testing it.
NetSslTransport::NetSslTransport(int fd, bool accepted, NetSslCredentials *creds)
    : NetTcpTransport(fd, accepted), credentials(creds)
{
    if (!credentials) {
        credentials = new NetSslCredentials;
        ownCredentials = true;
        zvdebug.printf("NetSslTransport ctor: NULL credentials given\n");
    }
    SetupSocket();
}

NetSslTransport::~NetSslTransport()
{
    // Close comes first, while the SSL object and the credentials still exist.
    Close();
    ReleaseCreds();
    if (ssl)
        SSL_free(ssl);
    ssl = nullptr;
}

// Deletes only credentials this transport owns and merely lets go of shared ones. Clearing both
// fields makes a second call do nothing.
void NetSslTransport::ReleaseCreds()
{
    if (credentials && ownCredentials) {
        credentials->ReleaseCredentials(true, true);
        delete credentials;
    }
    credentials = nullptr;
    ownCredentials = false;
}

void NetSslTransport::SetupSocket()
{
    if (zvdebug.Level(DT_NET) >= 1)
        zvdebug.printf("%s NetSslTransport::SetupSocket(fd=%d, reload=%d)\n", Dir(), t, reload);
    NetTcpTransport::SetupSocket();
}

void NetSslTransport::MoreSetupSocket()
{
    if (zvdebug.Level(DT_NET) >= 1)
        zvdebug.printf("%s NetSslTransport::MoreSetupSocket(fd=%d, reload=%d)\n", Dir(), t, reload);
    NetTcpTransport::MoreSetupSocket();
    encryptionType.Set("encrypted");
    // The cipher settings are copied here and used by DoHandshake, so a changed tunable reaches
    // only transports set up later. On a connecting transport the client tunable replaces the
    // general one, but only when it has been set explicitly.
    cipherList.Set(*zvtunable.GetString(ZVT_SSL_CIPHER_LIST));
    if (!isAccepted && zvtunable.IsSet(ZVT_SSL_CLIENT_CIPHER_LIST))
        cipherList.Set(*zvtunable.GetString(ZVT_SSL_CLIENT_CIPHER_LIST));
    cipherSuites.Set(*zvtunable.GetString(ZVT_SSL_CIPHER_SUITES));
    if (!isAccepted && zvtunable.IsSet(ZVT_SSL_CLIENT_CIPHER_SUITES))
        cipherSuites.Set(*zvtunable.GetString(ZVT_SSL_CLIENT_CIPHER_SUITES));
    SetNagle(zvtunable.Value(ZVT_NET_NAGLE));
}

void NetSslTransport::SetNagle(int mode)
{
    if (zvdebug.Level(DT_NET) >= 1)
        zvdebug.printf("%s NetSslTransport::SetNagle(fd=%d, reload=%d, enable=%d)\n", Dir(), t,
                       reload, mode);
    NetUtils::SetNagle(t, mode == 2 ? 0 : mode);
}

// Answers only on the connecting side, where the credentials describe the server. On an accepted
// transport they are this server's own, so the result stays empty there.
void NetSslTransport::GetPeerFingerprint(StrBuf &value)
{
    value.Clear();
    if (!isAccepted && credentials && credentials->GetFingerprint()->Length())
        value.Set(*credentials->GetFingerprint());
}

// Takes the major number from the top four bits and the next two from a byte each: 0x1010107f
// gives 1.1.1.
void NetSslTransport::GetVersionString(StrBuf &out, unsigned long version)
{
    out << static_cast<int>((version >> 28) & 0xF) << "."
        << static_cast<int>((version >> 20) & 0xFF) << "."
        << static_cast<int>((version >> 12) & 0xFF);
}

void NetSslTransport::ValidateRuntimeVsCompiletimeSSLVersion(Error *e)
{
    unsigned long runtime = OpenSSL_version_num();
    if (Traced(1)) {
        StrBuf rt;
        GetVersionString(rt, runtime);
        zvdebug.printf("%s OpenSSL runtime version %s\n", "<- ", rt.Text());
        zvdebug.printf("%s OpenSSL compile version %s\n", "<- ", sCompileVersion);
    }
    // The shift drops the low 12 bits, so patch letter and release status do not matter:
    // 0x0090807f becomes 0x908, below 0x10000, and is refused.
    if ((runtime >> 12) < (sVersion1_0_0 >> 12))
        e->Set(MsgRpc::SslLibMismatch) << sVerStr1_0_0;
}

// Empties the thread's error queue and reports each entry in e, returning whether there was one.
// PEM's "no start line" is skipped, since reading a PEM file to its end leaves it behind.
bool NetSslTransport::CheckCtxErrors(const char *step, Error *e)
{
    bool any = false;
    while (unsigned long code = ERR_get_error()) {
        if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE)
            continue;
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (Traced(2))
            zvdebug.printf("%s: %s\n", step, buf);
        e->Set(MsgRpc::SslCtx) << buf;
        any = true;
    }
    return any;
}

// Chooses the tunables by comparing side with exactly "Client"; other text means server. The
// caller owns the returned context and gets null if OpenSSL cannot create one.
ssl_ctx_st *NetSslTransport::CreateAndInitializeSslContext(const char *side)
{
    bool client = !std::strcmp(side, "Client");
    // StepOk looks at the oldest queued error, so a leftover one would be traced as a failure of
    // this step.
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    StrBuf step;
    step << "NetSslTransport::CreateAndInitializeSslContext SSL_CTX_new";
    if (!StepOk(step.Text(), ctx != nullptr))
        return nullptr;
    // Partial writes let SSL_write return after some records instead of the whole buffer. The
    // second mode lets a retry pass the same data at another address, which OpenSSL otherwise
    // rejects as a bad write retry.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2);
    step.Clear();
    step << "NetSslTransport::Ssl" << side << "Init SSL_CTX_set_options(NO_SSLv2)";
    StepOk(step.Text(), true, false);
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
    step.Clear();
    step << "NetSslTransport::Ssl" << side << "Init SSL_CTX_set_options(NO_SSLv3)";
    StepOk(step.Text(), true, false);
    // OpenSSL 3 reports a peer that closes without close_notify as a protocol error; the RPC
    // framing detects a cut message on its own, so such a close is an end of stream here.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);

    int min = zvtunable.Value(ZVT_SSL_TLS_VERSION_MIN);
    int max = zvtunable.Value(ZVT_SSL_TLS_VERSION_MAX);
    // The general tunable decides for a client only when it alone is set. If the general minimum
    // is set to 12 and the client one is unset, 12 applies; if both or neither are set, the client
    // value does.
    if (client) {
        if (zvtunable.IsSet(ZVT_SSL_CLIENT_TLS_VERSION_MIN) ||
            !zvtunable.IsSet(ZVT_SSL_TLS_VERSION_MIN))
            min = zvtunable.Value(ZVT_SSL_CLIENT_TLS_VERSION_MIN);
        if (zvtunable.IsSet(ZVT_SSL_CLIENT_TLS_VERSION_MAX) ||
            !zvtunable.IsSet(ZVT_SSL_TLS_VERSION_MAX))
            max = zvtunable.Value(ZVT_SSL_CLIENT_TLS_VERSION_MAX);
    }
    min = ClampVersion(min);
    max = ClampVersion(max);
    // The minimum wins over a contradictory maximum: 13 and 12 become 13 and 13, not an empty
    // range.
    if (max < min)
        max = min;
    if (Traced(3))
        zvdebug.printf("NetSslTransport::Ssl%sInit tlsmin=%d, tlsmax=%d\n", side, min, max);
    // OpenSSL 3 does not negotiate TLS 1.0 or 1.1 above security level 0. The level holds for the
    // whole context, so it also lifts the limits on key sizes and ciphers for newer versions.
    if (min < 12)
        SSL_CTX_set_security_level(ctx, 0);
    // With bounds 12 and 13 this switches off 10 and 11; with 12 and 12 it switches off 13 as
    // well.
    for (const TlsVersion *v = tlsVersions; v->version; ++v)
        if (v->version < min || v->version > max) {
            SSL_CTX_set_options(ctx, v->option);
            step.Clear();
            step << "NetSslTransport::Ssl" << side << "Init SSL_CTX_set_options(" << v->name << ")";
            StepOk(step.Text(), true, false);
        }
    // The system's configuration may carry its own bounds; the configured ones rule here.
    SSL_CTX_set_min_proto_version(ctx, protoVersions[min - 10]);
    SSL_CTX_set_max_proto_version(ctx, protoVersions[max - 10]);
    // Whole bursts of records per read call instead of a header and a body each.
    SSL_CTX_set_read_ahead(ctx, 1);
    // With read-ahead, received bytes can wait inside the SSL object while the socket has nothing
    // to read, so waiting on the socket alone can miss them.
    SSL_CTX_set_default_read_buffer_len(ctx, 128 * 1024);
    // Affects CBC suites such as AES256-SHA; GCM suites have no separate MAC.
    if (!zvtunable.Value(ZVT_SSL_ENABLE_ETM))
        SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
    // Decided when the context is built: naming a file later does not start a log on an existing
    // context.
    if (zvtunable.GetString(ZVT_SSL_KEYLOG_FILE)->Length())
        SSL_CTX_set_keylog_callback(ctx, ZVSSLKeyLog);
    return ctx;
}

// The lock spans both test and build, so parallel first connections share one context. After a
// failure the pointer stays null and the next call tries again.
void NetSslTransport::SslClientInit(Error *e)
{
    std::lock_guard<std::mutex> lock(contextMutex);
    if (sClientCtx)
        return;
    ValidateRuntimeVsCompiletimeSSLVersion(e);
    if (e->Test()) {
        if (Traced(1))
            zvdebug.printf("%s Version mismatch between compile OpenSSL version and runtime "
                           "OpenSSL version.\n",
                           Dir());
        return;
    }
    sClientCtx = CreateAndInitializeSslContext("Client");
    if (!sClientCtx)
        e->Set(MsgRpc::SslCtx) << "the connecting client";
}

// Makes the shared server context ready, rebuilding it and rereading the credentials after a
// restart notice. It takes contextMutex, which is not recursive, so callers must not hold it.
// Success returns from inside; everything that reaches the end has failed.
void NetSslTransport::SslServerInit(StrPtr *, Error *e)
{
    std::lock_guard<std::mutex> lock(contextMutex);
    if (sServerCtx && !sIsRestarting)
        return;
    // Remembered because the flag is cleared before the new credentials are known to be usable.
    bool restartOnEntry = sIsRestarting;
    if (sIsRestarting) {
        if (ssl)
            SSL_free(ssl);
        ssl = nullptr;
        // Drops only this reference: SSL objects made from the old context hold their own, so
        // connections already running go on with it.
        SSL_CTX_free(sServerCtx);
        sServerCtx = nullptr;
        credentials->ReleaseCredentials(true, true);
        sIsRestarting = false;
    }
    credentials->ReadCredentials(e);
    if (e->Test()) {
        if (Traced(1)) {
            StrBuf text;
            e->Fmt(text);
            zvdebug.printf("%s Failed: %s\n", "NetSslTransport::SslServerInit ReadCredentials",
                           text.Text());
        }
    } else {
        sServerCtx = CreateAndInitializeSslContext("Server");
        bool ok = sServerCtx != nullptr;
        // Errors left by building the context would otherwise be traced against the key step.
        ERR_clear_error();
        // The context takes its own references; the credentials keep theirs.
        if (ok)
            ok = StepOk("NetSslTransport::SslServerInit SSL_CTX_use_PrivateKey",
                        SSL_CTX_use_PrivateKey(sServerCtx, credentials->GetPrivateKey()) == 1);
        if (ok)
            ok = StepOk("NetSslTransport::SslServerInit SSL_CTX_use_certificate",
                        SSL_CTX_use_certificate(sServerCtx, credentials->GetCertificate()) == 1);
        for (int i = 0; ok && i < credentials->GetChainCount(); ++i) {
            X509 *c = credentials->GetChain(i);
            if (!c)
                continue;
            // SSL_CTX_add_extra_chain_cert takes over the caller's reference without adding one.
            // The extra reference is for the context, and is given back below if the call fails.
            X509_up_ref(c);
            ok = StepOk("NetSslTransport::SslServerInit SSL_CTX_add_extra_chain_cert",
                        SSL_CTX_add_extra_chain_cert(sServerCtx, c) == 1);
            if (!ok)
                X509_free(c);
        }
        if (ok) {
            // The server does not ask clients for a certificate.
            SSL_CTX_set_verify(sServerCtx, SSL_VERIFY_NONE, nullptr);
            return;
        }
        StrBuf text;
        // StepOk only peeked at the queue, so the failing step's error is still there to be
        // reported.
        netssl::PeekError(text);
        e->Net("NetSslTransport::SslServerInit", text.Text());
    }
    if (ssl)
        SSL_free(ssl);
    ssl = nullptr;
    SSL_CTX_free(sServerCtx);
    sServerCtx = nullptr;
    credentials->ReleaseCredentials(true, true);
    // Puts a pending restart back, so the next accept goes through the full reload again.
    sIsRestarting = restartOnEntry;
    e->Set(MsgRpc::SslCtx) << "the accepting server";
}

// Prefers the separate CA context and falls back to the connection's own, which needs a live ssl.
// The result is borrowed and must not be freed.
ssl_ctx_st *NetSslTransport::ClientVerifyStore()
{
    ssl_ctx_st *ctx = GetClientCACtx();
    return ctx ? ctx : SSL_get_SSL_CTX(ssl);
}

// Brings the transport back to its state before the handshake, so a later DoHandshake starts
// afresh. A reason already in e is kept; the general message is set only when e is empty, as after
// a failed SSL_new.
void NetSslTransport::FailHandshake(Error *e, bool markRead)
{
    if (markRead)
        lastRead = 1;
    if (Traced(1))
        zvdebug.printf("%s NetSslTransport::DoHandshake In fail error code.\n", Dir());
    if (ssl)
        SSL_free(ssl); // frees the BIO with it
    ssl = nullptr;
    // Both pointers would dangle after SSL_free, which released the BIOs.
    bio = outBuf = nullptr;
    staged = 0;
    if (e->Test())
        return;
    if (isAccepted)
        e->Set(MsgRpc::SslAcceptFailed) << portParser.GetPortText() << "";
    else
        e->Set(MsgRpc::SslConnectFailed) << portParser.GetPortText() << ""
                                         << "";
}

// Does nothing once ssl exists, so it can be called repeatedly. It creates the SSL object, sets
// ciphers and BIOs, runs SslHandshake and, when connecting, has the server's certificate checked.
// Every failure goes through FailHandshake, so ssl is null afterwards.
void NetSslTransport::DoHandshake(Error *e)
{
    if (ssl)
        return;
    StrBuf list;
    if (isAccepted) {
        if (!sServerCtx) {
            if (Traced(1))
                zvdebug.printf("NetSslTransport::DoHandshake(): Re-creating server SSL context\n");
            // Called before contextMutex is taken below, since SslServerInit locks it itself.
            SslServerInit(nullptr, e);
            if (e->Test()) {
                FailHandshake(e, false);
                return;
            }
        }
        ERR_clear_error();
        {
            // A restart on another thread may replace the context meanwhile.
            std::lock_guard<std::mutex> lock(contextMutex);
            // SSL_new takes its own reference to the context, so the lock is needed only for this
            // call. A context that has vanished gives a null ssl and the ordinary failure path.
            ssl = sServerCtx ? SSL_new(sServerCtx) : nullptr;
        }
        if (!StepOk("NetSslTransport::DoHandshake SSL_new", ssl != nullptr)) {
            FailHandshake(e, false);
            return;
        }
        // A configured list wins, then the secondary suite, then the minimum version. A minimum of
        // 10 or 11 adds AES256-SHA, because GCM suites need TLS 1.2. These lists do not govern TLS
        // 1.3, which uses cipherSuites.
        if (cipherList.Length())
            list.Set(cipherList);
        else if (zvtunable.Value(ZVT_SSL_SECONDARY_SUITE) == 1)
            list.Set("CAMELLIA256-SHA");
        else if (zvtunable.Value(ZVT_SSL_TLS_VERSION_MIN) <= 11)
            list.Set("ECDHE-RSA-AES128-GCM-SHA256:AES256-SHA");
        else
            list.Set("ECDHE-RSA-AES128-GCM-SHA256");
        // Without this the server would send TLS 1.3 session tickets after its handshake.
        SSL_set_num_tickets(ssl, 0);
    } else {
        if (!sClientCtx) {
            SslClientInit(e);
            if (e->Test()) {
                FailHandshake(e, false);
                return;
            }
        }
        ERR_clear_error();
        ssl = SSL_new(sClientCtx);
        if (!StepOk("NetSslTransport::DoHandshake SSL_new", ssl != nullptr)) {
            FailHandshake(e, false);
            return;
        }
        if (cipherList.Length())
            list.Set(cipherList);
        else
            list.Set("ECDHE-RSA-AES128-GCM-SHA256:HIGH:AES256-SHA:CAMELLIA256-SHA");
        StrBuf host(portParser.Host());
        // A port given without a host still needs a name for the server name extension.
        if (!host.Length())
            host.Set("localhost");
        SSL_set_tlsext_host_name(ssl, host.Text());
        StrBuf step;
        step << "NetSslTransport::DoHandshake SSL_set_tlsext_host_name: \"" << host << "\"";
        StepOk(step.Text(), true, false);
    }
    // OpenSSL skips names it does not know and fails only if no usable cipher remains.
    if (!StepOk("NetSslTransport::DoHandshake SSL_set_cipher_list",
                SSL_set_cipher_list(ssl, list.Text()) == 1)) {
        StrBuf text;
        netssl::PeekError(text);
        e->Net("NetSslTransport::DoHandshake SSL_set_cipher_list", text.Text());
        FailHandshake(e, false);
        return;
    }
    // An empty setting keeps OpenSSL's default TLS 1.3 suites.
    if (cipherSuites.Length() && !StepOk("NetSslTransport::DoHandshake SSL_set_ciphersuites",
                                         SSL_set_ciphersuites(ssl, cipherSuites.Text()) == 1)) {
        StrBuf text;
        netssl::PeekError(text);
        e->Net("NetSslTransport::DoHandshake SSL_set_ciphersuites", text.Text());
        FailHandshake(e, false);
        return;
    }
    if (Traced(2)) {
        zvdebug.printf("List of Cipher Suites supported:\n");
        STACK_OF(SSL_CIPHER) *ciphers = SSL_get_ciphers(ssl);
        for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); ++i)
            zvdebug.printf("  Priority %d: %s\n", i + 1,
                           SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    }
    ERR_clear_error();
    // BIO_NOCLOSE leaves the descriptor to the transport; freeing the SSL object does not close
    // it.
    bio = BIO_new_socket(t, BIO_NOCLOSE);
    if (!StepOk("NetSslTransport::DoHandshake BIO_new_socket", bio != nullptr)) {
        FailHandshake(e, false);
        return;
    }
    // A full buffer of records per write instead of one record (16 KB at most) each: the
    // buffer holds the chain's reference to the socket BIO, the read side its own.
    BIO *out = BIO_new(BIO_f_buffer());
    // The socket BIO starts with one reference and BIO_up_ref makes two, one for reading and one
    // for the chain under the buffer. SSL_set_bio takes both over, so SSL_free releases
    // everything.
    if (out && BIO_set_write_buffer_size(out, kOutBufSize) > 0 && BIO_up_ref(bio)) {
        BIO_push(out, bio);
        SSL_set_bio(ssl, bio, out);
        outBuf = out;
    } else {
        // Unbuffered fallback: BIO_free accepts null, and passing the same BIO for both sides uses
        // up just one reference.
        BIO_free(out);
        SSL_set_bio(ssl, bio, bio);
    }
    staged = 0;

    bool blocking = zvtunable.Value(ZVT_SSL_HANDSHAKE_BLOCKING) != 0;
    // In blocking mode SSL_accept or SSL_connect waits inside the call, so the limit in
    // SslHandshake is tested only if the call returns unfinished. Non-blocking mode is put back on
    // success and failure alike.
    if (blocking)
        SetSockBlocking(t, true);
    bool ok = SslHandshake(e);
    if (blocking)
        SetSockBlocking(t, false);
    if (!ok) {
        FailHandshake(e, true);
        return;
    }
    if (isAccepted)
        return;

    // This call gives a reference that X509_free returns below, while the chain still belongs to
    // ssl and must not be freed.
    X509 *cert = SSL_get1_peer_certificate(ssl);
    STACK_OF(X509) *peerChain = SSL_get_peer_cert_chain(ssl);
    // A lone self-issued certificate is checked against the connection's own store. A different
    // issuer, or any further certificate in the peer's chain, selects ClientVerifyStore. The chain
    // also contains the server's own certificate, hence the comparison.
    bool chained = !IsSelfIssued(cert);
    for (int i = 0; peerChain && i < sk_X509_num(peerChain); ++i)
        if (X509_cmp(sk_X509_value(peerChain, i), cert) != 0)
            chained = true;
    ssl_ctx_st *verifyCtx = chained ? ClientVerifyStore() : SSL_get_SSL_CTX(ssl);
    credentials->SetCertificate(cert, peerChain, SSL_CTX_get_cert_store(verifyCtx), e);
    if (cert && Traced(2)) {
        StrBuf subject, issuer;
        netssl::OneLine(X509_get_subject_name(cert), subject);
        netssl::OneLine(X509_get_issuer_name(cert), issuer);
        zvdebug.printf("Server certificate:\n\t subject: %s\n\t issuer: %s\n", subject.Text(),
                       issuer.Text());
    }
    X509_free(cert);
    // The TLS handshake has succeeded by now, but refused credentials still tear the connection
    // down before data can pass over it.
    if (e->Test()) {
        if (Traced(2))
            zvdebug.printf("(a) connect: Credential error");
        FailHandshake(e, false);
        return;
    }
    if (Traced(1))
        zvdebug.printf("NetSslTransport::DoHandshake %s certificate received\n",
                       chained ? "chain" : "self-signed");
}

// Appends the most exact reason at hand. A protocol error gives its fixed text plus the library's
// text and code, if there is one; other kinds put the error name first. Without a library code,
// other kinds fall back to the system's text for sysErr.
void NetSslTransport::FailureReason(StrBuf &out, int kind, const StrPtr &libText,
                                    unsigned long libCode, int sysErr)
{
    if (kind == SSL_ERROR_SSL)
        out << " (SSL protocol error)";
    else if (libCode)
        out << "{" << GetSslErrorName(kind) << ": " << libText << ": "
            << static_cast<long long>(libCode) << "}";
    if (libCode) {
        out << " [" << libText << " {" << static_cast<long long>(libCode) << "}]";
    } else if (kind != SSL_ERROR_SSL) {
        StrBuf text;
        Error::StrError(text, sysErr);
        out << " (" << text << ")";
    }
}

// Repeats the OpenSSL call until it finishes, fails or runs out of time, waiting on the socket in
// between. On false, e holds the reason and the caller must free ssl.
bool NetSslTransport::SslHandshake(Error *e)
{
    long long maxWait = GetMaxWait();
    long long limit = static_cast<long long>(zvtunable.Value(ZVT_SSL_CLIENT_TIMEOUT)) * 1000;
    // The limit is the larger of the two times, the wait slice at most 500 ms. With a timeout of
    // 30 s, a maxWait of 200 gives limit 30000 and slice 200, while 60000 gives limit 60000 and
    // slice 500.
    if (maxWait > 0 && maxWait > limit)
        limit = maxWait;
    int slice = maxWait >= 1 && maxWait <= 500 ? static_cast<int>(maxWait) : 500;
    long elapsed = 0;
    const StrBuf &port = portParser.GetPortText();

    for (;;) {
        // SSL_get_error also consults the thread's error queue, so an old entry would turn a plain
        // "want read" into a failure. errno is reset for the same reason.
        ERR_clear_error();
        errno = 0;
        int ret = isAccepted ? SSL_accept(ssl) : SSL_connect(ssl);
        int sysErr = errno;
        StrBuf libText;
        unsigned long libCode = netssl::PeekError(libText);
        int done = SSL_is_init_finished(ssl);
        if ((done != 0) != (ret == 1))
            zvdebug.printf("(0a) SslHandshake: done=%d, ret=%d\n", done, ret);
        if (done || ret == 1) {
            if (Traced(1))
                zvdebug.printf("%s NetSslTransport::SslHandshake %s\n", Dir(),
                               SSL_get_version(ssl));
            return true;
        }
        // Must come after the SSL call with the queue untouched; PeekError above only looks at it.
        int kind = SSL_get_error(ssl, ret);
        int readable = 0, writable = 0;
        const char *category = nullptr;
        bool details = true;
        bool general = false;
        switch (kind) {
        case SSL_ERROR_NONE:
            return true;
        case SSL_ERROR_WANT_READ:
            readable = 1;
            break;
        case SSL_ERROR_WANT_WRITE:
            writable = 1;
            break;
        case SSL_ERROR_WANT_CONNECT:
        case SSL_ERROR_WANT_ACCEPT:
            readable = writable = 1;
            break;
        case SSL_ERROR_SYSCALL:
            // A passing system error is retried in the direction OpenSSL was waiting for. With no
            // direction, the select below would have nothing to wait on, so the handshake fails.
            if (ret == -1 && IsRetryError(sysErr)) {
                readable = SSL_want_read(ssl);
                writable = SSL_want_write(ssl);
                if (!readable && !writable)
                    category = "(syscall failed: not readable or writable)";
            } else if (libCode && (ERR_GET_REASON(libCode) == SSL_R_UNSUPPORTED_PROTOCOL ||
                                   ERR_GET_REASON(libCode) == SSL_R_NO_PROTOCOLS_AVAILABLE)) {
                e->Set(MsgRpc::SslProtocolError) << port << libText;
                category = "(TLS protocol)";
                // The library text is already in the message just set, so it is not repeated as
                // detail.
                details = false;
            } else {
                category = "(syscall failed: no retry)";
            }
            break;
        // The peer closed the TLS session in mid-handshake; its address goes into the report.
        case SSL_ERROR_ZERO_RETURN: {
            e->Set(MsgRpc::SslProtocolError) << port << libText;
            StrBuf peer(*GetPeerAddress(2));
            e->Set(MsgRpc::SslCloseEOF) << peer;
            category = "(connection closed)";
            details = false;
            break;
        }
        case SSL_ERROR_SSL: {
            StrBuf text;
            if (libCode)
                text << libText << " {" << static_cast<long long>(libCode) << "}";
            e->Set(MsgRpc::SslProtocolError) << port << text;
            general = true;
            break;
        }
        default:
            general = true;
            break;
        }
        if (category || general) {
            StrBuf detail;
            if (general) {
                FailureReason(detail, kind, libText, libCode, sysErr);
                category = kind == SSL_ERROR_SSL ? "(SSL protocol error)" : "";
            } else if (libCode) {
                if (details)
                    detail = libText;
            } else {
                // Put back for e->Net, since calls made after the handshake step may have changed
                // errno.
                errno = sysErr;
                e->Net(isAccepted ? "accept" : "connect", "socket");
                Error::StrError(detail, sysErr);
            }
            if (isAccepted)
                e->Set(MsgRpc::SslAcceptFailed) << category << detail;
            else
                e->Set(MsgRpc::SslConnectFailed) << port << category << detail;
            return false;
        }

        auto before = std::chrono::steady_clock::now();
        int r = selector->Select(readable, writable, slice);
        // Adds the time really spent, because Select can return long before the slice is over.
        elapsed += MsSince(before);
        if (r < 0) {
            e->Sys("select", "socket");
            return false;
        }
        // During the first 10 ms the loop retries without a pause, which keeps quick handshakes
        // quick. The limit is not tested yet, so even a limit of 0 allows this much.
        if (elapsed < 11)
            continue;
        // Tested only after a wait, so the handshake can overrun the limit by about one slice.
        if (elapsed > limit) {
            if (isAccepted)
                e->Set(MsgRpc::SslAcceptTimeout) << port;
            else
                e->Set(MsgRpc::SslConnectTimeout) << port;
            return false;
        }
        // Keeps a socket that stays ready from spinning the loop; the pause is counted as 1 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        elapsed += 1;
    }
}
