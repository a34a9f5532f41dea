// The converter cache: two tables of converters, indexed by the charset on the other side.
#include "i18n/charsetcvtcache.h"

namespace {

// Keeps converters in two arrays with one slot per charset, created by the first insert that needs
// them, so a search allocates nothing. Searching and inserting both get their place from Slot,
// which refuses a charset number outside 1 to CharSetCount() - 1 and a pair without UTF-8. The
// destructor frees both the converters and the arrays.
bool Valid(int cs)
{
    return cs > 0 && cs < CharSetApi::CharSetCount();
}

} // namespace

CharSetCvtCache::~CharSetCvtCache()
{
    CharSetCvt **tables[] = {fromUtf8, toUtf8};
    for (CharSetCvt **table : tables) {
        if (!table)
            continue;
        for (int i = 0; i < CharSetApi::CharSetCount(); i++)
            delete table[i];
        delete[] table;
    }
}

CharSetCvt **CharSetCvtCache::Slot(CharSetApi::CharSet from, CharSetApi::CharSet to, bool make)
{
    if (!Valid(from) || !Valid(to))
        return nullptr;
    CharSetCvt ***table;
    int index;
    // Tested first, so a pair with UTF-8 on both sides lands in fromUtf8.
    if (from == CharSetApi::UTF_8) {
        table = &fromUtf8;
        index = to;
    } else if (to == CharSetApi::UTF_8) {
        table = &toUtf8;
        index = from;
    } else {
        return nullptr;
    }
    if (!*table) {
        if (!make)
            return nullptr;
        *table = new CharSetCvt *[CharSetApi::CharSetCount()]();
    }
    return &(*table)[index];
}

CharSetCvt *CharSetCvtCache::FindCvt(CharSetApi::CharSet from, CharSetApi::CharSet to)
{
    CharSetCvt **slot = Slot(from, to, false);
    if (!slot || !*slot)
        return nullptr;
    (*slot)->ResetErr();
    return *slot;
}

void CharSetCvtCache::InsertCvt(CharSetApi::CharSet from, CharSetApi::CharSet to, CharSetCvt *cvt)
{
    CharSetCvt **slot = Slot(from, to, true);
    if (!slot) {
        delete cvt;
        return;
    }
    // Inserting the converter already held here must not delete it.
    if (*slot != cvt)
        delete *slot;
    *slot = cvt;
}
