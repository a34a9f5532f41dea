// MsgDm: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgdm.h"
#include "msgs/msgsubsystem.h"

// Identifier checks and text replacement.
const ErrorId MsgDm::DevErr = {ErrorOf(ES_DM, 1, E_FATAL, 33, 1), "Internal error: %text%"};
const ErrorId MsgDm::IdTooLong = {
    ErrorOf(ES_DM, 2, E_FAILED, 1, 0),
    "Identifiers too long.  Must not be longer than 1024 bytes of UTF-8."};
const ErrorId MsgDm::IdHasDash = {ErrorOf(ES_DM, 3, E_FAILED, 1, 1),
                                  "Initial dash character not allowed in '%id%'."};
const ErrorId MsgDm::IdEmpty = {ErrorOf(ES_DM, 4, E_FAILED, 1, 0), "Empty identifier not allowed."};
const ErrorId MsgDm::IdNonPrint = {ErrorOf(ES_DM, 5, E_FAILED, 1, 1),
                                   "Non-printable characters not allowed in '%id%'."};
const ErrorId MsgDm::IdHasRev = {ErrorOf(ES_DM, 6, E_FAILED, 1, 1),
                                 "Revision chars (@, #) not allowed in '%id%'."};
const ErrorId MsgDm::IdHasSlash = {ErrorOf(ES_DM, 7, E_FAILED, 1, 1),
                                   "Slashes (/) not allowed in '%id%'."};
const ErrorId MsgDm::IdHasComma = {ErrorOf(ES_DM, 8, E_FAILED, 1, 1),
                                   "Commas (,) not allowed in '%id%'."};
const ErrorId MsgDm::IdHasPercent = {ErrorOf(ES_DM, 9, E_FAILED, 1, 1),
                                     "Percent character not allowed in '%id%'."};
const ErrorId MsgDm::IdNullDir = {ErrorOf(ES_DM, 10, E_FAILED, 1, 1),
                                  "Null directory (//) not allowed in '%id%'."};
const ErrorId MsgDm::IdRelPath = {ErrorOf(ES_DM, 11, E_FAILED, 1, 1),
                                  "Relative paths (., ..) not allowed in '%id%'."};
const ErrorId MsgDm::IdWild = {ErrorOf(ES_DM, 12, E_FAILED, 1, 1),
                               "Wildcards (*, %%%%x, ...) not allowed in '%id%'."};
const ErrorId MsgDm::IdNumber = {ErrorOf(ES_DM, 13, E_FAILED, 1, 1),
                                 "Purely numeric name not allowed - '%id%'."};
const ErrorId MsgDm::IdEmbeddedNul = {ErrorOf(ES_DM, 14, E_FAILED, 1, 1),
                                      "Embedded null bytes not allowed - '%id%'."};

// Set only above the network layer: client library, Python module, extension runtime.
const ErrorId MsgDm::DomainSave = {ErrorOf(ES_DM, 226, E_INFO, 0, 2),
                                   "%domainType% %domainName% saved."};
