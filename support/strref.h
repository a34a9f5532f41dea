// StrRef: a StrPtr set over text that someone else owns (a literal, a buffer, a slice of one).
// It never frees; the owner must outlive it. Leans on StrPtr.
#pragma once

#include "support/strptr.h"

class StrRef : public StrPtr
{
public:
    constexpr StrRef() = default;
    constexpr StrRef(const char *s, int len)
    {
        buffer = const_cast<char *>(s);
        length = len;
    }
    StrRef(const char *s) { Set(s); }
    StrRef(const StrPtr &s) { Set(s); }
    StrRef(const StrRef &) = default;
    StrRef &operator=(const StrRef &) = default;

    StrRef &operator=(const StrPtr &s)
    {
        Set(s);
        return *this;
    }
    StrRef &operator=(const char *s)
    {
        Set(s);
        return *this;
    }

    void Set(const char *s, int len)
    {
        buffer = const_cast<char *>(s);
        length = len;
    }
    void Set(const char *s) { Set(s, static_cast<int>(std::strlen(s))); }
    void Set(const StrPtr &s) { Set(s.Text(), s.Length()); }
    void Set(const StrPtr *s) { Set(s->Text(), s->Length()); }

    // Drops n bytes from the front.
    void operator+=(int n)
    {
        buffer += n;
        length -= n;
    }

    // The standard empty text: a single NUL byte, length 0.
    static const StrRef null;
    static const StrRef &Null() { return null; }
};

inline constexpr StrRef StrRef::null{"", 0};
