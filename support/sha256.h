// Sha256: a SHA-256 value of 32 bytes, and Sha256Digester, which computes one for
// FileSys::ComputeDigest. Lean on DigestContext (OpenSSL).
#pragma once

#include "support/digestcontext.h"
#include "support/strbuf.h"

struct Sha256
{
    static constexpr int Size = 32;
    unsigned char data[Size] = {};

    // Pairs of hexadecimal digits, at most Size bytes.
    void FromString(const StrPtr &hex);
    // 64 lower-case hexadecimal digits.
    void Fmt(StrBuf &out) const;
    bool IsSet() const;
};

class Sha256Digester
{
public:
    Sha256Digester() { Init(nullptr); }
    explicit Sha256Digester(Error *e) { Init(e); }
    Sha256Digester(const Sha256Digester &o) { ctx = o.ctx; }
    Sha256Digester &operator=(const Sha256Digester &o)
    {
        ctx = o.ctx;
        return *this;
    }

    void Init(Error *e);
    void Update(const StrPtr &s) { ctx.Update(s.Text(), static_cast<unsigned>(s.Length())); }
    // 64 lower-case hexadecimal digits; an empty buffer without a context.
    void Final(StrBuf &out);
    void Final(unsigned char digest[Sha256::Size]);
    // Leaves the value alone without a context.
    void Final(Sha256 &value);

private:
    DigestContext ctx;
};
