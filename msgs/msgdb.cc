// MsgDb: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgdb.h"
#include "msgs/msgsubsystem.h"

// Memory limits of arrays and trees.
const ErrorId MsgDb::MaxMemory = {ErrorOf(ES_DB, 1, E_FATAL, 39, 0),
                                  "Request too large for server memory (try later?)."};

// View-map patterns and joins.
const ErrorId MsgDb::ExtraDots = {ErrorOf(ES_DB, 2, E_FAILED, 1, 1),
                                  "Only three %'...'% permitted in '%arg%'."};
// The star between %' and '% is literal text, not an argument. The count of 1 therefore covers
// %arg% alone.
const ErrorId MsgDb::ExtraStars = {ErrorOf(ES_DB, 3, E_FAILED, 1, 1),
                                   "Too many %'*'%'s in '%arg%'."};
const ErrorId MsgDb::Duplicate = {ErrorOf(ES_DB, 4, E_FAILED, 1, 1),
                                  "Duplicate wildcards in '%arg%'."};
// Both sides of the mismatch are reported, so the count is 2: %arg% and %arg2%. The quoted arrow
// between them is literal text and adds nothing to the count.
const ErrorId MsgDb::WildMismatch = {ErrorOf(ES_DB, 5, E_FAILED, 1, 2),
                                     "Incompatible wildcards '%arg%' %'<->'% '%arg2%'."};
// Shares generic code 39 with MaxMemory, not the 1 of the pattern errors above, because the
// complaint is the number of combinations. With no arguments, the text cannot say which path or
// map caused it.
const ErrorId MsgDb::TooWild = {ErrorOf(ES_DB, 6, E_FAILED, 39, 0),
                                "Excessive combinations of wildcard %'...'% in path and maps."};
// Differs from TooWild in blaming wildcards in general. Its own sub-code, 7 against 6, keeps the
// two cases apart for anything that compares codes.
const ErrorId MsgDb::TooWild2 = {ErrorOf(ES_DB, 7, E_FAILED, 39, 0),
                                 "Excessive combinations of wildcards in path and maps."};
const ErrorId MsgDb::Juxtaposed = {ErrorOf(ES_DB, 8, E_FAILED, 39, 1),
                                   "Senseless juxtaposition of wildcards in '%arg%'."};

// Forms.
const ErrorId MsgDb::Field2Many = {ErrorOf(ES_DB, 9, E_FAILED, 1, 1),
                                   "Too many entries for field '%field%'."};
// The allowed values arrive at run time as %text%, so this entry serves any field with a fixed set
// of choices. The rejected value is not an argument and does not appear in the message.
const ErrorId MsgDb::FieldBadVal = {ErrorOf(ES_DB, 10, E_FAILED, 1, 2),
                                    "Value for field '%field%' must be one of %text%."};
const ErrorId MsgDb::FieldWords = {ErrorOf(ES_DB, 11, E_FAILED, 1, 1),
                                   "Wrong number of words for field '%field%'."};
const ErrorId MsgDb::FieldMissing = {ErrorOf(ES_DB, 12, E_FAILED, 1, 1),
                                     "Missing required field '%field%'."};
// The lookup here is by number, so there is no name to print and the count is 0. FieldUnknown is
// the lookup by name and counts 1.
const ErrorId MsgDb::FieldBadIndex = {ErrorOf(ES_DB, 13, E_FAILED, 1, 0),
                                      "Can't find numbered field in spec."};
const ErrorId MsgDb::FieldUnknown = {ErrorOf(ES_DB, 14, E_FAILED, 1, 1),
                                     "Unknown field name '%field%'."};
const ErrorId MsgDb::FieldTypeBad = {ErrorOf(ES_DB, 15, E_FAILED, 1, 2),
                                     "Unknown type '%type%' for field '%field%'."};
const ErrorId MsgDb::FieldOptBad = {ErrorOf(ES_DB, 16, E_FAILED, 1, 2),
                                    "Unknown option '%option%' for field '%field%'."};
const ErrorId MsgDb::NoEndQuote = {ErrorOf(ES_DB, 17, E_FAILED, 1, 1),
                                   "No matching end quote in '%value%'."};
const ErrorId MsgDb::Syntax = {ErrorOf(ES_DB, 18, E_FAILED, 1, 1), "Syntax error in '%value%'."};
// Gives a position and no cause. The other form messages carry no line number, so a user needs one
// of them as well to learn what went wrong.
const ErrorId MsgDb::LineNo = {ErrorOf(ES_DB, 19, E_FAILED, 1, 1),
                               "Error detected at line %line%."};
