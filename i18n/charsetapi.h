// CharSetApi: the charset numbers and names of the whole system, their properties, and the guess
// of the user's charset from the locale. Leans on nothing but the settings look-up (Enviro).
#pragma once

class Enviro;
class StrBuf;

class CharSetApi
{
public:
    using CharSet = int;

    enum : int
    {
        CSLOOKUP_ERROR = -1,
        NOCONV = 0,
        UTF_8 = 1,
        ISO8859_1 = 2,
        UTF_16_NOBOM = 3,
        SHIFTJIS = 4,
        EUCJP = 5,
        WIN_US_ANSI = 6,
        WIN_US_OEM = 7,
        MACOS_ROMAN = 8,
        ISO8859_15 = 9,
        ISO8859_5 = 10,
        KOI8_R = 11,
        WIN_CP_1251 = 12,
        UTF_16_LE = 13,
        UTF_16_BE = 14,
        UTF_16_LE_BOM = 15,
        UTF_16_BE_BOM = 16,
        UTF_16 = 17,
        UTF_8_BOM = 18,
        UTF_32_NOBOM = 19,
        UTF_32_LE = 20,
        UTF_32_BE = 21,
        UTF_32_LE_BOM = 22,
        UTF_32_BE_BOM = 23,
        UTF_32 = 24,
        UTF_8_UNCHECKED = 25,
        UTF_8_UNCHECKED_BOM = 26,
        CP949 = 27,
        CP936 = 28,
        CP950 = 29,
        CP850 = 30,
        CP858 = 31,
        CP1253 = 32,
        CP737 = 33,
        ISO8859_7 = 34,
        CP1250 = 35,
        CP852 = 36,
        ISO8859_2 = 37,
    };

    static const char *Name(CharSet cs);
    // "auto" discovers the charset from the locale; other names match exactly. -1 when unknown.
    static CharSet Lookup(const char *name, Enviro *enviro = nullptr);
    static CharSet Discover(Enviro *enviro = nullptr);

    static int isUnicode(CharSet cs);
    static int Granularity(CharSet cs);
    static int CharSetCount() { return 38; }

    static void NormalizeLanguage(StrBuf &lang);
};
