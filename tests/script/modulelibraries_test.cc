// The SQLite and libcurl start-up that linking the script runtime hands to ZVLibraries.
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "client/zvlibraries.h"
#include "support/error.h"

namespace {

// The child starts the libraries, uses each, and stops them; its exit code says which step failed.
int UseEachFacility()
{
    Error e;
    ZVLibraries::Initialize(ZVLibraries::Core | ZVLibraries::Sqlite | ZVLibraries::Curl, &e);
    if (e.Test())
        return 1;
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, "create table t(x); insert into t values(1);", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        return 2;
    sqlite3_close(db);
    CURL *curl = curl_easy_init();
    if (!curl)
        return 3;
    // The wrappers handed to libcurl serve its string copies.
    char *copy = curl_easy_escape(curl, "a b", 0);
    if (!copy || std::string(copy) != "a%20b")
        return 4;
    curl_free(copy);
    curl_easy_cleanup(curl);
    ZVLibraries::Shutdown(ZVLibraries::Sqlite | ZVLibraries::Curl, &e);
    ZVLibraries::ShutdownThread(ZVLibraries::Openssl, &e);
    return e.Test() ? 5 : 0;
}

TEST(ModuleLibraries, EachFacilityStartsAndStops)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(UseEachFacility());
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
