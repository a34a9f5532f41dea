// Hexadecimal text of digest bytes, the one spelling every digest class writes and reads.
// Leans on StrBuf only.
#pragma once

#include "support/strbuf.h"

// Appends two digits per byte (upper or lower case) and keeps the buffer terminated.
inline void DigestHexAppend(const unsigned char *bytes, int n, StrBuf &out, bool lower)
{
    const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    char *p = out.AppendRoom(2 * n);
    for (int i = 0; i < n; i++) {
        *p++ = digits[bytes[i] >> 4];
        *p++ = digits[bytes[i] & 0xF];
    }
    out.NulTerminate();
}

// Decodes pairs of digits into at most max bytes; a last odd digit is ignored. Returns the count.
inline int DigestHexDecode(const StrPtr &hex, unsigned char *out, int max)
{
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return 0;
    };
    int n = hex.Length() / 2 < max ? hex.Length() / 2 : max;
    const char *s = hex.Text();
    for (int i = 0; i < n; i++)
        out[i] = static_cast<unsigned char>(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
    return n;
}
