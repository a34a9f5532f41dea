// SQLite and libcurl start-up for the script modules, libcurl with the client's allocator
// wrappers.
#include "script/modules/modulelibraries.h"

#include <curl/curl.h>
#include <sqlite3.h>

namespace {

void *CurlMalloc(size_t size)
{
    return zvmalloc(size);
}

void CurlFree(void *p)
{
    zvfree(p);
}

void *CurlRealloc(void *p, size_t size)
{
    return zvrealloc(p, size);
}

} // namespace

int zv_sqlite3_initialize()
{
    return sqlite3_initialize();
}

int zv_sqlite3_shutdown()
{
    return sqlite3_shutdown();
}

int zv_curl_global_init_mem()
{
    return curl_global_init_mem(CURL_GLOBAL_ALL, CurlMalloc, CurlFree, CurlRealloc, zvstrdup,
                                zvcalloc);
}

void zv_curl_global_cleanup()
{
    curl_global_cleanup();
}

const ZVLibraries::ScriptFacilities zvModuleFacilities = {
    zv_sqlite3_initialize, zv_sqlite3_shutdown, zv_curl_global_init_mem, zv_curl_global_cleanup};
