// FirstLine: the first line a started test server prints on its pipe (its port), waited for up to a
// deadline. Leans on poll and read.
#pragma once

#include <string>

namespace zvtest {

// Reads fd until a newline or until ms milliseconds have passed, then closes it. The line without
// its newline, or an empty string when none came in time.
std::string FirstLine(int fd, int ms);

} // namespace zvtest
