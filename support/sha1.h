// Sha1: a SHA-1 value of 20 bytes, and Sha1Digester, which computes one for
// FileSys::ComputeDigest. Lean on DigestContext (OpenSSL).
#pragma once

#include "support/digestcontext.h"
#include "support/strbuf.h"

struct Sha1
{
    static constexpr int Size = 20;
    unsigned char data[Size] = {};

    // Pairs of hexadecimal digits, at most Size bytes.
    void FromString(const StrPtr &hex);
    // 40 lower-case hexadecimal digits.
    void Fmt(StrBuf &out) const;
    bool IsSet() const;
};

class Sha1Digester
{
public:
    Sha1Digester() { Init(nullptr); }
    explicit Sha1Digester(Error *e) { Init(e); }
    Sha1Digester(const Sha1Digester &o) { ctx = o.ctx; }
    Sha1Digester &operator=(const Sha1Digester &o)
    {
        ctx = o.ctx;
        return *this;
    }

    void Init(Error *e);
    void Update(const StrPtr &s) { ctx.Update(s.Text(), static_cast<unsigned>(s.Length())); }
    // 40 lower-case hexadecimal digits; an empty buffer without a context.
    void Final(StrBuf &out);
    void Final(unsigned char digest[Sha1::Size]);
    // Leaves the value alone without a context.
    void Final(Sha1 &value);

private:
    DigestContext ctx;
};
