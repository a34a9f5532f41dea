// Every test program runs in its own temporary home: HOME, ZVENVIRO, ZVTRUST and ZVTICKETS point
// into it, no inherited ZV* setting survives and LC_ALL is pinned. The folder is removed at exit.
#pragma once

#include <string>

namespace zvtest {

// The temporary home folder of this test process.
const std::string &TestHome();

// A fresh empty folder below the test home.
std::string MakeTempDir(const char *stem = "dir");

} // namespace zvtest
