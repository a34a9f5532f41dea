// MsgDb: the message catalog of view maps, forms and memory limits.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgdb.cc.
#pragma once

#include "msgs/errorid.h"

class MsgDb
{
public:
    MsgDb() = delete;

    static const ErrorId MaxMemory;
    static const ErrorId ExtraDots;
    static const ErrorId ExtraStars;
    static const ErrorId Duplicate;
    static const ErrorId WildMismatch;
    static const ErrorId TooWild;
    static const ErrorId TooWild2;
    static const ErrorId Juxtaposed;
    static const ErrorId Field2Many;
    static const ErrorId FieldBadVal;
    static const ErrorId FieldWords;
    static const ErrorId FieldMissing;
    static const ErrorId FieldBadIndex;
    static const ErrorId FieldUnknown;
    static const ErrorId FieldTypeBad;
    static const ErrorId FieldOptBad;
    static const ErrorId NoEndQuote;
    static const ErrorId Syntax;
    static const ErrorId LineNo;
};
