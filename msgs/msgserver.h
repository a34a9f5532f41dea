// MsgServer: the message catalog of port syntax and the server's command texts.
// Static ErrorId records (support/errorid.h); codes and texts are in msgserver.cc.
#pragma once

#include "support/errorid.h"

class MsgServer
{
public:
    MsgServer() = delete;

    static const ErrorId PortMissing;
    static const ErrorId BadCommand;
    static const ErrorId SpecNotCorrect;
    static const ErrorId ErrorInSpec;
};
