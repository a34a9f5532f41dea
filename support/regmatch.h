// RegMatch: compiles a pattern under a set of flags and reports whether, and where, it occurs in
// a NUL-terminated text. Leans on the matchers of support/regex.h.
#pragma once

#include "support/strbuf.h"

class Error;
class RegexBase;

class RegMatch
{
public:
    // Flag bits; others are carried and ignored.
    enum : int
    {
        Fixed = 0x01,    // plain substring search
        Inverted = 0x10, // matches reports the opposite; begin and end report 0
        NoCase = 0x20,   // ASCII letters compared upper-cased
    };

    RegMatch(int regex_flags = 0) : regex_flags(regex_flags) {}
    ~RegMatch();
    RegMatch(const RegMatch &) = delete;
    RegMatch &operator=(const RegMatch &) = delete;

    void compile(const char *pattern, Error *e);
    int matches(const char *text, Error *e);
    int begin() const;
    int end() const;
    const StrPtr &getPattern() const;

private:
    RegexBase *regex = nullptr;
    int regex_flags;
};
