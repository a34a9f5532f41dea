// MapParams: what each wildcard of a matched pattern took, as offsets into the matched text.
// Slots 0-9 are the positional wildcards, 10-19 the stars, 20-29 the dots. Self-contained.
#pragma once

struct MapParam
{
    int start = 0;
    int end = 0; // exclusive
};

struct MapParams
{
    static constexpr int Slots = 30;
    MapParam vector[Slots];
};
