// MsgScript: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgscript.h"
#include "msgs/msgsubsystem.h"

// Defines the records that MsgScript declares, each joining a packed code to a format text.
// ES_SCRIPT is 17 and sits in bits 10-15, so it adds 17 * 1024 = 17408 to each code here, with the
// ten bits below it left for other use. The last number given to ErrorOf equals the number of
// placeholders in the text, so the two must change together.
const ErrorId MsgScript::ScriptRuntimeError = {ErrorOf(ES_SCRIPT, 1, E_FAILED, 33, 2),
                                               "%lang% runtime error:  %error%."};
// The bracketed suffix counts as an argument too: type, limit and suffix make 3.
const ErrorId MsgScript::ScriptMaxRunErr = {ErrorOf(ES_SCRIPT, 2, E_FAILED, 33, 3),
                                            "Script ran over %type% limit of %limit%[ %suffix%|]."};
const ErrorId MsgScript::DoNotBlameTheScript = {
    ErrorOf(ES_SCRIPT, 3, E_FATAL, 33, 0),
    "Error object passed to scripting already set with an error."};
const ErrorId MsgScript::ExtCodingErr = {ErrorOf(ES_SCRIPT, 4, E_FAILED, 33, 3),
                                         "Extension '%name%:%rev%' has a coding error:  %err%"};
const ErrorId MsgScript::DevErr = {ErrorOf(ES_SCRIPT, 5, E_FATAL, 33, 1),
                                   "Programming error:  %err%"};
const ErrorId MsgScript::OsExitRealError = {ErrorOf(ES_SCRIPT, 6, E_FAILED, 33, 0),
                                            "The os_exit() function is unavailable."};
// The format supplies the final full stop, so an err text that ends with its own would show two.
// ExtCodingErr and DevErr add none.
const ErrorId MsgScript::GenericFatal = {ErrorOf(ES_SCRIPT, 7, E_FATAL, 33, 1),
                                         "Script error:  %err%."};
const ErrorId MsgScript::ExtClientMsg = {ErrorOf(ES_SCRIPT, 8, E_INFO, 0, 2),
                                         "Client Extension message (%extName%): %message%"};
// Same text as ExtClientMsg. Only the code tells them apart: this one is E_FAILED with generic
// code 34, the other E_INFO with 0, so matching on the text cannot separate a failure from a
// notice.
const ErrorId MsgScript::ExtClientError = {ErrorOf(ES_SCRIPT, 9, E_FAILED, 34, 2),
                                           "Client Extension message (%extName%): %message%"};
const ErrorId MsgScript::ExtClientPrompt = {ErrorOf(ES_SCRIPT, 10, E_INFO, 0, 2),
                                            "Client Extension prompt (%extName%): %question%"};
const ErrorId MsgScript::ExtClientCmdRejected = {
    ErrorOf(ES_SCRIPT, 11, E_FAILED, 34, 2),
    "Command rejected in '%callback%' by client Extension (%extName%)."};
const ErrorId MsgScript::ExtClientRuntimeFail = {ErrorOf(ES_SCRIPT, 12, E_FAILED, 34, 2),
                                                 "Client Extension (%extName%) failed:  %error%"};
const ErrorId MsgScript::ExtScriptNotInBuild = {
    ErrorOf(ES_SCRIPT, 13, E_FAILED, 4, 0), "Extension scripting is not available in this build."};
