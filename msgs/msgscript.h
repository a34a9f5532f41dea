// MsgScript: the message catalog of the extension scripting runtime.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgscript.cc.
#pragma once

#include "msgs/errorid.h"

class MsgScript
{
public:
    MsgScript() = delete;

    static const ErrorId ScriptRuntimeError;
    static const ErrorId ScriptMaxRunErr;
    static const ErrorId DoNotBlameTheScript;
    static const ErrorId ExtCodingErr;
    static const ErrorId DevErr;
    static const ErrorId OsExitRealError;
    static const ErrorId GenericFatal;
    static const ErrorId ExtClientMsg;
    static const ErrorId ExtClientError;
    static const ErrorId ExtClientPrompt;
    static const ErrorId ExtClientCmdRejected;
    static const ErrorId ExtClientRuntimeFail;
    static const ErrorId ExtScriptNotInBuild;
};
