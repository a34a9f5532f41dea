// ZVTunable: the process-wide tables of named numeric and string tunables (the first rows are the
// debug areas), set from "name=value,..." lists. Leans on StrBuf, Error and the MsgConfig texts.
#pragma once

#include <atomic>
#include <memory>

#include "support/zvtunabletable.h"

class Error;
class StrBuf;
struct ErrorId;

class ZVTunable
{
public:
    static constexpr int DebugCount = DT_LAST;
    static constexpr int NumericCount = ZVT_LAST;
    static constexpr int StringBase = ZVT_LAST + 1;
    static constexpr int StringCount = ZVT_STRING_LAST - StringBase;

    // One numeric row. Several threads read and set rows, so what changes is atomic.
    struct NumericRow
    {
        const char *name;
        std::atomic<int> isSet;
        std::atomic<int> value;
        int minVal;
        int maxVal;
        int modVal;                // a power of two
        int k;                     // the factor of a k suffix; its square for m
        std::atomic<int> original; // the value before the first Set
        int sensitive;
        const ErrorId *help; // null for the rows carried for other programs
        // Carried for other programs; nothing here reads them.
        const char *carriedText;
        int carried[5];
    };

    // One string row. The value is owned and replaced under a lock: read it through GetString.
    struct StringRow
    {
        const char *name;
        std::atomic<int> isSet;
        const char *def;
        char *value;
        int sensitive;
        const ErrorId *help;
        int carried[4];
        const char *allowed;
    };

    static NumericRow list[];
    static StringRow slist[];

    int IsKnown(const char *name) const; // 1 numeric, 2 string, 0 unknown
    int GetIndex(const char *name) const;
    const char *GetName(int index) const;
    int IsSet(int index) const;
    int IsSet(const char *name) const;
    int IsSensitive(int index) const;
    NumericRow *GetTunable(int index) const;
    StringRow *GetStringTunable(int position) const;
    bool IsStringTunable(int index) const { return index > NumericCount; }
    bool IsStringTunable(const char *name) const;

    // The current value of numeric row index; 0 for any other index, string ones included.
    int Value(int index) const;
    // The calling thread's override of debug area index, -1 when it has none.
    int Override(int index) const;
    int GetLevel(const char *name) const;

    // The set value of a string tunable, else its default; empty for anything else.
    std::unique_ptr<StrBuf> GetString(const char *name) const;
    std::unique_ptr<StrBuf> GetString(int index) const;

    void Set(const char *list);
    void Set(const char *name, const char *value);
    void SetTLocal(const char *list);
    // Sets the calling thread's override of debug area index (bounded); -1 removes it.
    void SetTLocal(int index, int value);
    void SetActive(int index, int value);
    void Unset(const char *name);
    void UnsetAll();
    void Unbuffer();

    static bool IsNumeric(const char *text);
    // Checks one value against the row's bounds without setting it: 1 when it may be set, else
    // 0 with the reason on the error (an unknown name, a value below or above the bounds).
    int IsValid(const char *name, const char *value, Error *e) const;

private:
    void SetList(const char *list, bool threadLocal);
};

extern ZVTunable zvtunable;
