// MsgOs: the message catalog of operating-system failures: system calls, named handles, file modes.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgos.cc.
#pragma once

#include "msgs/errorid.h"

class MsgOs
{
public:
    MsgOs() = delete;

    static const ErrorId Sys;
    static const ErrorId Sys2;
    static const ErrorId TooMany;
    static const ErrorId Deleted;
    static const ErrorId NoSuch;
    static const ErrorId ChmodBetrayal;
    static const ErrorId PathTooShortToClassify;
    static const ErrorId FileChanged;
    static const ErrorId Net2;
};
