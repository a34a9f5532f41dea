// MD5: the file-content and password digest, with a count of the bytes fed in. Leans on
// DigestContext (OpenSSL); without OpenSSL's MD5 every call does nothing.
#pragma once

#include "support/digestcontext.h"
#include "support/strbuf.h"

class MD5
{
public:
    MD5() { Start(nullptr); }
    explicit MD5(Error *e) { Start(e); }
    MD5(const MD5 &o) { *this = o; }
    MD5 &operator=(const MD5 &o);

    void Init(Error *e);
    void Update(const char *data, unsigned long long len);
    void Update(const StrPtr &s) { Update(s.Text(), static_cast<unsigned>(s.Length())); }
    // 32 upper-case hexadecimal digits; an empty buffer without a context.
    void Final(StrBuf &out);
    void Final(unsigned char digest[16]);
    unsigned long long Count() const { return count; }

    // out becomes the upper-case hex MD5 of a followed by b (when given); out may be a or b.
    static void Of(StrBuf &out, const StrPtr &a, const StrPtr *b = nullptr);

private:
    void Start(Error *e);

    DigestContext ctx;
    unsigned long long count = 0;
};
