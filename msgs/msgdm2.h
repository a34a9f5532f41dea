// MsgDm2: the message catalog of identifier, form and chunk-map messages continuing MsgDm.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgdm2.cc.
#pragma once

#include "msgs/errorid.h"

class MsgDm2
{
public:
    MsgDm2() = delete;

    static const ErrorId SpecMissingBuiltin;
    static const ErrorId IdHasWhitespace;
    static const ErrorId IdHasEquals;
    static const ErrorId ChunkMapFormat;
};
