// Shared helpers of the map tests: a seeded random source, a guard that puts the process-wide
// case mode back, and random pattern and path makers over a small alphabet.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

inline int Pick(Rng &r, int n)
{
    return static_cast<int>(r() % static_cast<unsigned>(n));
}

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

// A pattern that the given one may cover: each wildcard becomes a few elements of the kinds it
// takes in (a dots wildcard also slashes and dots), now and then a stray element.
inline std::string RandomShape(Rng &r, const std::string &pattern)
{
    static const char *single[] = {"a", "b", "*", "%%1", "%%7"};
    static const char *any[] = {"a", "/", "*", "...", "%%2"};
    std::string s;
    for (size_t i = 0; i < pattern.size();) {
        bool dots = pattern.compare(i, 3, "...") == 0;
        bool star = pattern[i] == '*';
        bool pos = pattern.compare(i, 2, "%%") == 0 && i + 2 < pattern.size() &&
                   pattern[i + 2] >= '0' && pattern[i + 2] <= '9';
        if (dots || star || pos) {
            int n = Pick(r, 4);
            for (int k = 0; k < n; ++k)
                s += dots ? any[Pick(r, 5)] : single[Pick(r, 5)];
            i += star ? 1 : 3;
        } else {
            s += pattern[i++];
        }
        if (Pick(r, 24) == 0)
            s += any[Pick(r, 5)];
    }
    return s;
}

} // namespace maptest

namespace maptest {

// A line whose two sides use the same wildcards in the same order, literal runs between them.
struct RandomLine
{
    std::string lhs, rhs;
};

inline std::string RandomSegment(Rng &r, const char *roots)
{
    std::string s;
    int n = Pick(r, 3);
    for (int i = 0; i < n; ++i) {
        if (i || Pick(r, 2))
            s += '/';
        s += roots[Pick(r, static_cast<int>(std::char_traits<char>::length(roots)))];
    }
    return s;
}

inline RandomLine MakeRandomLine(Rng &r, const char *lroots = "ab", const char *rroots = "xy")
{
    static const char *wilds[] = {"*", "...", "%%1", "%%2"};
    std::vector<std::string> w;
    int n = Pick(r, 3);
    int dots = 0;
    bool used1 = false, used2 = false;
    for (int i = 0; i < n; ++i) {
        std::string x = wilds[Pick(r, 4)];
        if ((x == "..." && dots++ >= 2) || (x == "%%1" && used1) || (x == "%%2" && used2))
            x = "*";
        used1 |= x == "%%1";
        used2 |= x == "%%2";
        w.push_back(x);
    }
    RandomLine line{"//" + std::string(1, lroots[0]), "//" + std::string(1, rroots[0])};
    for (const std::string &x : w) {
        line.lhs += RandomSegment(r, lroots) + "/" + x;
        line.rhs += RandomSegment(r, rroots) + "/" + x;
    }
    if (Pick(r, 2)) {
        line.lhs += ".c";
        line.rhs += ".c";
    }
    return line;
}

} // namespace maptest
