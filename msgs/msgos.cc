// MsgOs: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgos.h"
#include "msgs/msgsubsystem.h"

// System errors and named handles.
const ErrorId MsgOs::Sys = {ErrorOf(ES_OS, 1, E_FAILED, 33, 3), "%operation%: %arg%: %errmsg%"};
const ErrorId MsgOs::Sys2 = {ErrorOf(ES_OS, 2, E_FAILED, 33, 3), "%operation2%: %arg2%: %errmsg2%"};
const ErrorId MsgOs::TooMany = {ErrorOf(ES_OS, 3, E_FATAL, 33, 1), "%handle%: too many handles!"};
const ErrorId MsgOs::Deleted = {ErrorOf(ES_OS, 4, E_FATAL, 33, 1), "%handle%: deleted handled!"};
const ErrorId MsgOs::NoSuch = {ErrorOf(ES_OS, 5, E_FATAL, 33, 1), "%handle%: no such handle!"};

// Files and paths.
const ErrorId MsgOs::ChmodBetrayal = {
    ErrorOf(ES_OS, 6, E_FATAL, 33, 4),
    "File mode modification failed! File %oldname% was successfully renamed to %newname% but the "
    "file permissions were not correctly changed to read-only. The current permissions are %perms% "
    "and the file inode number is %inode%."};
const ErrorId MsgOs::PathTooShortToClassify = {
    ErrorOf(ES_OS, 7, E_INFO, 1, 3),
    "Path '%path%' (length %length%) is too short to classify as %kind%."};

const ErrorId MsgOs::FileChanged = {ErrorOf(ES_OS, 9, E_FAILED, 33, 1),
                                    "%file% changed while it was read: it ended early."};

// TLS credentials.
const ErrorId MsgOs::Net2 = {ErrorOf(ES_OS, 8, E_FAILED, 38, 3),
                             "%operation%: %arg%: %errmsg%, %errstr%"};
