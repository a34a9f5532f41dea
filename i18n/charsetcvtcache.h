// CharSetCvtCache: the converters of one client, made on first use and owned by the cache, one
// from UTF-8 and one to UTF-8 per charset.
#pragma once

#include "i18n/charsetcvt.h"

class CharSetCvtCache
{
public:
    CharSetCvtCache() = default;
    CharSetCvtCache(const CharSetCvtCache &) = delete;
    CharSetCvtCache &operator=(const CharSetCvtCache &) = delete;
    ~CharSetCvtCache();

    // The cached converter for the pair with its error cleared, or null.
    CharSetCvt *FindCvt(CharSetApi::CharSet from, CharSetApi::CharSet to);
    // Takes ownership; a pair without a UTF-8 side is deleted at once.
    void InsertCvt(CharSetApi::CharSet from, CharSetApi::CharSet to, CharSetCvt *cvt);

private:
    CharSetCvt **Slot(CharSetApi::CharSet from, CharSetApi::CharSet to, bool make);

    CharSetCvt **fromUtf8 = nullptr; // by target charset
    CharSetCvt **toUtf8 = nullptr;   // by source charset
};
