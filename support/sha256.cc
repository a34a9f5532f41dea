// Sha256 and Sha256Digester over an OpenSSL digest context looked up by the name "SHA256".
#include "support/sha256.h"

#include "support/strops.h"

#include <cstring>

// The value type handles conversion between bytes and hexadecimal, and the digester runs one
// context from Init through Update to a Final form, as text, raw bytes or a Sha256.
void Sha256::FromString(const StrPtr &hex)
{
    // Two digits make one byte: 64 digits fill the value, and longer input is cut at Size.
    int n = hex.Length() / 2;
    StrOps::XtoO(hex.Text(), data, n < Size ? n : Size);
}

void Sha256::Fmt(StrBuf &out) const
{
    out.Clear();
    StrOps::OtoXlower(data, Size, out);
}

bool Sha256::IsSet() const
{
    for (unsigned char b : data)
        if (b)
            return true;
    return false;
}

void Sha256Digester::Init(Error *e)
{
    ctx.Start("SHA256", e);
}

void Sha256Digester::Final(StrBuf &out)
{
    out.Clear();
    unsigned char digest[Sha256::Size];
    if (ctx.Finish(digest))
        StrOps::OtoXlower(digest, Sha256::Size, out);
}

void Sha256Digester::Final(unsigned char digest[Sha256::Size])
{
    std::memset(digest, 0, Sha256::Size);
    ctx.Finish(digest);
}

void Sha256Digester::Final(Sha256 &value)
{
    // Tested before the clearing below, which would otherwise wipe the old value.
    if (!ctx.IsSet())
        return;
    std::memset(value.data, 0, Sha256::Size);
    ctx.Finish(value.data);
}
