// Shared helpers of the map tests: a seeded random source, a guard that puts the process-wide
// case mode back, and random pattern and path makers over a small alphabet.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "support/strptr.h"

namespace maptest {

class CaseUseGuard
{
public:
    CaseUseGuard() : saved(StrPtr::caseUse) {}
    ~CaseUseGuard() { StrPtr::caseUse = saved; }

private:
    int saved;
};

// Deterministic per test: a failure names its seed and case number.
using Rng = std::mt19937;

inline int Pick(Rng &r, int n) { return static_cast<int>(r() % static_cast<unsigned>(n)); }

// Patterns of a few elements: literals from "aAb.", slashes, '*', "..." and %%1-%%3.
inline std::string RandomPattern(Rng &r, int maxElems = 7, int maxWild = 4)
{
    std::string p;
    int n = Pick(r, maxElems + 1), wilds = 0, dots = 0, pos = 0;
    for (int i = 0; i < n; ++i) {
        int k = Pick(r, 10);
        if (k < 3) {
            p += "aAb."[Pick(r, 4)];
        } else if (k < 5) {
            p += '/';
        } else if (wilds < maxWild && k < 7) {
            p += '*';
            ++wilds;
        } else if (wilds < maxWild && k < 8 && dots < 3) {
            p += "...";
            ++wilds, ++dots;
        } else if (wilds < maxWild && k < 9 && pos < 3) {
            p += "%%";
            p += static_cast<char>('1' + pos++);
            ++wilds;
        } else {
            p += "ab"[Pick(r, 2)];
        }
    }
    return p;
}

// A path shaped like the pattern (wildcards filled at random) or plain random bytes.
inline std::string RandomPath(Rng &r, const std::string &pattern, int longFill = 0)
{
    static const char bytes[] = "aAbB./";
    std::string s;
    if (Pick(r, 4) == 0) {
        int n = Pick(r, 12);
        for (int i = 0; i < n; ++i)
            s += bytes[Pick(r, 6)];
        return s;
    }
    for (size_t i = 0; i < pattern.size();) {
        bool dots = pattern.compare(i, 3, "...") == 0;
        bool star = pattern[i] == '*';
        bool pos = pattern.compare(i, 2, "%%") == 0 && i + 2 < pattern.size() &&
                   pattern[i + 2] >= '0' && pattern[i + 2] <= '9';
        if (dots || star || pos) {
            int n = Pick(r, longFill && Pick(r, 2) ? longFill : 4);
            for (int k = 0; k < n; ++k)
                s += bytes[Pick(r, dots ? 6 : 5)];
            i += star ? 1 : 3;
        } else {
            char c = pattern[i++];
            if (Pick(r, 8) == 0)
                c = bytes[Pick(r, 6)];
            else if (Pick(r, 6) == 0 && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
            s += c;
        }
    }
    return s;
}

} // namespace maptest
