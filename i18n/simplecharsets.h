// The single-byte charsets driven by tables: one row per charset with both directions of its map.
// The rows are generated (i18n/simplecharsettables.cc).
#pragma once

#include "i18n/charsetcvt.h"

struct SimpleCharSet
{
    const char *name;                // the charset's name (CharSetApi::Name)
    const CharSetCvt::MapEnt *toMap; // code point -> byte, sorted by code point
    int toMapSize;
    const unsigned short *fromMap; // one code point per byte from firstByte to 0xFF; 0xFFFD: none
    int firstByte;
};

extern const SimpleCharSet simples[15];
// Windows-1252 with its five undefined bytes taken from Windows-1251.
extern const SimpleCharSet simpleCp1252x;

// The row of a charset, or null when it has none.
const SimpleCharSet *FindSimpleCharSet(int charSet);
