// MapChar: one parsed element of a view-map pattern (a byte, a wildcard or the end) and the slot
// numbers that wildcards fill. Self-contained; MapHalf builds its element arrays from it.
#pragma once

enum MapCharClass
{
    MapCharEnd = 0,
    MapCharLiteral = 1,
    MapCharSlash = 2,
    MapCharPositional = 3, // %%0 - %%9
    MapCharStar = 4,       // *
    MapCharDots = 5        // ...
};

struct MapChar
{
    char c;                  // the byte; a wildcard's first byte
    signed char paramNumber; // the MapParams slot of a wildcard
    int cc;                  // MapCharClass

    bool IsWild() const { return cc >= MapCharPositional; }
    bool IsFixed() const { return cc == MapCharLiteral || cc == MapCharSlash; }
};

// The key of a wildcard in the strict order: a star's ordinal, a positional wildcard's digit.
inline int EffectiveParamNum(const MapChar *mc, int ordinal)
{
    if (mc->cc == MapCharStar)
        return ordinal;
    if (mc->cc == MapCharPositional)
        return mc->paramNumber;
    return -1;
}
