// MsgClientLocal: the message catalog of the trust command.
// Static ErrorId records (support/errorid.h); codes and texts are in msgclientlocal.cc.
#pragma once

#include "support/errorid.h"

class MsgClientLocal
{
public:
    MsgClientLocal() = delete;

    static const ErrorId trustHelp;
    static const ErrorId trustUsage;
    static const ErrorId trustNotSSL;
    static const ErrorId trustNoSelfSigned;
};
