// The charset table: names, granularity and Unicode flags by number. The locale guess behind
// "auto" is in sys/charsetdiscover.cc.
#include "i18n/charsetapi.h"

#include <cstdlib>
#include <cstring>

#include "support/strbuf.h"

namespace {

// Keeps one row per charset, and the row's position is the charset's number, so rows must stay in
// the order of the CharSetApi constants. The property getters index the table after a range check,
// while Lookup scans it by name and returns the index it stops at.
struct CharSetRow
{
    const char *name;
    int granularity;
    int unicode;
};

// Indexed by charset number.
const CharSetRow charSets[] = {
    {"none", 1, 0},        {"utf8", 1, 1},          {"iso8859-1", 1, 0},
    {"utf16-nobom", 2, 1}, {"shiftjis", 1, 0},      {"eucjp", 1, 0},
    {"winansi", 1, 0},     {"winoem", 1, 0},        {"macosroman", 1, 0},
    {"iso8859-15", 1, 0},  {"iso8859-5", 1, 0},     {"koi8-r", 1, 0},
    {"cp1251", 1, 0},      {"utf16le", 2, 1},       {"utf16be", 2, 1},
    {"utf16le-bom", 2, 1}, {"utf16be-bom", 2, 1},   {"utf16", 2, 1},
    {"utf8-bom", 1, 1},    {"utf32-nobom", 4, 1},   {"utf32le", 4, 1},
    {"utf32be", 4, 1},     {"utf32le-bom", 4, 1},   {"utf32be-bom", 4, 1},
    {"utf32", 4, 1},       {"utf8unchecked", 1, 1}, {"utf8unchecked-bom", 1, 1},
    {"cp949", 1, 0},       {"cp936", 1, 0},         {"cp950", 1, 0},
    {"cp850", 1, 0},       {"cp858", 1, 0},         {"cp1253", 1, 0},
    {"cp737", 1, 0},       {"iso8859-7", 1, 0},     {"cp1250", 1, 0},
    {"cp852", 1, 0},       {"iso8859-2", 1, 0},
};

// CharSetCount() is a separate literal 38 that bounds every index here; this ties the row count to
// it, but cannot catch rows in the wrong order.
static_assert(sizeof(charSets) / sizeof(charSets[0]) == 38);

bool InTable(int cs)
{
    return cs >= 0 && cs < CharSetApi::CharSetCount();
}

} // namespace

// Null for a number outside the table, including the -1 of a failed Lookup.
const char *CharSetApi::Name(CharSet cs)
{
    return InTable(cs) ? charSets[cs].name : nullptr;
}

CharSetApi::CharSet CharSetApi::Lookup(const char *name, Enviro *enviro)
{
    if (!name)
        return CSLOOKUP_ERROR;
    // No row is called "auto", so it is handled before the scan; only this branch uses enviro.
    if (!strcmp(name, "auto"))
        return Discover(enviro);
    for (int cs = 0; cs < CharSetCount(); cs++)
        if (!strcmp(name, charSets[cs].name))
            return cs;
    return CSLOOKUP_ERROR;
}

int CharSetApi::isUnicode(CharSet cs)
{
    return InTable(cs) ? charSets[cs].unicode : 0;
}

// Bytes per code unit: 1, 2 or 4 for rows in the table, so 0 means only an unknown number.
int CharSetApi::Granularity(CharSet cs)
{
    return InTable(cs) ? charSets[cs].granularity : 0;
}

void CharSetApi::NormalizeLanguage(StrBuf &lang)
{
    if (lang == "jp") {
        lang.Set("ja-JP");
        return;
    }
    if (char *u = strchr(lang.Text(), '_'))
        *u = '-';
    // Cuts an encoding suffix: "en_us.utf8" is "en-us" after this step and "en-US" after the next.
    if (char *dot = strchr(lang.Text(), '.')) {
        lang.SetEnd(dot);
        lang.NulTerminate();
    }
    // Indexes 3 and 4 exist only from five characters up; only ASCII lowercase letters are
    // changed.
    if (lang.Length() > 4)
        for (int i = 3; i < 5; i++)
            if (lang.Text()[i] >= 'a' && lang.Text()[i] <= 'z')
                lang.Text()[i] -= 'a' - 'A';
}
