// LookupType and clientFileDigestType: tables from the server's type and digest names to the
// file layer's FileSysType and FileDigestType. Leans on the MsgClient catalog.
#include "client/clientfiletype.h"

#include <cstring>

#include "msgs/msgclient.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// The base type selected by the first character, indexed by its base-36 value.
constexpr int baseTypes[] = {
    0x0001, 0x0002, 0x0101, 0x0102, 0x0006, 0x0007, 0x0106, 0x0107, 0x000C, // 0-8
    0x1001, 0x010C, 0x1101, 0x0201, 0x0202, 0x0301, 0x0302,                 // 9, a-f
    0x0002, 0x0002, 0x0002, 0x0002, 0x000F, 0x0002, 0x010F, 0x0002,         // g-n
    0x000E, 0x0002, 0x010E,                                                 // o-q
};
constexpr int baseTypeCount = sizeof baseTypes / sizeof baseTypes[0];

// A character as a base-36 digit; anything else reads as a value past every table.
int Digit36(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 36;
}

} // namespace

FileSysType LookupType(const StrPtr *code, Error *e)
{
    if (!code || !code->Length())
        return FTYPE_TEXT;
    const char *c = code->Text();
    int length = code->Length();
    if (length >= 4) {
        e->Set(MsgClient::BadFiletype) << *code;
        if (!std::strncmp(c, "binary", 6))
            return FTYPE_BINARY;
        length = 3;
    }

    int lineEnd = length >= 2 ? Digit36(c[1]) : 0;
    int compressed = length >= 3 ? Digit36(c[2]) : 0;
    if (compressed >= 2)
        e->Set(MsgClient::BadUncompressFlag) << compressed << *code;
    if (lineEnd >= 5)
        e->Set(MsgClient::BadLineEndingFlag) << lineEnd << *code;

    int base = Digit36(c[0]);
    int type = base < baseTypeCount ? baseTypes[base] : FTYPE_BINARY;
    if (compressed)
        type |= FTYPE_M_GUNZIP;
    if (!(type & FTYPE_L_MASK) && lineEnd >= 1 && lineEnd <= 4)
        type |= lineEnd << 12;
    return static_cast<FileSysType>(type);
}

int clientFileDigestType(const StrPtr *name)
{
    if (!name)
        return 0;
    static const struct
    {
        const char *name;
        int type;
    } digests[] = {
        {"md5", FS_DIGEST_MD5},
        {"GitText", FS_DIGEST_BLOB_SHA1},
        {"GitBinary", FS_DIGEST_BLOB_SHA1_SIZED},
        {"sha256", FS_DIGEST_SHA256},
    };
    for (const auto &d : digests)
        if (!StrPtr::SCompare(name->Text(), d.name))
            return d.type;
    return 0;
}
