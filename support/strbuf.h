// StrBuf: a StrPtr that owns a growing, NUL-terminated heap buffer. Until it needs storage it
// points at one shared zero byte, so empty buffers cost nothing. Including this header also gives
// StrPtr, StrRef, StrFixed and StrHuman.
#pragma once

#include "support/strptr.h"
#include "support/strref.h"

#include <cstring>

class StrBuf : public StrPtr
{
public:
    StrBuf() { buffer = nullStrBuf; }
    StrBuf(const StrBuf &s) : StrBuf() { UAppend(&s); }
    StrBuf(StrBuf &&s) noexcept : StrBuf() { Swap(s); }
    StrBuf(const StrPtr &s) : StrBuf() { UAppend(&s); }
    StrBuf(const char *s) : StrBuf() { UAppend(s); }
    ~StrBuf()
    {
        if (buffer && buffer != nullStrBuf)
            FreeStorage(buffer);
    }

    StrBuf &operator=(const StrBuf &s)
    {
        if (this != &s)
            Set(&s);
        return *this;
    }
    StrBuf &operator=(StrBuf &&s) noexcept
    {
        if (this != &s) {
            StrBuf gone;
            s.Swap(gone);
            Swap(gone);
        }
        return *this;
    }
    StrBuf &operator=(const StrPtr &s)
    {
        Set(&s);
        return *this;
    }
    StrBuf &operator=(const StrRef &s)
    {
        Set(&s);
        return *this;
    }
    StrBuf &operator=(const char *s)
    {
        Set(s);
        return *this;
    }

    // Bytes of storage, the NUL's included; 0 at the shared byte.
    unsigned BufSize() const { return size; }

    void Clear()
    {
        length = 0;
        if (size)
            buffer[0] = 0;
    }

    // Copy in; a text that already is this buffer's storage stays as it is.
    void Set(const char *s, unsigned len)
    {
        if (s == buffer) {
            if (len < static_cast<unsigned>(length)) {
                length = static_cast<int>(len);
                buffer[len] = 0;
            }
            return;
        }
        Clear();
        UAppend(s, len);
    }
    void Set(const char *s) { Set(s, static_cast<unsigned>(std::strlen(s))); }
    void Set(const StrPtr *s) { Set(s->Text(), static_cast<unsigned>(s->Length())); }
    void Set(const StrPtr &s) { Set(&s); }

    // Append allows the source to lie inside this buffer; UAppend does not.
    void Append(const char *s, unsigned len)
    {
        unsigned old = static_cast<unsigned>(length);
        unsigned long long want = old + static_cast<unsigned long long>(len);
        if (want + 1 > size)
            s = GrowFor(want, s, len);
        else
            length = static_cast<int>(want);
        std::memmove(buffer + old, s, len);
        buffer[length] = 0;
    }
    void Append(const char *s) { Append(s, static_cast<unsigned>(std::strlen(s))); }
    void Append(const StrPtr *s) { Append(s->Text(), static_cast<unsigned>(s->Length())); }
    void Append(const StrPtr &s) { Append(&s); }

    void UAppend(const char *s, unsigned len)
    {
        unsigned old = static_cast<unsigned>(length);
        unsigned long long want = old + static_cast<unsigned long long>(len);
        if (want + 1 > size)
            GrowTo(want, old);
        else
            length = static_cast<int>(want);
        std::memcpy(buffer + old, s, len);
        buffer[length] = 0;
    }
    void UAppend(const char *s) { UAppend(s, static_cast<unsigned>(std::strlen(s))); }
    void UAppend(const StrPtr *s) { UAppend(s->Text(), static_cast<unsigned>(s->Length())); }
    void UAppend(const StrPtr &s) { UAppend(&s); }

    // As Append, but growth gives exactly the needed size: for buffers filled once.
    void BlockAppend(const char *s, unsigned len);
    void BlockAppend(const char *s) { BlockAppend(s, static_cast<unsigned>(std::strlen(s))); }
    void BlockAppend(const StrPtr *s)
    {
        BlockAppend(s->Text(), static_cast<unsigned>(s->Length()));
    }
    void UBlockAppend(const char *s, unsigned len)
    {
        unsigned old = static_cast<unsigned>(length);
        unsigned long long want = old + static_cast<unsigned long long>(len);
        if (want + 1 > size)
            ReserveTo(want, old);
        else
            length = static_cast<int>(want);
        std::memcpy(buffer + old, s, len);
        buffer[length] = 0;
    }
    void UBlockAppend(const char *s) { UBlockAppend(s, static_cast<unsigned>(std::strlen(s))); }
    void UBlockAppend(const StrPtr *s)
    {
        UBlockAppend(s->Text(), static_cast<unsigned>(s->Length()));
    }

    // One byte, no NUL after it.
    void AppendChar(char c)
    {
        unsigned old = static_cast<unsigned>(length);
        if (old + 2ull > size)
            GrowTo(old + 1ull, old);
        else
            length = static_cast<int>(old + 1);
        buffer[old] = c;
    }
    void Extend(char c) { AppendChar(c); }

    // Raises the length by n and returns the n new bytes for the caller to fill (no NUL). A
    // negative n is refused as a length past the largest.
    char *AppendRoom(int n)
    {
        unsigned old = static_cast<unsigned>(length);
        unsigned long long want =
            n < 0 ? MaxLength + 1ull : old + static_cast<unsigned long long>(n);
        if (want + 1 > size)
            GrowTo(want, old);
        else
            length = static_cast<int>(want);
        return buffer + old;
    }

    void NulTerminate()
    {
        if (buffer != nullStrBuf)
            buffer[length] = 0;
    }

    // Slow paths: make room for Length() + 1 bytes, keeping the first `keep` bytes. Grow follows
    // the growth rule, Reserve gives exactly that size.
    void Grow(unsigned keep);
    void Reserve(unsigned keep);

    void Fill(const char *c, unsigned n);
    void TruncateBlanks();
    void TrimBlanks();
    void Wipe();

    int EncodeTail(StrPtr &s, const char *mark = nullptr);
    int DecodeTail(StrPtr &s, const char *mark = nullptr);
    unsigned Compress(StrPtr *s);
    void UnCompress(StrPtr *s);

    void Swap(StrBuf &s) noexcept
    {
        char *b = buffer;
        int l = length;
        unsigned z = size;
        buffer = s.buffer;
        length = s.length;
        size = s.size;
        s.buffer = b;
        s.length = l;
        s.size = z;
    }

    StrBuf &operator<<(const char *s)
    {
        Append(s);
        return *this;
    }
    StrBuf &operator<<(const StrPtr &s)
    {
        Append(&s);
        return *this;
    }
    StrBuf &operator<<(const StrPtr *s)
    {
        Append(s);
        return *this;
    }
    StrBuf &operator<<(int v) { return *this << static_cast<long long>(v); }
    StrBuf &operator<<(unsigned v) { return *this << static_cast<long long>(v); }
    StrBuf &operator<<(long v) { return *this << static_cast<long long>(v); }
    StrBuf &operator<<(long long v)
    {
        char num[24];
        UAppend(Itoa64(v, num + sizeof(num)));
        return *this;
    }

    // The largest length a StrBuf holds; growth past it fails as a failed allocation does.
    static constexpr unsigned MaxLength = 0x7FFFFFFF;

    // The capacity the growth rule gives for a needed size (length + 1); `fresh` when the
    // buffer is still at the shared byte. Never more than MaxLength + 1: the inline paths trust
    // that a length within the capacity is a length the int holds.
    static constexpr unsigned GrowthSize(unsigned needed, bool fresh)
    {
        if (fresh)
            return needed <= 0xFFF ? needed + 1 : needed;
        unsigned long long grown = (3ull * needed + 90) / 2;
        return static_cast<unsigned>(grown < MaxLength + 1ull ? grown : MaxLength + 1ull);
    }

    // The zero byte every storage-less StrBuf points at. Never written, never freed.
    static char nullStrBuf[1];

    // Watches storage: called with each new capacity (also when storage is resized in place)
    // and with 0 for each release. For tests; null normally.
    static void (*storageObserver)(unsigned size);

private:
    // Storage is malloc'ed so that growth can resize in place (realloc): a large buffer that
    // grows step by step then keeps its pages instead of faulting in fresh ones each time.
    // A failed allocation throws std::bad_alloc, as operator new does.
    static char *NewStorage(unsigned n, char *old = nullptr);
    static void FreeStorage(char *p);

    // Growth when the source may lie in the old storage: returns where it lies afterwards.
    const char *GrowFor(unsigned long long newLength, const char *s, unsigned len);
    // The length becomes newLength, then Grow or Reserve; past MaxLength nothing changes and
    // std::bad_alloc is thrown.
    void GrowTo(unsigned long long newLength, unsigned keep);
    void ReserveTo(unsigned long long newLength, unsigned keep);
    static void CheckLength(unsigned long long newLength);

    unsigned size = 0;
};

#include "support/strfixed.h"
#include "support/strhuman.h"
