// MsgServer: the message catalog of port syntax and the server's command texts.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgserver.cc.
#pragma once

#include "msgs/errorid.h"

class MsgServer
{
public:
    MsgServer() = delete;

    static const ErrorId PortMissing;
    static const ErrorId BadCommand;
    static const ErrorId SpecNotCorrect;
    static const ErrorId ErrorInSpec;
};
