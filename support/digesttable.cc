// The digest table. Its order is the DigestAlg numbering and must never change.
#include "support/digesttable.h"

const DigestRow mdtable[mdtableSize] = {
    {"none", 0, nullptr},
    {"md5", 0x6, EVP_md5},
    {"sha1", 0x4, EVP_sha1},
    {"sha256", 0, EVP_sha256},
    {"sha224", 0, EVP_sha224},
    {"sha384", 0, EVP_sha384},
    {"sha512", 0, EVP_sha512},
    {"sha512_224", 0, EVP_sha512_224},
    {"sha512_256", 0, EVP_sha512_256},
    {"sha3_224", 0, EVP_sha3_224},
    {"sha3_256", 0, EVP_sha3_256},
    {"sha3_384", 0, EVP_sha3_384},
    {"sha3_512", 0, EVP_sha3_512},
    {"blake3", 0, nullptr},
};
