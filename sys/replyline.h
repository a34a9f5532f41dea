// The bound on a line read from a child or a pipe, and the scan for its newline that looks at
// each byte once however the line arrives. Leans on StrBuf.
#pragma once

#include <cstring>

#include "support/strbuf.h"

// Longer than any real reply line; a peer that sends more without a newline is not followed.
constexpr int sysMaxReplyLine = 64 * 1024 * 1024;
// What a ReadLine returns for a line past sysMaxReplyLine; the bytes stay in the carry.
constexpr int sysReplyLineTooLong = -2;

// The length of carry's first line with its newline, 0 while it has none. The first *scanned
// bytes are known to hold no newline; *scanned moves past what this call looked at.
inline int sysReplyLineEnd(const StrBuf &carry, int *scanned)
{
    int from = *scanned;
    const void *nl =
        std::memchr(carry.Text() + from, '\n', static_cast<size_t>(carry.Length() - from));
    if (!nl) {
        *scanned = carry.Length();
        return 0;
    }
    return static_cast<int>(static_cast<const char *>(nl) - carry.Text()) + 1;
}
