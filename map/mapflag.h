// MapFlag: the kind of a view-map line, and MapTableT, the side of a line. Self-contained.
#pragma once

enum MapFlag
{
    MapFlagMap = 0,     // ' ' maps matching paths
    MapFlagUnmap = 1,   // '-' excludes them
    MapFlagOverlay = 2, // '+' maps without hiding older lines
    MapFlagHave = 3,    // '$' as '+'
    MapFlagAt = 4,      // '@' as a plain line
    MapFlagAnd = 5      // '&' an additional mapping
};

enum MapTableT
{
    MapTableLeft = 0,
    MapTableRight = 1
};

inline constexpr char MapFlagChar(int flag)
{
    return flag >= 0 && flag <= MapFlagAnd ? " -+$@&"[flag] : '?';
}

inline constexpr MapTableT MapOtherSide(MapTableT side)
{
    return side == MapTableLeft ? MapTableRight : MapTableLeft;
}
