// Debug output of the containers at the "records" level.
// PLACEHOLDER until the debug levels land: the level is fixed at 0 and lines go to standard output.
#pragma once

#include <cstdarg>
#include <cstdio>

inline int RecordsDebugLevel()
{
    return 0;
}

inline void RecordsDebugPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void RecordsDebugPrintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
