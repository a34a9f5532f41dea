// StrPtr: a borrowed view of bytes (pointer and length) with the comparison and number routines
// every text in the library goes through. Self-contained; StrRef and StrBuf build on it.
#pragma once

#include <cstring>

class StrPtr
{
public:
    constexpr StrPtr() = default;

    char *Text() const { return buffer; }
    char *Value() const { return buffer; }
    unsigned char *UText() const { return reinterpret_cast<unsigned char *>(buffer); }
    int Length() const { return length; }
    char *End() const { return buffer + length; }
    unsigned char *UEnd() const { return UText() + length; }

    void SetLength(int len) { length = len; }
    void SetLength() { length = static_cast<int>(std::strlen(buffer)); }
    void SetEnd(char *end) { length = static_cast<int>(end - buffer); }

    char operator[](int i) const { return buffer[i]; }

    // Whole-text comparisons: Compare follows the case mode, CCompare always folds, XCompare is
    // exact.
    int Compare(const StrPtr &s) const { return SCompare(buffer, s.buffer); }
    int CCompare(const StrPtr &s) const { return CCompare(buffer, s.buffer); }
    int XCompare(const StrPtr &s) const { return std::strcmp(buffer, s.buffer); }
    int SCompare(const StrPtr &s) const { return SCompare(buffer, s.buffer); }

    // Prefix test: compares this string's Length bytes with the other text.
    int SCompareN(const StrPtr &s) const;

    // Exact equality.
    bool operator==(const char *s) const { return std::strcmp(buffer, s) == 0; }
    bool operator!=(const char *s) const { return std::strcmp(buffer, s) != 0; }
    bool operator==(const StrPtr &s) const
    {
        return length == s.length && std::memcmp(buffer, s.buffer, length) == 0;
    }
    bool operator!=(const StrPtr &s) const { return !(*this == s); }

    int Atoi() const { return static_cast<int>(Atoi64(buffer)); }
    long long Atoi64() const { return Atoi64(buffer); }
    bool IsNumeric(bool allowDecimal = false) const;
    bool StartsWith(const char *s, int n) const;
    bool EndsWith(const char *s, int n) const;

    static int CCompare(const char *a, const char *b);
    static int CCompareN(const char *a, const char *b, unsigned n);
    static int SCompare(const char *a, const char *b);
    static int SCompareF(unsigned char a, unsigned char b)
    {
        return caseUse == 0 ? a - b : Fold(a) - Fold(b);
    }
    static bool SEqualF(unsigned char a, unsigned char b)
    {
        return caseUse == 1 ? Fold(a) == Fold(b) : a == b;
    }
    static int NCompare(const char *a, const char *b);
    static int NCompareLeft(const unsigned char *a, const unsigned char *b);
    static int NCompareRight(const unsigned char *a, const unsigned char *b);

    // Lenient decimal parse: no digits gives 0, overflow wraps.
    static long long Atoi64(const char *s);
    // Strict parse (base 0): true only for a complete, in-range number. errno is kept.
    static bool Atoi64(const char *s, long long *value);
    // As the strict parse, but trailing text and an empty parse pass; false only on overflow.
    static bool Atoi64Lite(const char *s, long long *value);

    // Formatters write backwards from end (NUL at end[-1]) and return the first character.
    // Itoa64 needs 21 bytes, Itox 11, Itox64 19.
    static char *Itoa64(long long v, char *end);
    static char *Itoa(int v, char *end) { return Itoa64(v, end); }
    static char *Itox(unsigned v, char *end);
    static char *Itox64(unsigned long long v, char *end);

    // ASCII A-Z to a-z; every other byte stays.
    static constexpr unsigned char Fold(unsigned char c)
    {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
    }

    // The process-wide case mode: 0 exact, 1 folded, 2 folded with an exact tie-break.
    static int caseUse;
    // Set by every assignment through SetCaseFolding.
    static bool foldingSet;
    static void SetCaseFolding(int mode)
    {
        caseUse = mode;
        foldingSet = true;
    }
    static int CaseUsage() { return caseUse; }

protected:
    char *buffer = const_cast<char *>("");
    int length = 0;
};
