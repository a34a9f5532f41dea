// Start-up and shut-down of the libraries under the client, in the order their users need.
#include "client/zvlibraries.h"

#include <cstdlib>
#include <cstring>

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "msgs/msgclient.h"
#include "net/netutils.h"
#include "support/blake3.h"
#include "support/datetime.h"
#include "support/error.h"
#include "sys/filesys.h"
#include "sys/signaler.h"

void *zvmalloc(size_t size)
{
    return std::malloc(size);
}

void *zvmalloc(size_t size, const char *, int)
{
    return std::malloc(size);
}

void *zvrealloc(void *p, size_t size)
{
    return std::realloc(p, size);
}

void *zvrealloc(void *p, size_t size, const char *, int)
{
    return std::realloc(p, size);
}

void zvfree(void *p)
{
    std::free(p);
}

void zvfree(void *p, const char *, int)
{
    std::free(p);
}

char *zvstrdup(const char *s)
{
    return strdup(s);
}

void *zvcalloc(size_t count, size_t size)
{
    return std::calloc(count, size);
}

namespace {

// The exact signatures the C libraries take; the overloads above cannot be named by address
// without a cast each time.
void *SslMalloc(size_t size, const char *file, int line)
{
    return zvmalloc(size, file, line);
}

void *SslRealloc(void *p, size_t size, const char *file, int line)
{
    return zvrealloc(p, size, file, line);
}

void SslFree(void *p, const char *file, int line)
{
    zvfree(p, file, line);
}

// What the extension runtime handed in, when it is linked.
const ZVLibraries::ScriptFacilities *scriptFacilities = nullptr;

} // namespace

// The table of selected routines this switch resets belongs to zlib-ng; the zlib this library
// links against has none and always runs its portable code, so there is nothing to switch.
void zvzlibng_disable_optimization() {}

void ZVLibraries::Initialize(int flags, Error *e)
{
    if (flags & Core) {
        DateTime::Centralize(0);
        signaler.Init();
        NetUtils::InitNetwork();
        // Pays the hasher's set-up cost now rather than in the first transfer.
        BLAKE3 hasher;
        hasher.Update("abc", 3);
        unsigned char digest[BLAKE3::Size];
        hasher.Final(digest);
    }
    if (flags & Openssl) {
        if (!CRYPTO_set_mem_functions(SslMalloc, SslRealloc, SslFree))
            e->Set(MsgClient::DevErr)
                << "CRYPTO_set_mem_functions(): Could not set OpenSSL allocation functions.";
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    }
    if (!scriptFacilities)
        return;
    if (flags & Sqlite)
        scriptFacilities->sqliteInitialize();
    if (flags & Curl)
        scriptFacilities->curlInitialize();
}

void ZVLibraries::Shutdown(int flags, Error *)
{
    if (scriptFacilities && (flags & Sqlite))
        scriptFacilities->sqliteShutdown();
    if (scriptFacilities && (flags & Curl))
        scriptFacilities->curlCleanup();
    if (flags & Core) {
        signaler.Disable();
        NetUtils::CleanupNetwork();
    }
    if (flags & Openssl) {
        CONF_modules_unload(1);
        OPENSSL_thread_stop();
    }
}

void ZVLibraries::InitializeThread(int, Error *) {}

void ZVLibraries::ShutdownThread(int flags, Error *)
{
    if (flags & Openssl)
        OPENSSL_thread_stop();
}

void ZVLibraries::SetScriptFacilities(const ScriptFacilities *facilities)
{
    scriptFacilities = facilities;
}

void ZVLibraries::DisableFileSysCreateOnIntr()
{
    ZVFileSysCreateOnIntr = 0;
}

void ZVLibraries::EnableFileSysCreateOnIntr()
{
    ZVFileSysCreateOnIntr = 1;
}

void ZVLibraries::DisableZlibOptimization()
{
    zvzlibng_disable_optimization();
}
