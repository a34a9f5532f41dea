// zvpy::ZVMapMaker: the module's text forms of map lines over a MapApi, which does the mapping.
// Leans on MapApi, StrBuf and StrArray.
#include "python/zvmapmaker.h"

#include <cstring>

#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace zvpy {

namespace {

// Indexed by the MapType value, so the entries must stay in the order of the enumerators.
const char *const typePrefix[] = {"", "-", "+", "&"};

const char *PrefixOf(MapType type)
{
    // A type outside the table's range gets no prefix instead of an index past the end.
    return type >= MapTypeMap && type <= MapTypeAnd ? typePrefix[type] : "";
}

// Returns false and leaves type alone when c is no prefix, so callers set a default first, and a
// side without a prefix cannot undo the type an earlier side gave.
bool TypeOfPrefix(char c, MapType &type)
{
    switch (c) {
    case '-':
        type = MapTypeUnmap;
        return true;
    case '+':
        type = MapTypeOverlay;
        return true;
    case '&':
        type = MapTypeAnd;
        return true;
    default:
        return false;
    }
}

bool HasBlank(const StrPtr *s)
{
    // Only a space counts, the one character at which the one-text Insert splits; a tab does not
    // cause quoting.
    return std::memchr(s->Text(), ' ', s->Length()) != nullptr;
}

// One side of a two-text line: leading blanks and tabs outside quotes skipped, quotes dropped,
// a prefix at the first position taken as the type.
void ParseSide(const StrPtr &text, StrBuf &out, MapType &type)
{
    // Given "-//depot/a b" in its quotes, the quote only flips the state, the minus sets
    // MapTypeUnmap and is dropped, and out receives //depot/a b with its space.
    bool quoted = false, started = false;
    for (int i = 0; i < text.Length(); ++i) {
        char c = text.Text()[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!started && !quoted && (c == ' ' || c == '\t'))
            continue;
        // The prefix is looked for once: of --x the first minus gives the type and out receives
        // -x.
        if (!started) {
            started = true;
            if (TypeOfPrefix(c, type))
                continue;
        }
        out.AppendChar(c);
    }
}

} // namespace

ZVMapMaker::ZVMapMaker() : map(std::make_unique<MapApi>()) {}

void ZVMapMaker::Insert(const StrPtr &text)
{
    // Quotes are dropped and only flip the state, so a space between them is kept as text. The
    // first space outside them moves the output to the right side, and nothing moves it back.
    StrBuf left, right;
    bool quoted = false, inLeft = true;
    for (int i = 0; i < text.Length(); ++i) {
        char c = text.Text()[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            inLeft = false;
        } else {
            (inLeft ? left : right).AppendChar(c);
        }
    }
    if (!right.Length())
        right.Set(left);
    MapType type = MapTypeMap;
    if (left.Length() && TypeOfPrefix(left.Text()[0], type)) {
        // The remainder goes through a buffer of its own, because the StrRef points into the
        // storage of left, which the assignment overwrites.
        StrBuf rest(StrRef(left.Text() + 1, left.Length() - 1));
        left = rest;
    }
    map->Insert(left, right, type);
}

void ZVMapMaker::Insert(const StrPtr &left, const StrPtr &right)
{
    StrBuf l, r;
    MapType type = MapTypeMap;
    // Both sides share type, so the right prefix wins when both have one: -//a with +//b inserts
    // an overlay line from //a to //b.
    ParseSide(left, l, type);
    ParseSide(right, r, type);
    map->Insert(l, r, type);
}

void ZVMapMaker::Clear()
{
    map->Clear();
}

bool ZVMapMaker::Translate(const StrPtr &path, StrBuf &out, bool forward)
{
    return map->Translate(path, out, forward ? MapDirForward : MapDirBackward);
}

bool ZVMapMaker::Translate(const StrPtr &path, StrArray &out, bool forward)
{
    return map->Translate(path, out, forward ? MapDirForward : MapDirBackward);
}

int ZVMapMaker::Count()
{
    return map->Count();
}

std::unique_ptr<MapApi> ZVMapMaker::CopyMap(bool swap)
{
    auto copy = std::make_unique<MapApi>();
    // The case rule is set while the new map is still empty; at -1 it is left untouched.
    if (caseSetting != -1)
        copy->SetCaseSensitivity(caseSetting ? MapCaseFolded : MapCaseExact);
    int n = map->Count();
    for (int i = 0; i < n; ++i) {
        const StrPtr *left = map->GetLeft(i), *right = map->GetRight(i);
        copy->Insert(swap ? *right : *left, swap ? *left : *right, map->GetType(i));
    }
    return copy;
}

void ZVMapMaker::Reverse()
{
    // The swapped map is complete before the assignment frees the old one, from which its lines
    // are read.
    map = CopyMap(true);
}

ZVMapMaker *ZVMapMaker::Copy()
{
    auto *copy = new ZVMapMaker;
    copy->map = CopyMap(false);
    copy->caseSetting = caseSetting;
    return copy;
}

ZVMapMaker *ZVMapMaker::Join(ZVMapMaker *first, ZVMapMaker *second, Error *e)
{
    // A maker is returned even when e is set, so the caller must test e and still delete the
    // result.
    auto *joined = new ZVMapMaker;
    joined->map.reset(
        MapApi::Join(first->map.get(), MapDirForward, second->map.get(), MapDirForward, e));
    // Recorded for copies and reverses; the joined lines keep the case their join gave them.
    joined->caseSetting = first->caseSetting;
    return joined;
}

void ZVMapMaker::SetCaseSensitivity(bool sensitive)
{
    // Kept beside the map because CopyMap builds a new MapApi and has to apply the setting again.
    caseSetting = sensitive ? 0 : 1;
    map->SetCaseSensitivity(sensitive ? MapCaseExact : MapCaseFolded);
}

void ZVMapMaker::Lhs(StrArray &out)
{
    int n = map->Count();
    for (int i = 0; i < n; ++i) {
        const StrPtr *left = map->GetLeft(i);
        StrBuf *line = out.Put();
        // The quotes go round the prefix as well: an unmap line for //a b reads "-//a b", which
        // ParseSide turns back into the same side and type.
        bool quote = HasBlank(left);
        if (quote)
            line->Append("\"");
        line->Append(PrefixOf(map->GetType(i)));
        line->Append(left);
        if (quote)
            line->Append("\"");
    }
}

void ZVMapMaker::Rhs(StrArray &out)
{
    int n = map->Count();
    for (int i = 0; i < n; ++i) {
        const StrPtr *right = map->GetRight(i);
        StrBuf *line = out.Put();
        bool quote = HasBlank(right);
        if (quote)
            line->Append("\"");
        line->Append(right);
        if (quote)
            line->Append("\"");
    }
}

void ZVMapMaker::AsArray(StrArray &out)
{
    int n = map->Count();
    for (int i = 0; i < n; ++i) {
        const StrPtr *left = map->GetLeft(i), *right = map->GetRight(i);
        // A space on either side quotes both: //a b and //c become "//a b" "//c", which the
        // one-text Insert splits into the same pair.
        const char *quote = HasBlank(left) || HasBlank(right) ? "\"" : "";
        StrBuf *line = out.Put();
        *line << quote << PrefixOf(map->GetType(i)) << left << quote << " " << quote << right
              << quote;
    }
}

void ZVMapMaker::Inspect(StrBuf &out)
{
    out.Set("ZV.Map object: ");
    int n = map->Count();
    if (!n) {
        out.Append("(empty)");
        return;
    }
    out.Append("\n");
    for (int i = 0; i < n; ++i)
        out << "\t" << PrefixOf(map->GetType(i)) << map->GetLeft(i) << " " << map->GetRight(i)
            << "\n";
}

} // namespace zvpy
