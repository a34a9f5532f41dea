// MapStrings: the root heads of a map side. Leans on MapHalf and VarArray.
#include "map/mapstrings.h"

#include "map/maphalf.h"
#include "support/zvdebug.h"

MapStrings::~MapStrings()
{
    for (int i = 0; i < entries.Count(); ++i)
        delete static_cast<Entry *>(entries.Get(i));
}

void MapStrings::Add(MapHalf *half, int hasSubDirs)
{
    *entries.New() = new Entry{half, hasSubDirs};
}

// The return value repeats flag. With no entry at i it is 0 and head is empty, so 0 alone does not
// tell a missing entry from one added with hasSubDirs 0.
int MapStrings::Get(int i, StrRef &head, int &flag) const
{
    const Entry *e = static_cast<const Entry *>(entries.Get(i));
    if (!e) {
        head.Set("", 0);
        return flag = 0;
    }
    // The length stops the head before the first wildcard: //depot/a/... gives the ten characters
    // //depot/a/.
    head.Set(e->half->Text(), e->half->GetFixedLen());
    return flag = e->hasSubDirs;
}

void MapStrings::Dump() const
{
    zvdebug.printf("strings for map:\n");
    for (int i = 0; i < entries.Count(); ++i) {
        const Entry *e = static_cast<const Entry *>(entries.Get(i));
        // Text() holds the whole pattern, so the precision cuts it to the fixed head.
        zvdebug.printf("\t-> %d: %.*s (%d)\n", i, e->half->GetFixedLen(), e->half->Text(),
                       e->hasSubDirs);
    }
}
