// Trust anchors for outgoing TLS: ssl.client.ca.path (a PEM bundle or a hashed directory) and the
// system's CA store, the shared verification context, and their export as PEM. On this platform
// the system store is OpenSSL's default file and directory (SSL_CERT_FILE / SSL_CERT_DIR).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "msgs/msgrpc.h"
#include "net/netssltrace.h"
#include "net/netssltransport.h"
#include "support/error.h"
#include "sys/pathsys.h"

using netssl::Traced;

namespace {

// Gathers trusted CA certificates into OpenSSL contexts from two sources, the path in the tunable
// and the platform's default store. LoadClientCACerts decides which source is used; the default
// store and hashed directories are read through AddPemFile, while LoadCACerts hands the configured
// path to OpenSSL itself. GetClientCACtx builds one shared context on first use, under
// sClientCAMutex, and returns that same context afterwards. ExportClientCACertsPem instead fills
// two short-lived contexts, so that each source can be written out separately.
ssl_ctx_st *sClientCACtx = nullptr;
std::mutex sClientCAMutex;

// Eight hex digits, a '.', one or more decimal digits: the names c_rehash gives.
bool IsHashedName(const char *name)
{
    size_t n = std::strlen(name);
    // The length test comes first so that name[8] lies inside the string. "a1b2c3d4.0" has the
    // minimum of ten characters and passes; "a1b2c3d4.r0" fails at the 'r'.
    if (n < 10 || name[8] != '.')
        return false;
    for (int i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    for (size_t i = 9; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Adds every certificate of a PEM bundle to the store; the count added.
int AddPemFile(X509_STORE *store, const char *file)
{
    BIO *in = BIO_new_file(file, "r");
    if (!in)
        return 0;
    int added = 0;
    // Reading stops at the first block that yields no certificate, whether that is the end of the
    // file or a damaged entry.
    while (X509 *cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
        // Emptied on each pass so that PeekError reports this certificate's add and not an older
        // failure.
        ERR_clear_error();
        int ok = X509_STORE_add_cert(store, cert);
        StrBuf step, subject;
        netssl::OneLine(X509_get_subject_name(cert), subject);
        step << "NetSslTransport::LoadSystemCACerts SSL_CTX_set_options(" << subject
             << "): " << (ok ? "success" : "failed");
        StrBuf text;
        if (netssl::PeekError(text)) {
            if (Traced(1))
                zvdebug.printf("%s Failed: %s\n", step.Text(), text.Text());
        } else if (Traced(2)) {
            zvdebug.printf("%s Successfully called.\n", step.Text());
        }
        added += ok;
        // The store holds its own reference to a certificate it accepted, so this drops only the
        // reader's.
        X509_free(cert);
    }
    ERR_clear_error();
    BIO_free(in);
    return added;
}

// The system's trusted anchors: OpenSSL's default bundle, else its hashed directories.
void LoadSystemCACerts(ssl_ctx_st *ctx)
{
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    if (!store) {
        store = X509_STORE_new();
        SSL_CTX_set_cert_store(ctx, store);
    }
    const char *file = std::getenv(X509_get_default_cert_file_env());
    // The environment variable replaces the built-in name; if its file gives no certificate, the
    // directories below are tried, not the built-in file.
    if (!file)
        file = X509_get_default_cert_file();
    // One certificate from the bundle is enough to skip the directories.
    if (AddPemFile(store, file))
        return;
    const char *dirs = std::getenv(X509_get_default_cert_dir_env());
    if (!dirs)
        dirs = X509_get_default_cert_dir();
    // strtok_r writes terminators into its input, hence the copy. "/a::/b" yields "/a" and "/b",
    // as empty elements are skipped.
    StrBuf list(dirs);
    for (char *save = nullptr, *d = strtok_r(list.Text(), ":", &save); d;
         d = strtok_r(nullptr, ":", &save)) {
        // A directory that cannot be opened must not stop the others, so its error goes no
        // further.
        Error ignored;
        NetSslTransport::LoadHashedDirCACerts(ctx, d, &ignored);
    }
}

} // namespace

int LoadCACerts(ssl_ctx_st *ctx, const char *path)
{
    struct stat st;
    // An unset, empty or nonexistent path counts as nothing loaded, without a trace line.
    if (!path || !*path || ::stat(path, &st) != 0)
        return 0;
    bool dir = S_ISDIR(st.st_mode);
    ERR_clear_error();
    int r = dir ? SSL_CTX_load_verify_locations(ctx, nullptr, path)
                : SSL_CTX_load_verify_locations(ctx, path, nullptr);
    StrBuf text;
    if (netssl::PeekError(text) && Traced(1))
        zvdebug.printf(
            "%s Failed: %s\n",
            dir ? "NetSslTransport::LoadSystemCACerts SSL_CTX_load_verify_locations path"
                : "NetSslTransport::LoadSystemCACerts SSL_CTX_load_verify_locations file",
            text.Text());
    ERR_clear_error();
    return r == 1 ? 1 : 0;
}

void LoadClientCACerts(ssl_ctx_st *pathCtx, ssl_ctx_st *systemCtx)
{
    std::unique_ptr<StrBuf> path = zvtunable.GetString(ZVT_SSL_CLIENT_CA_PATH);
    if (path->Length()) {
        // "/ca.pem" replaces the system store if it loads, and falls back to that store if not.
        // "+/ca.pem" is used in addition to the system store, whatever its own result. An empty
        // value or a lone "+" leaves the system store alone.
        if (path->Text()[0] == '+') {
            if (path->Length() > 1)
                LoadCACerts(pathCtx, path->Text() + 1);
        } else if (LoadCACerts(pathCtx, path->Text())) {
            return;
        }
    }
    // A null systemCtx skips the system store; passing the same context twice merges both sources.
    if (systemCtx)
        LoadSystemCACerts(systemCtx);
}

bool NetSslTransport::LoadHashedDirCACerts(ssl_ctx_st *ctx, const char *dir, Error *e)
{
    DIR *d = opendir(dir);
    if (!d) {
        e->Sys("opendir", dir);
        return false;
    }
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    while (dirent *ent = readdir(d)) {
        if (!IsHashedName(ent->d_name))
            continue;
        auto p = PathSys::CreateUPtr();
        // readdir gives bare names, so each is joined to the directory before it is opened.
        p->SetLocal(StrRef(dir), StrRef(ent->d_name));
        AddPemFile(store, p->Text());
    }
    closedir(d);
    return true;
}

bool AppendCACertsPem(ssl_ctx_st *ctx, StrBuf *out, Error *e)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio) {
        e->Net("NetSslTransport::ExportClientCACertsPem BIO_new", "failed");
        e->Set(MsgRpc::SslCaExport);
        return false;
    }
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    // The object list is borrowed from the store and must not be freed here.
    STACK_OF(X509_OBJECT) *objs = store ? X509_STORE_get0_objects(store) : nullptr;
    for (int i = 0; objs && i < sk_X509_OBJECT_num(objs); ++i) {
        X509 *cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i));
        // A store can also hold CRLs, for which the certificate pointer is null; those are passed
        // over.
        if (cert && PEM_write_bio_X509(bio, cert) != 1) {
            StrBuf text;
            netssl::PeekError(text);
            e->Net("NetSslTransport::ExportClientCACertsPem PEM_write_bio_X509", text.Text());
            e->Set(MsgRpc::SslCaExport);
            BIO_free(bio);
            return false;
        }
    }
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before BIO_free. On the failure paths above,
    // out is left untouched.
    if (data && n > 0)
        out->Append(data, static_cast<unsigned>(n));
    BIO_free(bio);
    return true;
}

bool NetSslTransport::ExportClientCACertsPem(StrBuf *systemPem, StrBuf *pathPem, Error *e)
{
    // systemPem is optional, and null leaves the system store out of the export; pathPem is
    // required.
    if (systemPem)
        systemPem->Clear();
    pathPem->Clear();
    SSL_CTX *pathCtx = SSL_CTX_new(TLS_method());
    SSL_CTX *systemCtx = systemPem ? SSL_CTX_new(TLS_method()) : nullptr;
    if (!pathCtx || (systemPem && !systemCtx)) {
        e->Set(MsgRpc::SslCtx) << "the CA certificate export";
        // SSL_CTX_free accepts null, so it does not matter which of the two could not be created.
        SSL_CTX_free(pathCtx);
        SSL_CTX_free(systemCtx);
        return false;
    }
    LoadClientCACerts(pathCtx, systemCtx);
    bool ok = AppendCACertsPem(pathCtx, pathPem, e) &&
              (!systemCtx || AppendCACertsPem(systemCtx, systemPem, e));
    SSL_CTX_free(pathCtx);
    SSL_CTX_free(systemCtx);
    if (!ok)
        return false;
    std::unique_ptr<StrBuf> value = zvtunable.GetString(ZVT_SSL_CLIENT_CA_PATH);
    bool plus = value->Length() && value->Text()[0] == '+';
    const char *path = value->Text() + (plus ? 1 : 0);
    // An empty result is reported through e while the function still returns true, so a caller has
    // to look at both. An empty system store counts only when it was wanted, that is with a '+' or
    // when the path gave nothing.
    if (*path && !pathPem->Length())
        e->Set(MsgRpc::SslClientCaPathNotLoaded) << path;
    else if (systemPem && (plus || !pathPem->Length()) && !systemPem->Length())
        e->Set(MsgRpc::SslNoOsTrustAnchors);
    return true;
}

ssl_ctx_st *GetClientCACtx()
{
    // Held during the load too, so simultaneous first callers wait for one build. Later changes to
    // the tunable do not reach the finished context.
    std::lock_guard<std::mutex> lock(sClientCAMutex);
    if (!sClientCACtx) {
        if (Traced(1))
            zvdebug.printf("NetSslTransport::ClientVerifyStore loading CA certs\n");
        sClientCACtx = SSL_CTX_new(TLS_method());
        if (!sClientCACtx) {
            if (Traced(1))
                zvdebug.printf("NetSslTransport::ClientVerifyStore SSL_CTX_new failed\n");
            // The pointer is still null here, so the next call tries again.
            return nullptr;
        }
        LoadClientCACerts(sClientCACtx, sClientCACtx);
    }
    return sClientCACtx;
}
