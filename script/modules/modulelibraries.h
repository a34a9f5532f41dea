// The start-up and shut-down of SQLite and libcurl, which only the script modules use (lsqlite3,
// lcurl): handed to ZVLibraries when the script runtime is linked.
#pragma once

#include "client/zvlibraries.h"

int zv_sqlite3_initialize();
int zv_sqlite3_shutdown();
int zv_curl_global_init_mem();
void zv_curl_global_cleanup();

extern const ZVLibraries::ScriptFacilities zvModuleFacilities;
