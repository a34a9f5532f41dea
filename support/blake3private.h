// Blake3Private: the BLAKE3 row of the digest table, a Digester over an embedded hasher of the
// BLAKE3 reference library.
#pragma once

#include "support/digester.h"

#include <blake3.h>

class Blake3Private : public Digester
{
public:
    Blake3Private() { blake3_hasher_init(&hasher); }

    int Length() override { return BLAKE3_OUT_LEN; }
    void Init(Error *) override { blake3_hasher_init(&hasher); }
    void Update(const char *data, unsigned len) override
    {
        blake3_hasher_update(&hasher, data, len);
    }
    void FinalBinary(StrBuf &out) override;
    using Digester::Simple;
    int Simple(const char *data, unsigned len, unsigned char *out, unsigned space) override;

private:
    blake3_hasher hasher;
};
