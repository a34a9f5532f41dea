// MsgDm2: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgdm2.h"
#include "msgs/msgsubsystem.h"

// Forms.
const ErrorId MsgDm2::SpecMissingBuiltin = {ErrorOf(ES_DM2, 1, E_FAILED, 33, 1),
                                            "Spec is missing builtin field: '%field%'"};

// Identifier checks and text replacement.
const ErrorId MsgDm2::IdHasWhitespace = {ErrorOf(ES_DM2, 2, E_FAILED, 1, 1),
                                         "Whitespace characters not allowed in '%id%'."};
const ErrorId MsgDm2::IdHasEquals = {ErrorOf(ES_DM2, 3, E_FAILED, 1, 1),
                                     "Equals character not allowed in '%id%'."};

// Chunk maps.
const ErrorId MsgDm2::ChunkMapFormat = {ErrorOf(ES_DM2, 4, E_FATAL, 35, 3),
                                        "Chunk map format error: '%source%', '%file%', '%error%'"};
