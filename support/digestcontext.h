// DigestContext: an owned OpenSSL digest context chosen by name, the common core of MD5,
// Sha1Digester and Sha256Digester. Without the named digest it stays empty and does nothing.
#pragma once

class Error;
class StrPtr;
typedef struct evp_md_ctx_st EVP_MD_CTX;

class DigestContext
{
public:
    DigestContext() = default;
    ~DigestContext();
    DigestContext(const DigestContext &) = delete;
    DigestContext &operator=(const DigestContext &o);

    // Drops any context and starts a new one; when the digest is unavailable the context stays
    // empty and a non-null Error gets DigestInitFailed naming it.
    void Start(const char *name, Error *e);
    bool IsSet() const { return ctx != nullptr; }
    void Update(const void *data, unsigned long long len);
    // Finishes into out (the digest's size); false, leaving out alone, without a context.
    bool Finish(unsigned char *out);

private:
    EVP_MD_CTX *ctx = nullptr;
};

// Sets MsgSupp::DigestInitFailed naming the algorithm.
void DigestInitFailed(Error *e, const char *algo);
