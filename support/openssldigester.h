// OpenSSLDigester: the digests of the digest table that OpenSSL's EVP interface provides.
// Leans on Digester and libcrypto.
#pragma once

#include "support/digester.h"

#include <openssl/evp.h>

class OpenSSLDigester : public Digester
{
public:
    explicit OpenSSLDigester(DigestAlg alg);
    ~OpenSSLDigester() override;
    OpenSSLDigester(const OpenSSLDigester &) = delete;
    OpenSSLDigester &operator=(const OpenSSLDigester &) = delete;

    int Length() override;
    void Init(Error *e) override;
    void Update(const char *data, unsigned len) override;
    void FinalBinary(StrBuf &out) override;
    using Digester::Simple;
    int Simple(const char *data, unsigned len, unsigned char *out, unsigned space) override;

    // The EVP digest of a table row, or null for rows OpenSSL does not serve.
    static const EVP_MD *Algorithm(DigestAlg alg);

private:
    EVP_MD_CTX *ctx = nullptr;
    const EVP_MD *md = nullptr;
};
