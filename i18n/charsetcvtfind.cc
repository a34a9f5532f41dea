// CharSetCvt::FindCvt: the factory that picks the converter for a pair of charsets, one of them
// UTF-8, and FindCachedCvt, its caching form.
#include "i18n/charsetcvt.h"

#include "i18n/charsetcvtcache.h"
#include "i18n/charsetcvtcp.h"
#include "i18n/charsetcvteucjp.h"
#include "i18n/charsetcvtshiftjis.h"
#include "i18n/charsetcvtsimple.h"
#include "i18n/charsetcvtutf16.h"
#include "i18n/charsetcvtutf8utf8.h"
#include "i18n/simplecharsets.h"

namespace {

// Chooses a converter class from the charset that stands opposite UTF-8 and the direction. FindCvt
// checks the pair and passes the other charset to Make, which tries the individually listed
// charsets, then the UTF-16 and UTF-32 families, then the single-byte tables, and gives null if
// none fits. FindCachedCvt asks the cache first and stores what it had to make.
bool Valid(int cs)
{
    return cs > 0 && cs < CharSetApi::CharSetCount();
}

// Byte order and mark of the UTF-16 and UTF-32 charsets, by offset from the "-nobom" one.
struct Order
{
    int byteOrder;
    int bom;
};

// Call this only when IsUtf16 or IsUtf32 holds, as any other number would index outside the table.
// It relies on the enum keeping each family in the order of the rows: UTF_16_LE takes row 1, and
// UTF_32_NOBOM takes row 0.
Order OrderOf(int cs)
{
    static const Order orders[] = {{-1, 0}, {1, 0}, {0, 0}, {1, 1}, {0, 1}, {-1, 1}};
    if (cs == CharSetApi::UTF_16_NOBOM)
        return orders[0];
    if (cs >= CharSetApi::UTF_16_LE && cs <= CharSetApi::UTF_16)
        return orders[cs - CharSetApi::UTF_16_LE + 1];
    return orders[cs - CharSetApi::UTF_32_NOBOM];
}

bool IsUtf16(int cs)
{
    return cs == CharSetApi::UTF_16_NOBOM ||
           (cs >= CharSetApi::UTF_16_LE && cs <= CharSetApi::UTF_16);
}
bool IsUtf32(int cs)
{
    return cs >= CharSetApi::UTF_32_NOBOM && cs <= CharSetApi::UTF_32;
}

// A converter between UTF-8 and other, in the direction fromUtf8.
CharSetCvt *Make(int other, bool fromUtf8)
{
    using C = CharSetApi;
    using U = CharSetCvtUTF8UTF8;
    int dir = fromUtf8 ? 1 : -1;
    switch (other) {
    case C::UTF_8:
        // The direction can be fixed, since FindCvt sends this pair through its first branch.
        return new U(1, U::UTF8_VALID_CHECK);
    case C::UTF_8_BOM:
        return new U(dir, U::UTF8_WRITE_BOM | U::UTF8_VALID_CHECK);
    case C::UTF_8_UNCHECKED:
        // The base class itself serves as the converter here.
        return new CharSetCvt;
    case C::UTF_8_UNCHECKED_BOM:
        return new U(dir, U::UTF8_WRITE_BOM);
    case C::ISO8859_1:
        // The two classes have different pointer types, so one arm is cast to the common base for
        // the conditional to compile.
        return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF8to8859_1)
                        : new CharSetCvt8859_1toUTF8;
    case C::SHIFTJIS:
        return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF8toShiftJis)
                        : new CharSetCvtShiftJistoUTF8;
    case C::EUCJP:
        return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF8toEUCJP)
                        : new CharSetCvtEUCJPtoUTF8;
    case C::CP949:
        return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF8toCp949)
                        : new CharSetCvtCp949toUTF8;
    case C::CP936:
        return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF8toCp936)
                        : new CharSetCvtCp936toUTF8;
    case C::CP950:
        return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF8toCp950)
                        : new CharSetCvtCp950toUTF8;
    }
    if (IsUtf16(other) || IsUtf32(other)) {
        Order o = OrderOf(other);
        if (IsUtf16(other))
            return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF816(o.byteOrder, o.bom))
                            : new CharSetCvtUTF168(o.byteOrder, o.bom);
        return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF832(o.byteOrder, o.bom))
                        : new CharSetCvtUTF328(o.byteOrder, o.bom);
    }
    if (const SimpleCharSet *row = FindSimpleCharSet(other))
        return fromUtf8 ? static_cast<CharSetCvt *>(new CharSetCvtUTF8toSimple(row))
                        : new CharSetCvtSimpletoUTF8(row);
    return nullptr;
}

} // namespace

CharSetCvt *CharSetCvt::FindCvt(CharSet from, CharSet to)
{
    // Make does not check the range itself, so this has to come first.
    if (!Valid(from) || !Valid(to))
        return nullptr;
    if (from == UTF_8)
        return Make(to, true);
    if (to == UTF_8)
        return Make(from, false);
    return nullptr;
}

CharSetCvt *CharSetCvt::FindCachedCvt(CharSetCvtCache *cache, CharSet from, CharSet to)
{
    // A hit comes back with its error cleared; the cache pointer must not be null.
    if (CharSetCvt *cvt = cache->FindCvt(from, to))
        return cvt;
    CharSetCvt *cvt = FindCvt(from, to);
    // Null is not stored, so an unsupported pair is tried afresh at each call. A converter that
    // was made always finds a slot, because FindCvt and the cache accept only valid pairs with a
    // UTF-8 side.
    if (cvt)
        cache->InsertCvt(from, to, cvt);
    // Still owned by the cache, so the caller must not delete it, unlike a result of FindCvt.
    return cvt;
}
