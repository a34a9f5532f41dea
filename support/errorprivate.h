// ErrorPrivate: the part of an Error made on its first message: the message ids, the argument
// dictionary (its own BufferDict, or a caller's), copies of formats and the argument cursor.
#pragma once

#include "msgs/errorid.h"
#include "support/strbuf.h"
#include "support/strdict.h"

class ErrorPrivate
{
public:
    static constexpr int MaxErrors = 20;

    // Where the message formats live.
    enum FmtSource
    {
        isStatic = 0, // catalog texts
        isFmtBuf = 1, // copies in fmtbuf
        isShared = 2  // a caller's buffer or dictionary, which must outlive the error
    };

    ErrorPrivate() : whichDict(&errorDict), errorCount(0), fmtSource(isStatic), walk(nullptr) {}
    ErrorPrivate(const ErrorPrivate &) = delete;
    ErrorPrivate &operator=(const ErrorPrivate &other)
    {
        CopyFrom(other, false);
        return *this;
    }

    // Back to no messages and no arguments, the own dictionary active.
    void Reset();

    // Takes over another's messages and arguments; snap also copies the formats when they are
    // static, so that nothing outside the error is referred to afterwards.
    void CopyFrom(const ErrorPrivate &other, bool snap);

    void Merge(const ErrorPrivate *other, int skipDuplicates);

    // Points every message at a copy of its format in fmtbuf.
    void RebuildFormats();

    StrDict *whichDict;
    BufferDict errorDict;
    int errorCount;
    ErrorId ids[MaxErrors];
    StrBuf fmtbuf;
    FmtSource fmtSource;
    const char *walk;
};
