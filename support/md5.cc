// MD5 over an OpenSSL digest context looked up by the name "MD5".
#include "support/md5.h"

#include "support/strops.h"

#include <cstring>

// Feeds bytes to a running digest and counts them, the constructors starting it so that updates
// can follow at once and a final call ends it until Init starts another.
MD5 &MD5::operator=(const MD5 &o)
{
    ctx = o.ctx;
    count = o.count;
    return *this;
}

void MD5::Start(Error *e)
{
    count = 0;
    ctx.Start("MD5", e);
}

void MD5::Init(Error *e)
{
    Start(e);
}

void MD5::Update(const char *data, unsigned long long len)
{
    if (!ctx.IsSet())
        return;
    // Without a context this is not reached, so count stays 0.
    ctx.Update(data, len);
    count += len;
}

void MD5::Final(StrBuf &out)
{
    out.Clear();
    unsigned char digest[16];
    if (ctx.Finish(digest))
        StrOps::OtoX(digest, 16, out);
}

void MD5::Of(StrBuf &out, const StrPtr &a, const StrPtr *b)
{
    MD5 md5;
    md5.Update(a);
    if (b)
        md5.Update(*b);
    StrBuf digest;
    md5.Final(digest);
    out.Set(digest);
    digest.Wipe();
}

void MD5::Final(unsigned char digest[16])
{
    // Zeroed first, so the caller gets defined bytes even if Finish writes nothing.
    std::memset(digest, 0, 16);
    ctx.Finish(digest);
}
