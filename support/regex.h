// The two matchers behind RegMatch: RegexFixed (plain substring search) and Regex (a V8Regex
// program), with their common interface RegexBase. Flags are those of RegMatch.
#pragma once

#include "support/strbuf.h"

class Error;
class V8Regex;

class RegexBase
{
public:
    RegexBase(int flags) : flags(flags) {}
    virtual ~RegexBase() = default;

    virtual void compile(const char *pattern, Error *e) = 0;
    virtual int matches(const char *text, Error *e) = 0;
    virtual long long matchBegin() const = 0;
    virtual long long matchEnd() const = 0;

    const StrPtr &getPattern() const { return pattern; }

protected:
    StrBuf pattern;
    int flags;
};

class RegexFixed : public RegexBase
{
public:
    using RegexBase::RegexBase;

    void compile(const char *pattern, Error *e) override;
    int matches(const char *text, Error *e) override;
    long long matchBegin() const override { return begin; }
    long long matchEnd() const override { return end; }

private:
    long long begin = 0;
    long long end = 0;
};

class Regex : public RegexBase
{
public:
    Regex(int flags);
    ~Regex() override;

    void compile(const char *pattern, Error *e) override;
    int matches(const char *text, Error *e) override;
    long long matchBegin() const override;
    long long matchEnd() const override;

private:
    V8Regex *regex;
    const char *text = nullptr; // start of the text last matched
    StrBuf upper;               // the upper-cased text, when matching without case
};
