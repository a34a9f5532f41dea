// Sha1 and Sha1Digester over an OpenSSL digest context looked up by the name "SHA1".
#include "support/sha1.h"

#include "support/strops.h"

#include <cstring>

// Sha1 converts its bytes from and to hexadecimal, while Sha1Digester collects data in its context
// from Init until a Final form writes the digest out.
void Sha1::FromString(const StrPtr &hex)
{
    // An odd last digit is dropped; 41 digits give 20 bytes.
    int n = hex.Length() / 2;
    StrOps::XtoO(hex.Text(), data, n < Size ? n : Size);
}

void Sha1::Fmt(StrBuf &out) const
{
    out.Clear();
    StrOps::OtoXlower(data, Size, out);
}

bool Sha1::IsSet() const
{
    for (unsigned char b : data)
        if (b)
            return true;
    return false;
}

void Sha1Digester::Init(Error *e)
{
    ctx.Start("SHA1", e);
}

void Sha1Digester::Final(StrBuf &out)
{
    out.Clear();
    unsigned char digest[Sha1::Size];
    if (ctx.Finish(digest))
        StrOps::OtoXlower(digest, Sha1::Size, out);
}

void Sha1Digester::Final(unsigned char digest[Sha1::Size])
{
    // Zeroed first, so the caller's array holds defined bytes even if Finish writes nothing.
    std::memset(digest, 0, Sha1::Size);
    ctx.Finish(digest);
}

void Sha1Digester::Final(Sha1 &value)
{
    if (!ctx.IsSet())
        return;
    std::memset(value.data, 0, Sha1::Size);
    ctx.Finish(value.data);
}
