// MsgClientLocal: the message catalog of the trust command.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgclientlocal.cc.
#pragma once

#include "msgs/errorid.h"

class MsgClientLocal
{
public:
    MsgClientLocal() = delete;

    static const ErrorId trustHelp;
    static const ErrorId trustUsage;
    static const ErrorId trustNotSSL;
    static const ErrorId trustNoSelfSigned;
    static const ErrorId chunkUnplaced;
    static const ErrorId chunkCorrupted;
    static const ErrorId nestedTransfer;
    static const ErrorId chunkMissing;
};
