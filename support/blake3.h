// BLAKE3: the chunk-map digest, a heap-allocated hasher of the BLAKE3 reference library (kept out
// of this header) with 32-byte output.
#pragma once

#include "support/strbuf.h"

struct Blake3Hasher;

class BLAKE3
{
public:
    static constexpr int Size = 32;

    BLAKE3();
    ~BLAKE3();
    BLAKE3(const BLAKE3 &) = delete;
    BLAKE3 &operator=(const BLAKE3 &) = delete;

    void Update(const StrPtr &s) { Update(s.Text(), s.Length()); }
    void Update(const char *data, int len);
    // 64 upper-case hexadecimal digits. Finishing leaves the hasher able to take more input.
    void Final(StrBuf &out);
    void Final(unsigned char digest[Size]);

    static void Digest(const char *data, int len, unsigned char digest[Size]);

private:
    Blake3Hasher *hasher;
};
