// mdtable: one row per DigestAlg number with its name, weak mask and OpenSSL digest.
// Leans on libcrypto's EVP digest getters.
#pragma once

#include <openssl/evp.h>

struct DigestRow
{
    const char *name;
    // Bits a caller can ask about when looking a name up: MD5 carries 0x2 and 0x4, SHA-1 0x4.
    unsigned short weak;
    // Null for the rows OpenSSL does not serve (none, BLAKE3).
    const EVP_MD *(*md)();
};

inline constexpr int mdtableSize = 14;
extern const DigestRow mdtable[mdtableSize];
