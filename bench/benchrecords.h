// The tagged records of the records benchmarks: record i's 10 variables, as bench/python_records.py
// makes them.
#pragma once

#include <cstdio>

inline const char *const recordNames[] = {"depotFile", "clientFile", "rev",      "change", "action",
                                          "type",      "time",       "fileSize", "digest", "owner"};

// The values of record i, written into buf and pointed at by out.
inline void Record(int i, const char *out[10], char buf[10][64])
{
    static const char *const actions[] = {"add", "edit", "delete"};
    static const char *const types[] = {"text", "binary+F", "text+x"};
    std::snprintf(buf[0], 64, "//depot/main/dir%03d/file%06d.txt", i % 1000, i);
    std::snprintf(buf[1], 64, "//ws/main/dir%03d/file%06d.txt", i % 1000, i);
    std::snprintf(buf[2], 64, "%d", i % 7 + 1);
    std::snprintf(buf[3], 64, "%d", 100000 + i);
    std::snprintf(buf[4], 64, "%s", actions[i % 3]);
    std::snprintf(buf[5], 64, "%s", types[i % 3]);
    std::snprintf(buf[6], 64, "%d", 1766700000 + i);
    std::snprintf(buf[7], 64, "%d", i * 37 % 100000);
    std::snprintf(buf[8], 64, "%032llX", static_cast<unsigned long long>(i) * 2654435761ULL);
    std::snprintf(buf[9], 64, "user%d", i % 50);
    for (int k = 0; k < 10; ++k)
        out[k] = buf[k];
}
