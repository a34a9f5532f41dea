// ZVLibraries: the process-wide start-up and shut-down of what the client library and its
// extension runtime rely on (time, the interrupt handler, the network, the BLAKE3 hasher, OpenSSL,
// SQLite and libcurl), the allocator wrappers handed to OpenSSL and libcurl, and the switches for
// interrupt clean-up of new files and for zlib's routines.
#pragma once

#include <cstddef>

class Error;

class ZVLibraries
{
public:
    // Facility bits of the flags argument, the same for all four calls.
    enum
    {
        Core = 1, // date and time, the interrupt handler, the network layer, BLAKE3
        Sqlite = 2,
        Curl = 4,
        Openssl = 8,
        All = Core | Sqlite | Curl | Openssl
    };

    // Once per process, from one thread, before the first connection and after the last.
    static void Initialize(int flags, Error *e);
    static void Shutdown(int flags, Error *e);
    // Around the life of a thread that makes its own connections.
    static void InitializeThread(int flags, Error *e);
    static void ShutdownThread(int flags, Error *e);

    // SQLite and libcurl serve only the extension runtime's modules, which link them: the runtime
    // hands in their start-up when it is linked (dmec/clientscriptloader.cc). Without it the
    // Sqlite and Curl bits have nothing to start.
    struct ScriptFacilities
    {
        int (*sqliteInitialize)();
        int (*sqliteShutdown)();
        int (*curlInitialize)();
        void (*curlCleanup)();
    };
    static void SetScriptFacilities(const ScriptFacilities *facilities);

    static void DisableFileSysCreateOnIntr();
    static void EnableFileSysCreateOnIntr();
    static void DisableZlibOptimization();
};

// Allocator wrappers: the plain C allocator, in the forms OpenSSL and libcurl want. The file
// and line of the three-argument forms are ignored.
void *zvmalloc(size_t size);
void *zvmalloc(size_t size, const char *file, int line);
void *zvrealloc(void *p, size_t size);
void *zvrealloc(void *p, size_t size, const char *file, int line);
void zvfree(void *p);
void zvfree(void *p, const char *file, int line);
char *zvstrdup(const char *s);
void *zvcalloc(size_t count, size_t size);

void zvzlibng_disable_optimization();
