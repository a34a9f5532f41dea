// OpenSSLDigester over libcrypto's EVP digest calls; a missing context makes every call a no-op.
#include "support/openssldigester.h"

#include "support/digesttable.h"

// Picks an EVP digest from the table and runs it through one owned context, which Init replaces,
// Update feeds and FinalBinary finishes, so Init must come before the next use after FinalBinary.
const EVP_MD *OpenSSLDigester::Algorithm(DigestAlg alg)
{
    if (alg < 0 || alg >= mdtableSize || !mdtable[alg].md)
        return nullptr;
    return mdtable[alg].md();
}

OpenSSLDigester::OpenSSLDigester(DigestAlg alg) : md(Algorithm(alg))
{
    Init(nullptr);
}

OpenSSLDigester::~OpenSSLDigester()
{
    EVP_MD_CTX_free(ctx);
}

int OpenSSLDigester::Length()
{
    return md ? EVP_MD_get_size(md) : 0;
}

void OpenSSLDigester::Init(Error *)
{
    EVP_MD_CTX_free(ctx);
    ctx = EVP_MD_CTX_new();
    // With a null md the fresh context has no digest and this fails, leaving ctx null, which the
    // other methods test.
    if (ctx && EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
    }
}

void OpenSSLDigester::Update(const char *data, unsigned len)
{
    if (ctx)
        EVP_DigestUpdate(ctx, data, len);
}

void OpenSSLDigester::FinalBinary(StrBuf &out)
{
    if (!ctx)
        return;
    out.Clear();
    unsigned char *room = reinterpret_cast<unsigned char *>(out.AppendRoom(Length()));
    unsigned got = 0;
    EVP_DigestFinal_ex(ctx, room, &got);
    out.SetLength(static_cast<int>(got));
    out.NulTerminate();
}

int OpenSSLDigester::Simple(const char *data, unsigned len, unsigned char *out, unsigned space)
{
    int n = Length();
    if (!ctx || n == 0 || space < static_cast<unsigned>(n))
        return 0;
    // Bytes from an earlier Update count towards this result, too.
    EVP_DigestUpdate(ctx, data, len);
    EVP_DigestFinal_ex(ctx, out, nullptr);
    // Restarts the context so that the next Simple needs no Init.
    EVP_DigestInit_ex(ctx, md, nullptr);
    return n;
}
