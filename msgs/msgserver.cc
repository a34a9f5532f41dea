// MsgServer: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgserver.h"
#include "msgs/msgsubsystem.h"

// Ports.
const ErrorId MsgServer::PortMissing = {
    ErrorOf(ES_SERVER, 1, E_FAILED, 1, 1),
    "This network address '%addr%' does not include a port name or number."};

// Set only above the network layer: client library, Python module, extension runtime.
const ErrorId MsgServer::BadCommand = {ErrorOf(ES_SERVER, 2, E_FAILED, 1, 0),
                                       "Unknown command.  Try 'zv help' for info."};
const ErrorId MsgServer::SpecNotCorrect = {ErrorOf(ES_SERVER, 3, E_INFO, 0, 0),
                                           "Specification not corrected -- giving up."};
const ErrorId MsgServer::ErrorInSpec = {ErrorOf(ES_SERVER, 4, E_FAILED, 1, 1),
                                        "Error in %domain% specification."};
