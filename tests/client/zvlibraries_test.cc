// Library start-up and shut-down. Cases that depend on what the process has done before (OpenSSL
// refusing its allocator once it has allocated, an interrupt after shut-down) run in a child.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "client/zvlibraries.h"
#include "common/hermetic.h"
#include "support/error.h"
#include "sys/filesys.h"
#include "sys/signaler.h"

namespace {

// Runs body in a forked child; returns its raw wait status.
template <class F> int InChild(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(ZVLibraries, NoFlagsDoNothing)
{
    Error e;
    ZVLibraries::Initialize(0, &e);
    ZVLibraries::InitializeThread(0, &e);
    ZVLibraries::ShutdownThread(0, &e);
    ZVLibraries::Shutdown(0, &e);
    EXPECT_FALSE(e.Test());
}

TEST(ZVLibraries, OpensslRefusingTheAllocatorIsReportedAndStillInitialises)
{
    int status = InChild([] {
        // Once OpenSSL has allocated, it keeps the allocator it used.
        OPENSSL_free(OPENSSL_malloc(16));
        Error e;
        ZVLibraries::Initialize(ZVLibraries::Openssl, &e);
        StrBuf text;
        e.Fmt(text, EF_PLAIN);
        if (text != StrRef("Programming error:  CRYPTO_set_mem_functions(): Could not set "
                           "OpenSSL allocation functions."))
            _exit(1);
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx)
            _exit(2);
        SSL_CTX_free(ctx);
        Error done;
        ZVLibraries::Shutdown(ZVLibraries::Openssl, &done);
        _exit(done.Test() ? 3 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

void WriteMarker(void *path)
{
    std::ofstream(static_cast<const char *>(path)) << "ran";
}

TEST(ZVLibraries, InterruptAfterShutdownRunsNoCleanups)
{
    for (bool shutDown : {false, true}) {
        std::string marker = zvtest::MakeTempDir("intr") + "/cleanup";
        int status = InChild([&] {
            Error e;
            ZVLibraries::Initialize(ZVLibraries::Core, &e);
            signaler.Catch();
            signaler.OnIntr(WriteMarker, const_cast<char *>(marker.c_str()));
            if (shutDown)
                ZVLibraries::Shutdown(ZVLibraries::Core, &e);
            std::raise(SIGINT);
            _exit(9); // not reached: the interrupt ends the process
        });
        ASSERT_TRUE(WIFEXITED(status)) << shutDown;
        EXPECT_NE(WEXITSTATUS(status), 9) << shutDown;
        EXPECT_EQ(access(marker.c_str(), F_OK) == 0, !shutDown) << shutDown;
    }
}

TEST(ZVLibraries, Switches)
{
    ZVLibraries::DisableFileSysCreateOnIntr();
    EXPECT_EQ(ZVFileSysCreateOnIntr, 0);
    ZVLibraries::EnableFileSysCreateOnIntr();
    EXPECT_EQ(ZVFileSysCreateOnIntr, 1);
    ZVLibraries::DisableZlibOptimization(); // nothing to switch with this zlib; must not fail
}

TEST(ZVLibraries, AllocatorWrappers)
{
    char *p = static_cast<char *>(zvcalloc(4, 4));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], 0);
    p = static_cast<char *>(zvrealloc(p, 64, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    zvfree(p, __FILE__, __LINE__);
    char *s = zvstrdup("text");
    EXPECT_STREQ(s, "text");
    zvfree(s);
}

} // namespace
