// MsgDm: the message catalog of identifier checks and internal errors.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgdm.cc.
#pragma once

#include "msgs/errorid.h"

class MsgDm
{
public:
    MsgDm() = delete;

    static const ErrorId DevErr;
    static const ErrorId IdTooLong;
    static const ErrorId IdHasDash;
    static const ErrorId IdEmpty;
    static const ErrorId IdNonPrint;
    static const ErrorId IdHasRev;
    static const ErrorId IdHasSlash;
    static const ErrorId IdHasComma;
    static const ErrorId IdHasPercent;
    static const ErrorId IdNullDir;
    static const ErrorId IdRelPath;
    static const ErrorId IdWild;
    static const ErrorId IdNumber;
    static const ErrorId IdEmbeddedNul;
    static const ErrorId DomainSave;
};
