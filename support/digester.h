// Digester: the abstract digest with its factory and name look-up over the digest table, and
// DigestAlg, the algorithm numbers used across the system. Leans on StrBuf and Error.
#pragma once

#include "support/strbuf.h"

class Error;

// Indexes into the digest table; the numbers travel between client and server.
enum DigestAlg
{
    DIGEST_NONE = 0,
    DIGEST_MD5 = 1,
    DIGEST_SHA1 = 2,
    DIGEST_SHA256 = 3,
    DIGEST_SHA224 = 4,
    DIGEST_SHA384 = 5,
    DIGEST_SHA512 = 6,
    DIGEST_SHA512_224 = 7,
    DIGEST_SHA512_256 = 8,
    DIGEST_SHA3_224 = 9,
    DIGEST_SHA3_256 = 10,
    DIGEST_SHA3_384 = 11,
    DIGEST_SHA3_512 = 12,
    DIGEST_BLAKE3 = 13
};

class Digester
{
public:
    virtual ~Digester() = default;

    virtual int Length() = 0;
    virtual void Init(Error *e) = 0;
    virtual void Update(const char *data, unsigned len) = 0;
    virtual void FinalBinary(StrBuf &out) = 0;
    virtual void Final(StrBuf &out);
    virtual void FinalLower(StrBuf &out);
    // One-shot digest of data into out; the digest length, or 0 when it cannot be produced.
    virtual int Simple(const char *data, unsigned len, unsigned char *out, unsigned space) = 0;
    virtual int Simple(const StrPtr &data, StrBuf &out);

    // Null for DIGEST_NONE and unknown numbers; the caller owns the result.
    static Digester *Create(DigestAlg alg, unsigned short flags, Error *e);
    // The algorithm a name stands for (any case); unknown names give the default with a notice.
    static DigestAlg Lookup(const StrPtr &name, DigestAlg def, int weakFlags, Error *e);
};
