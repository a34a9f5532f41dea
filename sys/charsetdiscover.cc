// CharSetApi::Discover: the locale guess, the charset named by LANG's code set (read through
// Enviro when one is given, else from the process environment), UTF-8 when there is none.
#include "i18n/charsetapi.h"

#include <cstdlib>
#include <cstring>

#include "sys/enviro.h"

namespace {

// Folds ASCII letters only, as the rest of the system compares names.
bool SameFolded(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z')
            y += 'a' - 'A';
        if (x != y || !y)
            return false;
    }
    return b[n] == '\0';
}

struct CodeSet
{
    const char *name;
    int cs;
};

const CodeSet codeSets[] = {
    {"ISO8859-1", CharSetApi::ISO8859_1},
    {"ISO8859-2", CharSetApi::ISO8859_2},
    {"ISO8859-5", CharSetApi::ISO8859_5},
    {"ISO8859-7", CharSetApi::ISO8859_7},
    {"ISO8859-15", CharSetApi::ISO8859_15},
    {"JISX0201.1976-0", CharSetApi::SHIFTJIS},
    {"JISX0208.1983-0", CharSetApi::SHIFTJIS},
    {"EUC-JP", CharSetApi::EUCJP},
    {"UTF-8", CharSetApi::UTF_8},
    {"GB2312.1980-0", CharSetApi::CP936},
    {"GB18030", CharSetApi::CP936},
    {"KSC5601.1987-0", CharSetApi::CP949},
};

} // namespace

CharSetApi::CharSet CharSetApi::Discover(Enviro *enviro)
{
    const char *lang = nullptr;
    if (enviro)
        lang = enviro->Get("LANG");
    if (!lang || !*lang)
        lang = getenv("LANG");
    if (!lang || !*lang || !strcmp(lang, "C"))
        return UTF_8;

    const char *dot = strchr(lang, '.');
    if (!dot)
        return UTF_8;
    const char *codeSet = dot + 1;
    const char *at = strchr(codeSet, '@');
    size_t n = at ? size_t(at - codeSet) : strlen(codeSet);

    for (const CodeSet &c : codeSets)
        if (SameFolded(codeSet, c.name, n))
            return c.cs;
    return UTF_8;
}
