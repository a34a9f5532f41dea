// RegMatch: picks the matcher by the fixed flag and hides match positions when inverted.
#include "support/regmatch.h"

#include "support/regex.h"

// RegMatch owns a single matcher, whose class follows from the flags given at construction, and
// forwards matching, positions and the pattern to it.
RegMatch::~RegMatch()
{
    delete regex;
}

void RegMatch::compile(const char *pattern, Error *e)
{
    // References from an earlier getPattern die here with the old matcher.
    delete regex;
    if (regex_flags & Fixed)
        regex = new RegexFixed(regex_flags);
    else
        regex = new Regex(regex_flags);
    regex->compile(pattern, e);
}

int RegMatch::matches(const char *text, Error *e)
{
    if (!regex)
        return regex_flags & Inverted ? 1 : 0;
    return regex->matches(text, e);
}

int RegMatch::begin() const
{
    return regex && !(regex_flags & Inverted) ? static_cast<int>(regex->matchBegin()) : 0;
}

int RegMatch::end() const
{
    return regex && !(regex_flags & Inverted) ? static_cast<int>(regex->matchEnd()) : 0;
}

const StrPtr &RegMatch::getPattern() const
{
    // Static, because the caller receives a reference that must outlive this call.
    static const StrBuf none;
    return regex ? regex->getPattern() : none;
}
