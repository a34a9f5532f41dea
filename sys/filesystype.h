// The value sets every file object shares: FileSysType bits, LineType, FileOpenMode, FilePerm,
// FileDigestType and FileSysAttr. Plain enums, so callers combine them as integers.
#pragma once

// A 32-bit type: base type in the low five bits, modifier bits, compression and line-ending
// fields. Bits not named here are carried unchanged.
enum FileSysType
{
    FTYPE_TEXT = 0x0001,
    FTYPE_BINARY = 0x0002,
    FTYPE_DIRECTORY = 0x0005,
    FTYPE_SYMLINK = 0x0006,
    FTYPE_RESOURCE = 0x0007,
    FTYPE_SPECIAL = 0x0008,
    FTYPE_MISSING = 0x0009,
    FTYPE_UNREADABLE = 0x000A,
    FTYPE_EMPTY = 0x000B,
    FTYPE_UNICODE = 0x000C,
    FTYPE_UTF16 = 0x000E,
    FTYPE_UTF8 = 0x000F,
    FTYPE_APPEND_TEXT = 0x0011,

    FTYPE_MASK = 0x001F,

    FTYPE_M_EXCL = 0x0020,
    FTYPE_M_SYNC = 0x0040,
    FTYPE_M_EXEC = 0x0100,
    FTYPE_M_APPLE = 0x0200,
    FTYPE_M_COMPRESSED = 0x0400,
    FTYPE_M_GZIP = 0x0800,
    FTYPE_M_GUNZIP = 0x0C00,
    FTYPE_M_COMPMASK = 0x0C00,

    FTYPE_L_LOCAL = 0x0000,
    FTYPE_L_LF = 0x1000,
    FTYPE_L_CR = 0x2000,
    FTYPE_L_CRLF = 0x3000,
    FTYPE_L_SHARED = 0x4000,
    FTYPE_L_MASK = 0xF000,

    FTYPE_BINARY_EXEC = FTYPE_BINARY | FTYPE_M_EXEC,
    FTYPE_BINARY_COMPRESSED = FTYPE_BINARY | FTYPE_M_COMPRESSED,
    FTYPE_APPLE_TEXT = FTYPE_TEXT | FTYPE_M_APPLE,
    FTYPE_APPLE_BINARY = FTYPE_BINARY | FTYPE_M_APPLE,
};

enum LineType
{
    LINETYPE_LF = 0,
    LINETYPE_CR = 1,
    LINETYPE_CRLF = 2,
    LINETYPE_SHARED = 3,
};

enum FileOpenMode
{
    FOM_READ = 0,
    FOM_WRITE = 1,
    FOM_RW = 2,
    FOM_UWRITE = 3,
};

enum FilePerm
{
    FPERM_READONLY = 0,
    FPERM_READWRITE = 1,
    FPERM_OWNER_READ = 2,
    FPERM_OWNER_READEXEC = 3,
    FPERM_OWNER_READWRITE = 4,
    FPERM_OWNER_ALL = 5,
};

enum FileDigestType
{
    FS_DIGEST_MD5 = 1,
    FS_DIGEST_BLOB_SHA1 = 2, // SHA-1 of "blob <length>\0" + content, length counted by reading
    FS_DIGEST_BLOB_SHA1_SIZED = 3, // the same, length from GetSize()
    FS_DIGEST_SHA256 = 4,
};

// Attributes a caller may ask a file to carry; nothing on this platform acts on them.
enum FileSysAttr
{
    FSA_NORMAL = 0x00,
    FSA_HIDDEN = 0x01,
};

// The line type a type's line-ending field selects: 2, 3, 4 give CR, CRLF, SHARED.
inline LineType LineTypeOf(int type)
{
    int n = (type >> 12) & 15;
    return n >= 2 && n <= 4 ? static_cast<LineType>(n - 1) : LINETYPE_LF;
}
