// MsgClient: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgclient.h"
#include "msgs/msgsubsystem.h"

// Defines the client's messages as constant records, each pairing a packed code with a format
// text. ErrorOf packs five fields into one int and the accessors of ErrorId shift and mask them
// out again, so severity and argument count travel inside the code. For Connect this gives
// 0x30260001 plus ES_CLIENT shifted left by 10: severity 3, no arguments, generic 38 (0x26),
// sub-code 1. The argument count equals the number of %name% placeholders in the text, so the two
// must change together. Sub-codes run from 1 to 76 with no gap and no repeat.
const ErrorId MsgClient::Connect = {ErrorOf(ES_CLIENT, 1, E_FAILED, 38, 0),
                                    "Connect to server failed; check $ZVPORT."};
// Severity and generic code are independent fields: this entry is E_FATAL yet has generic 34 like
// most E_FAILED entries, so a test on Generic() alone cannot tell the two levels apart.
const ErrorId MsgClient::Fatal = {ErrorOf(ES_CLIENT, 2, E_FATAL, 34, 0),
                                  "Fatal client error; disconnecting!"};
// Generic 1 separates a bad command line from the other failures here; MsgClientLocal::trustUsage
// carries the same value.
const ErrorId MsgClient::BadFlag = {ErrorOf(ES_CLIENT, 3, E_FAILED, 1, 0),
                                    "Unknown flag.  Try ? for help."};
// One placeholder makes the argument count 1, which lands in bits 24-27: the code is 0x31220004
// plus the subsystem bits.
const ErrorId MsgClient::ClobberFile = {ErrorOf(ES_CLIENT, 4, E_FAILED, 34, 1),
                                        "Can't clobber writable file %file%"};
const ErrorId MsgClient::MkDir = {ErrorOf(ES_CLIENT, 5, E_FAILED, 34, 1),
                                  "can't create directory for %file%"};
const ErrorId MsgClient::Eof = {ErrorOf(ES_CLIENT, 6, E_FAILED, 34, 0), "EOF reading terminal."};
const ErrorId MsgClient::FileOpenError = {ErrorOf(ES_CLIENT, 7, E_FAILED, 34, 0),
                                          "Error opening file."};
const ErrorId MsgClient::CantEdit = {ErrorOf(ES_CLIENT, 8, E_FAILED, 34, 1),
                                     "%type% - can't edit this type of file!"};
const ErrorId MsgClient::NoMerger = {ErrorOf(ES_CLIENT, 9, E_FAILED, 34, 0),
                                     "No merge program specified with $ZVMERGE or $MERGE."};
// Two placeholders, so the count is 2; the single quotes around %dir% are plain text and are
// printed.
const ErrorId MsgClient::CheckFileBadPath = {ErrorOf(ES_CLIENT, 10, E_FAILED, 34, 2),
                                             "%file% - symlink at '%dir%', file can't be added."};
// Generic 0 goes with E_INFO in this file and with no other severity. Turning a note into a
// failure therefore means changing both fields, while the sub-code stays.
const ErrorId MsgClient::ResolveManually = {ErrorOf(ES_CLIENT, 11, E_INFO, 0, 0),
                                            "Must resolve manually."};
const ErrorId MsgClient::NonTextFileMerge = {ErrorOf(ES_CLIENT, 12, E_INFO, 0, 0),
                                             "Non-text file merge."};
// Takes the same four arguments in the same order as MergeMsg3, so one set of counts fits either
// text. The packed code is 0x1400000D plus the subsystem bits.
const ErrorId MsgClient::MergeMsg2 = {
    ErrorOf(ES_CLIENT, 13, E_INFO, 0, 4),
    "Non-text diff: %yours% yours + %theirs% theirs + %both% both + %conflicting% conflicting"};
const ErrorId MsgClient::MergeMsg3 = {
    ErrorOf(ES_CLIENT, 14, E_INFO, 0, 4),
    "Diff chunks: %yours% yours + %theirs% theirs + %both% both + %conflicting% conflicting"};
// Without a common base a difference cannot be credited to one side, so a single chunk count
// replaces the four of MergeMsg3.
const ErrorId MsgClient::MergeMsg32 = {
    ErrorOf(ES_CLIENT, 15, E_INFO, 0, 1),
    "Diff chunks: %chunks% between yours and theirs (no common base)"};
// Prompts end in a space and no newline, so that the answer is typed on the same line. The
// brackets show the choice passed as %mergeDefault%.
const ErrorId MsgClient::MergePrompt = {
    ErrorOf(ES_CLIENT, 16, E_INFO, 0, 1),
    "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [%mergeDefault%]: "};
// Offers no edit, which is the one difference from MergePrompt2Edit; a change to the shared
// choices belongs in both texts.
const ErrorId MsgClient::MergePrompt2 = {ErrorOf(ES_CLIENT, 17, E_INFO, 0, 1),
                                         "Accept (at/ay) Skip (s) Help (?) [%mergeDefault%]: "};
const ErrorId MsgClient::MergePrompt2Edit = {
    ErrorOf(ES_CLIENT, 18, E_INFO, 0, 1),
    "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) [%mergeDefault%]: "};
// The three confirmations take no arguments and differ in the reason they give, so each has a
// sub-code of its own although all ask for y or n.
const ErrorId MsgClient::ConfirmMarkers = {
    ErrorOf(ES_CLIENT, 19, E_INFO, 0, 0), "There are still change markers: confirm accept (y/n)? "};
const ErrorId MsgClient::ConfirmEdit = {
    ErrorOf(ES_CLIENT, 20, E_INFO, 0, 0),
    "Use 'ae' to indicate original edits: confirm accept merge (y/n)? "};
const ErrorId MsgClient::Confirm = {ErrorOf(ES_CLIENT, 21, E_INFO, 0, 0),
                                    "This overrides your changes: confirm accept (y/n)? "};
// Here %type% is the type reported for the file and %type2% the one assumed in its place.
// CheckFileNoScan and CheckFileSubst use %type% for the type that is applied, so arguments cannot
// be carried over between them unchecked.
const ErrorId MsgClient::CheckFileAssume = {ErrorOf(ES_CLIENT, 22, E_INFO, 0, 3),
                                            "%file% - %type%, assuming %type2%."};
// CheckFileAssume with a fourth argument, %modified%, in parentheses; the first three keep their
// meaning and order.
const ErrorId MsgClient::CheckFileAssumeWild = {ErrorOf(ES_CLIENT, 23, E_INFO, 0, 4),
                                                "%file% - %type%, assuming %type2% (%modified%)."};
const ErrorId MsgClient::CheckFileNoScan = {ErrorOf(ES_CLIENT, 24, E_INFO, 0, 2),
                                            "%file% - content scan disabled, assuming %type%."};
// The roles are the reverse of CheckFileAssume: %type% is the type used and %type2% the one it
// replaces.
const ErrorId MsgClient::CheckFileSubst = {ErrorOf(ES_CLIENT, 25, E_INFO, 0, 3),
                                           "%file% - using %type% instead of %type2%"};
const ErrorId MsgClient::CheckFileCant = {ErrorOf(ES_CLIENT, 26, E_FAILED, 34, 2),
                                          "%file% - %type% file can't be added."};
const ErrorId MsgClient::FileExists = {ErrorOf(ES_CLIENT, 27, E_FAILED, 34, 1),
                                       "%file% - can't overwrite existing file."};
const ErrorId MsgClient::NoSuchFile = {ErrorOf(ES_CLIENT, 28, E_FAILED, 34, 1),
                                       "%file% - file does not exist."};
// The text is the bare argument, with no label or newline around it, so any word added here would
// become part of the printed ticket.
const ErrorId MsgClient::LoginPrintTicket = {ErrorOf(ES_CLIENT, 29, E_INFO, 0, 1), "%ticket%"};
// Adjacent literals join with nothing between them, so the space after "the" has to stay inside
// the first one. The client's digest comes before the server's.
const ErrorId MsgClient::DigestMisMatch = {ErrorOf(ES_CLIENT, 30, E_FAILED, 34, 3),
                                           "%clientFile% corrupted during transfer (or bad on the "
                                           "server) %clientDigest% vs %serverDigest%"};
const ErrorId MsgClient::NotUnderPath = {
    ErrorOf(ES_CLIENT, 31, E_FAILED, 34, 2),
    "File %clientFile% is not inside permitted filesystem path %clientPath%"};
const ErrorId MsgClient::PathProtected = {ErrorOf(ES_CLIENT, 32, E_FAILED, 34, 1),
                                          "File %clientFile% is protected by 'ZV_SYSTEMIGNORE'"};
// One of the E_FATAL entries, with a generic code of its own: severity 4, one argument, generic 36
// (0x24) and sub-code 33 (0x21) pack to 0x41240021 plus the subsystem bits.
const ErrorId MsgClient::UnknownCharset = {ErrorOf(ES_CLIENT, 33, E_FATAL, 36, 1),
                                           "Unknown ZVCHARSET %charset%."};
const ErrorId MsgClient::FileKept = {ErrorOf(ES_CLIENT, 34, E_FAILED, 34, 1),
                                     "Edited File %file% kept due to errors."};
const ErrorId MsgClient::DataOutOfBounds = {ErrorOf(ES_CLIENT, 35, E_FAILED, 34, 0),
                                            "Data received out of boundaries."};
const ErrorId MsgClient::LockCheckFail = {ErrorOf(ES_CLIENT, 36, E_FAILED, 34, 0),
                                          "File locking check failed, Zorvane server can not run."};
const ErrorId MsgClient::ChdirFail = {ErrorOf(ES_CLIENT, 37, E_FAILED, 34, 1),
                                      "Failed to change to direcitory '%dir%'."};
const ErrorId MsgClient::InitRootExists = {ErrorOf(ES_CLIENT, 38, E_FAILED, 34, 1),
                                           "Nothing to do - existing dvcs tree at %dir%"};
const ErrorId MsgClient::NoDvcsServer = {ErrorOf(ES_CLIENT, 39, E_FAILED, 34, 0),
                                         "No server root found"};
// The leading newline sets the text off from whatever precedes it on the terminal; there is none
// at the end.
const ErrorId MsgClient::InitServerFail = {ErrorOf(ES_CLIENT, 40, E_FAILED, 34, 0),
                                           "\nzvd server failed to initialize.  A 2015.1 or later "
                                           "zvd server\nmust be in your path and runable."};
const ErrorId MsgClient::CloneCantFetch = {
    ErrorOf(ES_CLIENT, 41, E_FAILED, 34, 1),
    "Remote server '%port%' not configured to clone (server.allowfetch)."};
const ErrorId MsgClient::NotValidStreamName = {ErrorOf(ES_CLIENT, 42, E_FAILED, 34, 1),
                                               "'%path%' is not a valid mainline stream name."};
const ErrorId MsgClient::CloneStart = {ErrorOf(ES_CLIENT, 43, E_INFO, 0, 1),
                                       "Cloning from '%port%'..."};
// States the problem, while CloneNeedLogin2 gives the command that solves it. Both take the same
// user and port, and they read as a pair only if given the same values.
const ErrorId MsgClient::CloneNeedLogin1 = {ErrorOf(ES_CLIENT, 44, E_FAILED, 34, 2),
                                            "'%user%' is not currently logged in to '%port%'"};
const ErrorId MsgClient::CloneNeedLogin2 = {ErrorOf(ES_CLIENT, 45, E_FAILED, 34, 2),
                                            "run 'zv -u %user% -p %port% login' to authenticate"};
// The names in angle brackets are literal text, not arguments, so the count is 1. Unlike the other
// entries, this one ends in a newline.
const ErrorId MsgClient::CloneTooWide = {
    ErrorOf(ES_CLIENT, 46, E_FAILED, 34, 1),
    "Remote map entry '%path%' cannot be allocated a stream name:\nClone requires at least "
    "//<depotname>/<streamname>/ on the left hand side of the map\n"};
const ErrorId MsgClient::CloneRemoteInvalid = {ErrorOf(ES_CLIENT, 47, E_FAILED, 34, 0),
                                               "Remote clone spec invalid!"};
const ErrorId MsgClient::CloneTooManyDepots = {
    ErrorOf(ES_CLIENT, 48, E_FAILED, 34, 1),
    "Remote spec references multiple depots on the left hand side of map : %depots%"};
const ErrorId MsgClient::CloneNoRemote = {
    ErrorOf(ES_CLIENT, 49, E_FAILED, 34, 2),
    "Remote server '%port%' does not have a remote spec '%remote%'"};
const ErrorId MsgClient::ClonePathNoMap = {ErrorOf(ES_CLIENT, 50, E_FAILED, 34, 1),
                                           "Filepath '%path%' cannot be mapped"};
const ErrorId MsgClient::ClonePathTooWide = {ErrorOf(ES_CLIENT, 51, E_FAILED, 34, 1),
                                             "Filepath '%path%' is too wide open"};
const ErrorId MsgClient::ClonePathHasWild = {ErrorOf(ES_CLIENT, 52, E_FAILED, 34, 1),
                                             "Filepath '%path%' contains embedded wildcard"};
// Two of the three percent signs enclose path; the one in the bracketed list belongs to the
// characters shown and names no argument, hence the count of 1.
const ErrorId MsgClient::ClonePathHasIllegal = {
    ErrorOf(ES_CLIENT, 53, E_FAILED, 34, 1),
    "Filepath '%path%' contains illegal characters [@%#*]"};
const ErrorId MsgClient::RemoteAlreadySet = {ErrorOf(ES_CLIENT, 54, E_FAILED, 34, 1),
                                             "Remote '%remote%' is already cached"};
const ErrorId MsgClient::NoRemoteToSet = {ErrorOf(ES_CLIENT, 55, E_FAILED, 34, 0),
                                          "No remote in cache"};
const ErrorId MsgClient::InitCaseFlagUnset = {ErrorOf(ES_CLIENT, 56, E_FAILED, 34, 0),
                                              "CaseFlag must be set to -C0 or -C1"};
const ErrorId MsgClient::InitUnicodeUnset = {ErrorOf(ES_CLIENT, 57, E_FAILED, 34, 0),
                                             "Unicode must be set to 0 or 1"};
// "(s)" is fixed text, so one format serves a count of 1 as well as a count of 5.
const ErrorId MsgClient::CloneFetchCounts = {
    ErrorOf(ES_CLIENT, 58, E_INFO, 0, 2),
    "%changes% change(s) containing a total of %revs% file revision(s) were successfully fetched."};
// Mirror image of RemoteLocalMismatch: this one is for a helper already bound to a local server,
// the other for one bound to a remote server.
const ErrorId MsgClient::LocalRemoteMismatch = {
    ErrorOf(ES_CLIENT, 59, E_FAILED, 34, 0),
    "ServerHelperApi already refers to a local Zorvane Server."};
const ErrorId MsgClient::RemoteLocalMismatch = {
    ErrorOf(ES_CLIENT, 60, E_FAILED, 34, 0),
    "ServerHelperApi already refers to a remote Zorvane Server."};
const ErrorId MsgClient::NoModifiedFile = {ErrorOf(ES_CLIENT, 61, E_FAILED, 34, 2),
                                           "Can't %action% modified file %file%"};
// Generic 33 appears nowhere else in this file; with severity 4, one argument and sub-code 62 the
// code is 0x4121003E plus the subsystem bits.
const ErrorId MsgClient::DevErr = {ErrorOf(ES_CLIENT, 62, E_FATAL, 33, 1),
                                   "Programming error:  %err%"};
const ErrorId MsgClient::InvalidUrl = {
    ErrorOf(ES_CLIENT, 63, E_FAILED, 34, 0),
    "Can't navigate to URL: protocol must either be http or https!"};
const ErrorId MsgClient::GotoUrl = {ErrorOf(ES_CLIENT, 64, E_INFO, 0, 1), "Navigate to URL: %url%"};
const ErrorId MsgClient::DirectoryNotEmpty = {ErrorOf(ES_CLIENT, 65, E_FAILED, 34, 1),
                                              "Directory %directory% is not empty."};
// The newlines break a long explanation into lines by hand, so the lengths of the inserted names
// do not move the breaks.
const ErrorId MsgClient::CantRevertDirectoryNotEmpty = {
    ErrorOf(ES_CLIENT, 66, E_FAILED, 34, 2),
    "Can't revert moved file %file%\nbecause the directory %directory% that it was moved from\nis "
    "not empty.  Move the other files out of that directory\nand revert again."};
const ErrorId MsgClient::BadFiletype = {ErrorOf(ES_CLIENT, 67, E_FATAL, 34, 1),
                                        "Bad filetype code: %type%"};
// Shares its arguments with BadUncompressFlag: the single flag first, then the whole filetype code
// it was found in.
const ErrorId MsgClient::BadLineEndingFlag = {
    ErrorOf(ES_CLIENT, 68, E_FATAL, 34, 2),
    "Bad line ending flag (%flag%) in filetype code: %type%"};
const ErrorId MsgClient::BadUncompressFlag = {
    ErrorOf(ES_CLIENT, 69, E_FATAL, 34, 2),
    "Bad uncompress flag (%flag%) in filetype code: %type%"};
// This and the next two entries follow the stages of reading a reply: not JSON at all, no 'result'
// key, then a 'result' of a wrong value. Each includes the reply as %blob%.
const ErrorId MsgClient::AltSyncBadJSON = {ErrorOf(ES_CLIENT, 70, E_FAILED, 34, 1),
                                           "AltSync Error: Invalid JSON response: %blob%"};
const ErrorId MsgClient::AltSyncNoResult = {
    ErrorOf(ES_CLIENT, 71, E_FAILED, 34, 1),
    "AltSync Error: JSON response missing 'result' key: %blob%"};
const ErrorId MsgClient::AltSyncBadResult = {
    ErrorOf(ES_CLIENT, 72, E_FAILED, 34, 1),
    "AltSync Error: JSON response contains invalid 'result' value: %blob%"};
const ErrorId MsgClient::AltSyncErr = {ErrorOf(ES_CLIENT, 73, E_FAILED, 34, 1),
                                       "AltSync Error: %err%"};
const ErrorId MsgClient::AltSyncUnhandledPass = {
    ErrorOf(ES_CLIENT, 74, E_FAILED, 34, 1),
    "AltSync Error: Cannot passthrough AltSync command: %cmd%"};
const ErrorId MsgClient::AltSyncFailStart = {ErrorOf(ES_CLIENT, 75, E_FAILED, 34, 0),
                                             "AltSync Error: Failed to start AltSync agent."};
// Three arguments and sub-code 76 (0x4C) pack to 0x3322004C plus the subsystem bits. A new entry
// takes 77; the field is ten bits wide, so 1023 is the last usable number and 1024 would be masked
// to 0.
const ErrorId MsgClient::StreamTooManyLines = {
    ErrorOf(ES_CLIENT, 76, E_FAILED, 34, 3),
    "Stream '%stream%' cannot be created: its map lines need %count% switch arguments, more "
    "than the %max% one command takes."};
