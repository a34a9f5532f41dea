// JSON string helpers: UTF-8 validation and pure-ASCII JSON string literals.
#pragma once

class StrBuf;

// 1 when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF); a length of 0 or less gives 1.
int JsonStringIsValidUtf8(const char *bytes, int len);
// Appends a quoted JSON string; malformed UTF-8 bytes are copied unchanged.
void JsonDumpString(StrBuf &out, const char *bytes, int len);
// Appends \u and four lower-case hexadecimal digits of the low 16 bits.
void JsonDumpUEscape(StrBuf &out, unsigned codeUnit);
