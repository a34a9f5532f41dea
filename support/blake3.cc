// BLAKE3 over the reference library's incremental hasher.
#include "support/blake3.h"

#include "support/strops.h"

#include <blake3.h>

// The streaming methods share one heap-held state that the constructor initialises and Update
// advances, while Digest runs a state of its own on the stack from init to finalize and needs no
// object.
struct Blake3Hasher
{
    blake3_hasher state;
};

BLAKE3::BLAKE3() : hasher(new Blake3Hasher)
{
    blake3_hasher_init(&hasher->state);
}

BLAKE3::~BLAKE3()
{
    delete hasher;
}

void BLAKE3::Update(const char *data, int len)
{
    // A negative len would turn into a huge size_t here, so callers must pass zero or more.
    blake3_hasher_update(&hasher->state, data, static_cast<size_t>(len));
}

void BLAKE3::Final(StrBuf &out)
{
    unsigned char digest[Size];
    Final(digest);
    out.Clear();
    StrOps::OtoX(digest, Size, out);
}

void BLAKE3::Final(unsigned char digest[Size])
{
    blake3_hasher_finalize(&hasher->state, digest, Size);
}

void BLAKE3::Digest(const char *data, int len, unsigned char digest[Size])
{
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, data, static_cast<size_t>(len));
    blake3_hasher_finalize(&h, digest, Size);
}
