// ZVTunable: look-up, parsing and setting of the tunable tables of support/zvtunabletable.cc.
// Writers and string readers share one lock; numeric readers only load an atomic.
#include "support/zvtunable.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strbuf.h"

// Keeps named settings in two tables and turns text into values for them. A list such as
// "a=5,b=2k" is cut at its commas, each name is looked up, and a number is parsed in 64 bits,
// bounded and stored in its row; the thread-local form stores it in the calling thread's overrides
// instead. Numeric reads load the row's atomic, while strings are copied out under the lock that
// guards their replacement. The first set of a numeric row saves its earlier value, which
// unsetting puts back.
ZVTunable zvtunable;

namespace {

std::mutex tunableLock;

// Each thread's debug overrides, -1 meaning none.
constexpr std::array<int, ZVTunable::DebugCount> NoOverrides()
{
    std::array<int, ZVTunable::DebugCount> a{};
    a.fill(-1);
    return a;
}
thread_local std::array<int, ZVTunable::DebugCount> overrides = NoOverrides();

// Values are worked in 64 bits with their magnitude held at this cap, so that no suffix or
// digit string can wrap; every bound fits in an int, so clamping afterwards loses nothing.
constexpr long long ValueCap = 1LL << 40;

long long Capped(long long v)
{
    return v > ValueCap ? ValueCap : v < -ValueCap ? -ValueCap : v;
}

// The value text of an item, [p, end): an optional '-', decimal digits, then a k (times unit)
// and an m (times unit squared), either or both; anything after is ignored.
long long ParseValue(const char *p, const char *end, int unit)
{
    bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    long long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        v = Capped(v * 10 + (*p - '0'));
    if (negative)
        v = -v;
    // The two suffixes are tested in turn, so with a unit of 1024, 3k gives 3072, 2m gives 2097152
    // and 1km gives 1024 cubed.
    if (p < end && (*p == 'k' || *p == 'K')) {
        v = Capped(v * unit);
        ++p;
    }
    if (p < end && (*p == 'm' || *p == 'M'))
        v = Capped(Capped(v * unit) * unit);
    return v;
}

// Clamps to the row's bounds and rounds up to its modulus, stepping back one modulus when the
// rounding would carry past the maximum.
int Bounded(const ZVTunable::NumericRow &row, long long v)
{
    if (v < row.minVal)
        v = row.minVal;
    if (v > row.maxVal)
        v = row.maxVal;
    long long mod = row.modVal > 0 ? row.modVal : 1;
    // Adding mod - 1 and masking the low bits rounds up, which works only for a power of two. With
    // a maximum of 100 and a modulus of 16, 20 becomes 32, while 99 becomes 112, passes the
    // maximum and steps back to 96.
    long long rounded = (v + mod - 1) & ~(mod - 1);
    if (rounded > row.maxVal)
        rounded -= mod;
    // Stepping back can fall under the minimum when no multiple lies within the bounds: for 97 to
    // 100 and a modulus of 16, 98 goes to 112, then 96, so the clamped 98 is kept unaligned.
    if (rounded < row.minVal)
        rounded = v;
    return static_cast<int>(rounded);
}

// The name may be a slice of a longer list with no terminator of its own, so the row's name must
// also end at len; otherwise "ab" would match a row called "abc". A shorter row name fails in
// strncmp before rowName[len] is read.
bool NameIs(const char *rowName, const char *name, size_t len)
{
    return std::strncmp(rowName, name, len) == 0 && rowName[len] == '\0';
}

int FindNumeric(const char *name, size_t len)
{
    for (int i = 0; i < ZVTunable::NumericCount; ++i)
        if (NameIs(ZVTunable::list[i].name, name, len))
            return i;
    return -1;
}

int FindString(const char *name, size_t len)
{
    for (int i = 0; i < ZVTunable::StringCount; ++i)
        if (NameIs(ZVTunable::slist[i].name, name, len))
            return i;
    return -1;
}

char *CopyText(const char *p, size_t len)
{
    char *copy = new char[len + 1];
    std::memcpy(copy, p, len);
    copy[len] = '\0';
    return copy;
}

// Called with the lock held.
void StoreString(ZVTunable::StringRow &row, const char *p, size_t len)
{
    delete[] row.value;
    row.value = CopyText(p, len);
    row.isSet = 1;
}

void ClearString(ZVTunable::StringRow &row)
{
    delete[] row.value;
    row.value = nullptr;
    row.isSet = 0;
}

void ClearNumeric(ZVTunable::NumericRow &row)
{
    // original is filled by the first Set, so without this test a row that was never set would be
    // overwritten with a value that was never saved.
    if (row.isSet) {
        row.value = row.original.load();
        row.isSet = 0;
    }
}

bool IsNumericIndex(int index)
{
    return index >= 0 && index < ZVTunable::NumericCount;
}

bool IsStringIndex(int index)
{
    // Index ZVT_LAST, between the two ranges, belongs to neither table.
    return index >= ZVTunable::StringBase && index < ZVTunable::StringBase + ZVTunable::StringCount;
}

} // namespace

int ZVTunable::IsKnown(const char *name) const
{
    size_t len = std::strlen(name);
    if (FindNumeric(name, len) >= 0)
        return 1;
    return FindString(name, len) >= 0 ? 2 : 0;
}

int ZVTunable::GetIndex(const char *name) const
{
    size_t len = std::strlen(name);
    int i = FindNumeric(name, len);
    if (i >= 0)
        return i;
    i = FindString(name, len);
    return i >= 0 ? StringBase + i : -1;
}

const char *ZVTunable::GetName(int index) const
{
    if (IsNumericIndex(index))
        return list[index].name;
    if (IsStringIndex(index))
        return slist[index - StringBase].name;
    return nullptr;
}

int ZVTunable::IsSet(int index) const
{
    if (IsNumericIndex(index))
        return list[index].isSet;
    if (IsStringIndex(index))
        return slist[index - StringBase].isSet;
    return 0;
}

int ZVTunable::IsSet(const char *name) const
{
    int i = GetIndex(name);
    // An override counts as set only in the thread that holds it; an unknown name falls through as
    // -1, for which the index form gives 0.
    if (i >= 0 && i < DebugCount && overrides[i] != -1)
        return 1;
    return IsSet(i);
}

int ZVTunable::IsSensitive(int index) const
{
    if (IsNumericIndex(index))
        return list[index].sensitive;
    if (IsStringIndex(index))
        return slist[index - StringBase].sensitive;
    return 1;
}

ZVTunable::NumericRow *ZVTunable::GetTunable(int index) const
{
    return IsNumericIndex(index) ? &list[index] : nullptr;
}

ZVTunable::StringRow *ZVTunable::GetStringTunable(int position) const
{
    return position >= 0 && position < StringCount ? &slist[position] : nullptr;
}

bool ZVTunable::IsStringTunable(const char *name) const
{
    return FindString(name, std::strlen(name)) >= 0;
}

int ZVTunable::Value(int index) const
{
    return IsNumericIndex(index) ? list[index].value.load(std::memory_order_relaxed) : 0;
}

int ZVTunable::Override(int index) const
{
    return index >= 0 && index < DebugCount ? overrides[index] : -1;
}

int ZVTunable::GetLevel(const char *name) const
{
    int i = FindNumeric(name, std::strlen(name));
    if (i < 0)
        return 0;
    if (i < DebugCount && overrides[i] != -1)
        return overrides[i];
    return Value(i);
}

std::unique_ptr<StrBuf> ZVTunable::GetString(const char *name) const
{
    int i = FindString(name, std::strlen(name));
    return GetString(i >= 0 ? StringBase + i : -1);
}

std::unique_ptr<StrBuf> ZVTunable::GetString(int index) const
{
    auto out = std::make_unique<StrBuf>();
    if (!IsStringIndex(index))
        return out;
    // Copied under the lock: another thread may be replacing the value.
    std::lock_guard<std::mutex> hold(tunableLock);
    const StringRow &row = slist[index - StringBase];
    // A string set to empty text still counts as set, but reads as the default.
    if (row.isSet && row.value && *row.value)
        out->Set(row.value);
    else if (row.def)
        out->Set(row.def);
    return out;
}

void ZVTunable::Set(const char *text)
{
    SetList(text, false);
}

void ZVTunable::SetTLocal(const char *text)
{
    SetList(text, true);
}

void ZVTunable::SetTLocal(int index, int value)
{
    // -1 is kept out of Bounded, since a row whose minimum is 0 would turn it into 0, an override,
    // instead of removing one.
    if (index >= 0 && index < DebugCount)
        overrides[index] = value == -1 ? -1 : Bounded(list[index], value);
}

void ZVTunable::SetList(const char *text, bool threadLocal)
{
    if (!text)
        return;
    bool changed = false;
    for (const char *item = text;;) {
        const char *end = std::strchr(item, ',');
        if (!end)
            end = item + std::strlen(item);
        // The search stops at the item's end, so an item without '=' does not borrow one from the
        // next; its value text is then empty and parses as 0. Only the first '=' splits, so a
        // string value may hold more of them, but not a comma.
        const char *eq = static_cast<const char *>(std::memchr(item, '=', end - item));
        const char *nameEnd = eq ? eq : end;
        const char *valueText = eq ? eq + 1 : end;
        size_t nameLen = nameEnd - item;

        int i = FindNumeric(item, nameLen);
        if (threadLocal) {
            // Rows past the debug areas, strings and unknown names are skipped here. No lock is
            // needed, as only this thread sees its overrides.
            if (i >= 0 && i < DebugCount)
                overrides[i] = Bounded(list[i], ParseValue(valueText, end, list[i].k));
        } else if (i >= 0) {
            NumericRow &row = list[i];
            int v = Bounded(row, ParseValue(valueText, end, row.k));
            std::lock_guard<std::mutex> hold(tunableLock);
            // Only the first set saves the old value: from 5, setting 10 and then 20 keeps 5 as
            // the one Unset restores.
            if (!row.isSet)
                row.original = row.value.load();
            row.value = v;
            row.isSet = 1;
            changed = true;
        } else if ((i = FindString(item, nameLen)) >= 0) {
            std::lock_guard<std::mutex> hold(tunableLock);
            StoreString(slist[i], valueText, end - valueText);
            changed = true;
        }

        if (!*end)
            break;
        item = end + 1;
    }
    if (changed)
        Unbuffer();
}

void ZVTunable::Set(const char *name, const char *value)
{
    int i = FindString(name, std::strlen(name));
    if (i < 0)
        return;
    {
        std::lock_guard<std::mutex> hold(tunableLock);
        StoreString(slist[i], value ? value : "", value ? std::strlen(value) : 0);
    }
    Unbuffer();
}

void ZVTunable::SetActive(int index, int value)
{
    // Bounds, isSet and original are left alone, so if the row is not set, the next Set saves this
    // value as the one to restore; if it is set, Unset drops it.
    if (IsNumericIndex(index))
        list[index].value = value;
}

void ZVTunable::Unset(const char *name)
{
    size_t len = std::strlen(name);
    std::lock_guard<std::mutex> hold(tunableLock);
    int i = FindNumeric(name, len);
    if (i >= 0)
        ClearNumeric(list[i]);
    else if ((i = FindString(name, len)) >= 0 && slist[i].isSet)
        ClearString(slist[i]);
}

void ZVTunable::UnsetAll()
{
    std::lock_guard<std::mutex> hold(tunableLock);
    for (int i = 0; i < NumericCount; ++i)
        ClearNumeric(list[i]);
    for (int i = 0; i < StringCount; ++i)
        if (slist[i].isSet)
            ClearString(slist[i]);
}

void ZVTunable::Unbuffer()
{
    // Once is enough, and a second switch could race with a thread printing.
    static std::once_flag done;
    std::call_once(done, [] { std::setvbuf(stdout, nullptr, _IONBF, 0); });
}

bool ZVTunable::IsNumeric(const char *text)
{
    if (!text || !*text)
        return false;
    const char *p = text;
    bool negative = *p == '-';
    if (negative)
        ++p;
    long long v = 0;
    const char *digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Leaving as soon as the int range is passed keeps v from wrapping on a long digit string.
        v = v * 10 + (*p - '0');
        if (v > 2147483647)
            return false;
    }
    if (p == digits && !negative)
        return false;
    // A suffix lowers the limit so that the multiplied value still fits an int: at 1024 per k,
    // 2047m is 2146435072, while 2048m would be 2^31. Just one suffix is accepted, so 1km, which
    // ParseValue takes, is refused.
    long long limit = 2147483647;
    if (*p == 'k' || *p == 'K')
        limit = 2097150;
    else if (*p == 'm' || *p == 'M')
        limit = 2047;
    if (limit != 2147483647)
        ++p;
    return *p == '\0' && v <= limit;
}

int ZVTunable::IsValid(const char *name, const char *value, Error *e) const
{
    Error ignored;
    if (!e)
        e = &ignored;
    size_t len = std::strlen(name);
    int i = FindNumeric(name, len);
    if (i < 0) {
        if (FindString(name, len) >= 0)
            return 1;
        e->Set(MsgSupp::UnknownTunable) << name;
        return 0;
    }
    const NumericRow &row = list[i];
    const char *text = value ? value : "";
    // The same parse as in a Set, but the unbounded result is compared, so a value Set would clamp
    // is refused here. The modulus is not checked.
    long long v = ParseValue(text, text + std::strlen(text), row.k);
    int valid = 1;
    if (v < row.minVal) {
        e->Set(MsgSupp::TunableValueTooLow) << name << row.minVal;
        valid = 0;
    }
    // One failure is enough, also one the caller's error held already.
    if (!e->IsError() && v > row.maxVal) {
        e->Set(MsgSupp::TunableValueTooHigh) << name << row.maxVal;
        valid = 0;
    }
    return valid;
}
