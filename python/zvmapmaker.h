// zvpy::ZVMapMaker: one view map (MapApi) for the Python type ZVMap, with the module's text forms
// of a map line: parsed from one text or a left/right pair, and written back as text.
#pragma once

#include <memory>

#include "map/mapapi.h"

class Error;
class StrArray;
class StrBuf;
class StrPtr;

namespace zvpy {

class ZVMapMaker
{
public:
    ZVMapMaker();
    ZVMapMaker(const ZVMapMaker &) = delete;
    ZVMapMaker &operator=(const ZVMapMaker &) = delete;

    // One text: the left side, a blank outside double quotes, the right side (the left again
    // when missing); a leading "-", "+" or "&" gives the line type.
    void Insert(const StrPtr &text);
    // Two texts, one a side; a leading "-", "+" or "&" on either sets the type, the right one
    // last.
    void Insert(const StrPtr &left, const StrPtr &right);
    void Clear();

    bool Translate(const StrPtr &path, StrBuf &out, bool forward);
    bool Translate(const StrPtr &path, StrArray &out, bool forward);
    int Count();

    // Left and right swapped on every line.
    void Reverse();
    // A new maker with the same lines and case setting; the caller owns it.
    ZVMapMaker *Copy();
    // The join of the first map's right side with the second's left side; the caller owns it.
    // A join too wild to be an answer sets the error.
    static ZVMapMaker *Join(ZVMapMaker *first, ZVMapMaker *second, Error *e);

    void SetCaseSensitivity(bool sensitive);

    // The lines as texts: left sides, right sides, whole lines, and the inspection text.
    void Lhs(StrArray &out);
    void Rhs(StrArray &out);
    void AsArray(StrArray &out);
    void Inspect(StrBuf &out);

private:
    // A new map with this one's case setting and its lines, swapped when asked.
    std::unique_ptr<MapApi> CopyMap(bool swap);

    std::unique_ptr<MapApi> map;
    // -1 not set (the MapApi default applies), 0 case-sensitive, 1 case-insensitive.
    int caseSetting = -1;
};

} // namespace zvpy
