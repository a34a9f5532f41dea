// StrOps: splitting command lines into words (blank- or separator-delimited with double-quote
// grouping, or by the quoting expression of RegMatch) and texts into lines, in place.
#include "support/strops.h"

#include <cstring>

#include "support/error.h"
#include "support/regmatch.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Gives tmp room for len bytes of words and their NULs without moving later; returns its start.
// No word output is longer than its input, and every NUL but the last stands for a separator.
char *SizeFor(StrBuf &tmp, int len)
{
    tmp.Clear();
    char *out = tmp.AppendRoom(len + 1);
    tmp.SetLength(0);
    return out;
}

template <class Sep> int SplitWords(StrBuf &tmp, const char *buf, char *vec[], int maxVec, Sep sep)
{
    int len = static_cast<int>(std::strlen(buf));
    char *out = SizeFor(tmp, len);
    int n = 0;
    int count = 0;
    const char *p = buf;
    while (count < maxVec) {
        while (*p && sep(*p))
            p++;
        if (!*p)
            break;
        vec[count++] = out + n;
        bool quoting = false;
        while (*p && (quoting || !sep(*p))) {
            if (*p != '"') {
                out[n++] = *p++;
            } else if (p[1] == '"') {
                out[n++] = '"';
                p += 2;
            } else {
                quoting = !quoting;
                p++;
            }
        }
        out[n++] = '\0';
    }
    tmp.SetLength(n);
    tmp.NulTerminate();
    return count;
}

} // namespace

int StrOps::Words(StrBuf &tmp, const char *buf, char *vec[], int maxVec)
{
    return SplitWords(tmp, buf, vec, maxVec, IsBlank);
}

int StrOps::Words(StrBuf &tmp, const char *buf, char *vec[], int maxVec, char sep)
{
    return SplitWords(tmp, buf, vec, maxVec, [sep](char c) { return c == sep; });
}

int StrOps::WordsQ(StrBuf *tmp, StrRef buf, char *vec[], int maxVec, Error *e)
{
    // A double-quoted word, a single-quoted word, or a run of anything but quotes and blanks.
    RegMatch re(0x02);
    re.compile("\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", e);
    if (e && e->Test())
        return 0;

    char *out = SizeFor(*tmp, buf.Length());
    if (maxVec <= 0)
        return 0;

    int n = 0;
    int count = 0;
    int pos = 0;
    const char *text = buf.Text();
    while (pos < buf.Length() && re.matches(text + pos, e)) {
        char c = text[pos];
        if (c == ' ' || c == '\t') {
            pos++;
            continue;
        }
        int begin = pos + re.begin();
        int end = pos + re.end();
        if (c == '"' || c == '\'') {
            // The quotes are not part of the word (a match too short to hold both gives
            // an empty word rather than a negative length).
            begin++;
            end = end - 1 < begin ? begin : end - 1;
        }
        vec[count++] = out + n;
        std::memcpy(out + n, text + begin, end - begin);
        n += end - begin;
        out[n++] = '\0';
        if (count == maxVec)
            break;
        pos += re.end() + 1;
    }
    tmp->SetLength(n);
    tmp->NulTerminate();
    if (e && e->Test())
        return 0;
    return count;
}

int StrOps::Lines(StrBuf *buf, char *vec[], int maxVec)
{
    if (maxVec < 1 || buf->Length() == 0)
        return 0;

    char *p = buf->Text();
    char *end = p + buf->Length();
    int count = 0;
    vec[count++] = p;
    while (p < end) {
        char *next;
        if (*p == '\n') {
            *p = '\0';
            next = p + 1;
        } else if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            p[0] = p[1] = '\0';
            next = p + 2;
        } else if (*p == '\r' && !(p + 1 < end && p[1] == '\r')) {
            // Of a run of carriage returns only the last ends the line.
            *p = '\0';
            next = p + 1;
        } else {
            p++;
            continue;
        }
        p = next;
        if (p < end) {
            if (count == maxVec)
                break;
            vec[count++] = p;
        }
    }
    return count;
}
