// StrFixed: an owned buffer of a settable, exact size for raw bytes (file transfer blocks).
// No NUL convention: Length() is the size. Leans on StrPtr.
#pragma once

#include "support/strptr.h"

class StrFixed : public StrPtr
{
public:
    explicit StrFixed(unsigned n = 0) { SetBufferSize(n); }
    StrFixed(const StrFixed &) = delete;
    StrFixed &operator=(const StrFixed &) = delete;
    ~StrFixed() { delete[] owned; }

    // A different size replaces the storage; the contents are not kept.
    void SetBufferSize(unsigned n);

    unsigned BufferSize() const { return static_cast<unsigned>(length); }

private:
    char *owned = nullptr;
};
