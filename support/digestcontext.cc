// DigestContext over libcrypto's EVP calls.
#include "support/digestcontext.h"

#include <openssl/evp.h>

// Owns one libcrypto digest context: Start creates it, Update feeds it and Finish writes the
// digest. A null ctx is the empty state that follows a failure, and the other calls test for it.
DigestContext::~DigestContext()
{
    EVP_MD_CTX_free(ctx);
}

DigestContext &DigestContext::operator=(const DigestContext &o)
{
    if (this == &o)
        return *this;
    // Copying an empty object empties this one too.
    if (!o.ctx) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
        return *this;
    }
    if (!ctx)
        ctx = EVP_MD_CTX_new();
    // A failed copy leaves the object empty.
    if (ctx && EVP_MD_CTX_copy(ctx, o.ctx) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
    return *this;
}

void DigestContext::Start(const char *name, Error *e)
{
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
    const EVP_MD *md = EVP_get_digestbyname(name);
    if (md) {
        ctx = EVP_MD_CTX_new();
        if (ctx && EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
            EVP_MD_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    if (!ctx && e)
        DigestInitFailed(e, name);
}

void DigestContext::Update(const void *data, unsigned long long len)
{
    if (ctx)
        EVP_DigestUpdate(ctx, data, len);
}

bool DigestContext::Finish(unsigned char *out)
{
    if (!ctx)
        return false;
    // The context stays allocated, but libcrypto needs a new Start before further data.
    return EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
}
