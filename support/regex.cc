// RegexFixed and Regex: substring search and the V8Regex driver, both optionally without case
// (ASCII letters upper-cased) and inverted.
#include "support/regex.h"

#include <cstring>

#include "support/error.h"
#include "support/regmatch.h"
#include "support/v8regex.h"

namespace {

// Matching without case rests on upper-casing both sides: RegexFixed does it character by
// character while scanning, Regex converts the pattern in compile and a copy of the text in
// matches. Each search leaves its match position behind for matchBegin and matchEnd, as offsets
// from the start of the text. Inversion changes the returned value alone.
inline char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void UpperCase(StrBuf &buf)
{
    char *p = buf.Text();
    for (int i = 0; i < buf.Length(); i++)
        p[i] = Upper(p[i]);
}

} // namespace

void RegexFixed::compile(const char *pat, Error *)
{
    pattern.Set(pat ? pat : "");
}

int RegexFixed::matches(const char *text, Error *)
{
    const char *pat = pattern.Text();
    const char *found = nullptr;
    if (!text) {
        // nothing to search
    } else if (!(flags & RegMatch::NoCase)) {
        found = std::strstr(text, pat);
    } else if (*pat) {
        // Tries each start in turn and stops at the first success, so the leftmost match wins:
        // "ab" in "xAB" fails at 0 and succeeds at 1, giving begin 1 and end 3.
        for (const char *s = text; *s && !found; s++) {
            const char *a = s;
            const char *b = pat;
            while (*a && *b && Upper(*a) == Upper(*b)) {
                a++;
                b++;
            }
            if (!*b)
                found = s;
        }
    }
    begin = found ? found - text : 0;
    end = found ? begin + pattern.Length() : 0;
    int hit = found != nullptr;
    return flags & RegMatch::Inverted ? !hit : hit;
}

Regex::Regex(int flags) : RegexBase(flags), regex(new V8Regex) {}

Regex::~Regex()
{
    delete regex;
}

void Regex::compile(const char *pat, Error *e)
{
    // Until the next matches call, a null text makes both positions 0.
    text = nullptr;
    pattern.Set(pat ? pat : "");
    if (flags & RegMatch::NoCase)
        UpperCase(pattern);
    regex->compile(pat ? pattern.Text() : nullptr, e);
}

int Regex::matches(const char *t, Error *e)
{
    if (t && (flags & RegMatch::NoCase)) {
        // The copy is a member because the match pointers refer to it after this call.
        // Upper-casing keeps the length, so offsets also fit the caller's text.
        upper.Set(t);
        UpperCase(upper);
        t = upper.Text();
    }
    text = t;
    int hit = regex->match(t, e);
    return flags & RegMatch::Inverted ? !hit : hit;
}

long long Regex::matchBegin() const
{
    const char *p = regex->matchBegin();
    return p && text ? p - text : 0;
}

long long Regex::matchEnd() const
{
    const char *p = regex->matchEnd();
    return p && text ? p - text : 0;
}
