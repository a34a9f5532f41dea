// SpecWords: word splitting and joining of form values. Leans on StrBuf.
#include "support/specwords.h"

#include <cstring>

namespace {

// ASCII white space only: bytes of 0x80 and above belong to words.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

int SpecWords::Split()
{
    char *p = buf.Text();
    char *end = buf.End();
    int count = 0;
    while (count < MaxWords) {
        while (p < end && IsBlank(*p))
            ++p;
        if (p >= end)
            break;
        if (*p == '"') {
            wv[count++] = ++p;
            char *quote = static_cast<char *>(std::memchr(p, '"', end - p));
            if (!quote)
                break;
            *quote = 0;
            p = quote + 1;
        } else {
            wv[count++] = p;
            while (p < end && !IsBlank(*p))
                ++p;
            if (p < end)
                *p++ = 0;
        }
    }
    wv[count] = nullptr;
    return count;
}

void SpecWords::Join(int count)
{
    buf.Clear();
    if (count > MaxWords)
        count = MaxWords + 1; // the slot past the last word is never a word
    for (int i = 0; i < count; ++i)
        if (i >= MaxWords || !wv[i])
            return;
    for (int i = 0; i < count; ++i) {
        if (i)
            buf << " ";
        const char *w = wv[i];
        bool quote = !*w || std::strchr(w, ' ') || std::strchr(w, '#');
        if (quote)
            buf << "\"" << w << "\"";
        else
            buf << w;
    }
}
