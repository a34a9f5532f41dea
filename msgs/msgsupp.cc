// MsgSupp: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgsupp.h"
#include "msgs/msgsubsystem.h"

// Files and paths.
const ErrorId MsgSupp::TooManyLockTrys = {ErrorOf(ES_SUPP, 1, E_FATAL, 33, 1),
                                          "Too many trys to get lock %file%."};
// Takes the file first and the error text second. It is E_FAILED, while running out of lock
// attempts (TooManyLockTrys) is E_FATAL, so a caller that tests severity sees the two lock
// failures differently.
const ErrorId MsgSupp::FatalLockError = {ErrorOf(ES_SUPP, 2, E_FAILED, 33, 2),
                                         "Unrecoverable lock error '%file%' (%errmsg%)."};
// The rename failures have a sub-code for each step, so a log shows how far the rename got: the
// temporary name, creating the directory, removing it, or searching it.
const ErrorId MsgSupp::RenameTempFailed = {ErrorOf(ES_SUPP, 3, E_FAILED, 0, 1),
                                           "Rename of %file% to temporary name failed."};
const ErrorId MsgSupp::RenameMkdirFailed = {ErrorOf(ES_SUPP, 4, E_FAILED, 0, 1),
                                            "Rename directory creation for %file% failed."};
const ErrorId MsgSupp::RenameRmdirFailed = {ErrorOf(ES_SUPP, 5, E_FAILED, 0, 1),
                                            "Rename directory removal for %file% failed."};
// From here the argument is a directory, where the three rename entries above take the file being
// renamed.
const ErrorId MsgSupp::RenameDirSearchFailed = {ErrorOf(ES_SUPP, 6, E_FAILED, 0, 1),
                                                "Rename directory search for %dir% failed."};
const ErrorId MsgSupp::RenameDirNotEmpty = {ErrorOf(ES_SUPP, 7, E_FAILED, 0, 1),
                                            "Rename failed, directory %dir% not empty."};
const ErrorId MsgSupp::BadOS = {ErrorOf(ES_SUPP, 8, E_FATAL, 33, 1),
                                "Don't know how to translate paths for OS '%arg%'!"};

// Compression and gzip.
const ErrorId MsgSupp::Deflate = {ErrorOf(ES_SUPP, 9, E_FATAL, 33, 0), "Deflate failed!"};
const ErrorId MsgSupp::DeflateEnd = {ErrorOf(ES_SUPP, 10, E_FATAL, 33, 0), "DeflateEnd failed!"};
// Set by NetBuffer::SendCompression when deflateInit2 fails. The stream is deleted and its pointer
// cleared first, so the buffer does not go on to use a half-made compressor.
const ErrorId MsgSupp::DeflateInit = {ErrorOf(ES_SUPP, 11, E_FATAL, 33, 0), "DeflateInit failed!"};
// NetBuffer::InflateEnded sets this only if bytes are still missing from the destination, the
// stream broke (inflateDone is 2) and no receive error is set yet. A stream that ended normally
// (inflateDone is 1) gives a short read without this error.
const ErrorId MsgSupp::Inflate = {ErrorOf(ES_SUPP, 12, E_FATAL, 33, 0), "Inflate failed!"};
// The range in the text includes both ends: with a length of 4096, offset 4096 is still valid and
// 4097 is not. The offset comes first, then the length; swapped values would still compile and
// print a misleading range.
const ErrorId MsgSupp::InflateBadState = {
    ErrorOf(ES_SUPP, 13, E_FATAL, 33, 2),
    "Inflate flush aborted: buffer offset %offset% outside valid range [0, %length%]!"};
// The receiving twin of DeflateInit: NetBuffer::RecvCompression sets it after deleting the stream
// and clearing the pointer.
const ErrorId MsgSupp::InflateInit = {ErrorOf(ES_SUPP, 14, E_FATAL, 33, 0), "InflateInit failed!"};
// Concerns the gzip wrapper, whose first two bytes are fixed. NetBuffer's streams use window bits
// of -15, which is raw deflate with neither header nor trailer, so neither this nor GzipTrailer
// applies to them.
const ErrorId MsgSupp::MagicHeader = {ErrorOf(ES_SUPP, 15, E_FATAL, 33, 0),
                                      "Gzip magic header wrong!"};

// Settings, processes and charset translation.
const ErrorId MsgSupp::NoUnixReg = {ErrorOf(ES_SUPP, 16, E_WARN, 0, 0),
                                    "Can't set registry on UNIX."};
// The hint about column 1 is there because an indented comment line may be taken for a variable.
// It is a warning, as are the other two settings messages around it.
const ErrorId MsgSupp::NoSuchVariable = {
    ErrorOf(ES_SUPP, 17, E_WARN, 0, 1),
    "Unrecognized variable name %varName%. Comment lines should contain '#' in column 1."};
const ErrorId MsgSupp::HidesVar = {
    ErrorOf(ES_SUPP, 18, E_WARN, 0, 1),
    "Warning: environment variable hides registry definition of %name%."};
const ErrorId MsgSupp::MissingCmd = {ErrorOf(ES_SUPP, 19, E_FATAL, 33, 0), "Missing command!"};
// Information only, while the translation failures NoTrans, NoTransVar and ConvertFailed are
// warnings. All four share generic code 4, so telling them apart takes the severity or the
// sub-code.
const ErrorId MsgSupp::PartialChar = {ErrorOf(ES_SUPP, 20, E_INFO, 4, 0),
                                      "Partial character in translation"};
// The bracketed file name is one of the 2 arguments, after the line number.
const ErrorId MsgSupp::NoTrans = {
    ErrorOf(ES_SUPP, 21, E_WARN, 4, 2),
    "Translation of file content failed near line %arg%[ file %name%]"};
const ErrorId MsgSupp::NoTransVar = {ErrorOf(ES_SUPP, 22, E_WARN, 4, 2),
                                     "No Translation for parameter '%arg%' value '%value%'!"};

// Dictionaries, dates, options, tunables.
const ErrorId MsgSupp::NoParm = {ErrorOf(ES_SUPP, 23, E_FATAL, 33, 1),
                                 "Required parameter '%arg%' not set!"};
// Bad input values such as this date are E_FAILED with generic code 1; the unset parameter above
// is E_FATAL with 33.
const ErrorId MsgSupp::InvalidDate = {ErrorOf(ES_SUPP, 24, E_FAILED, 1, 1),
                                      "Invalid date '%date%'."};
// Unlike the option messages that follow, this one is E_FATAL and names no option.
const ErrorId MsgSupp::TooMany = {ErrorOf(ES_SUPP, 25, E_FATAL, 33, 0),
                                  "Too many options on command!"};
// The dash belongs to the format, so the option is passed without it: "x" gives "-x", while "-x"
// would give "--x". The three "Option:" messages below work the same way.
const ErrorId MsgSupp::Invalid = {ErrorOf(ES_SUPP, 26, E_FAILED, 1, 1),
                                  "Invalid option: -%option%."};
const ErrorId MsgSupp::NeedsArg = {ErrorOf(ES_SUPP, 27, E_FAILED, 1, 1),
                                   "Option: -%option% needs argument."};
// Zero is an acceptable argument; only negative numbers and text that is not an integer fall under
// this message.
const ErrorId MsgSupp::NeedsNonNegArg = {
    ErrorOf(ES_SUPP, 28, E_FAILED, 1, 1),
    "Option: -%option% needs a non-negative integer argument."};
const ErrorId MsgSupp::Needs2Arg = {ErrorOf(ES_SUPP, 29, E_FAILED, 1, 1),
                                    "Option: -%option% needs a flag and an argument."};
// This and WrongArg take no arguments, so the text cannot say which word on the command line was
// at fault.
const ErrorId MsgSupp::ExtraArg = {ErrorOf(ES_SUPP, 30, E_FAILED, 1, 0), "Unexpected arguments."};
const ErrorId MsgSupp::WrongArg = {ErrorOf(ES_SUPP, 31, E_FAILED, 1, 0),
                                   "Missing/wrong number of arguments."};
// The two flag parts are printed with nothing between them: "v", "s" and "2" give -vs='2', and an
// empty second part gives -v='2'.
const ErrorId MsgSupp::OptionData = {ErrorOf(ES_SUPP, 32, E_INFO, 0, 3),
                                     "-%flag%%flag2%='%value%'"};
// This and BadListIndex are E_FATAL with generic code 33, unlike the E_FAILED messages for a
// mistyped option.
const ErrorId MsgSupp::CodeNotFound = {ErrorOf(ES_SUPP, 33, E_FATAL, 33, 1),
                                       "Option code %code% not found in list."};
const ErrorId MsgSupp::BadListIndex = {ErrorOf(ES_SUPP, 34, E_FATAL, 33, 1),
                                       "List index %ilist% is not valid."};
const ErrorId MsgSupp::UnknownTunable = {ErrorOf(ES_SUPP, 35, E_FAILED, 1, 1),
                                         "Unknown configurable: %conf%"};
// The limit itself is allowed: with a minimum of 1, a value of 1 passes and 0 gets this message.
const ErrorId MsgSupp::TunableValueTooLow = {
    ErrorOf(ES_SUPP, 36, E_FAILED, 1, 2),
    "Configurable '%config%' cannot be set to a value less than '%minVal%'."};
// Inclusive in the same way: the maximum itself can be set, and only a larger value is refused.
const ErrorId MsgSupp::TunableValueTooHigh = {
    ErrorOf(ES_SUPP, 37, E_FAILED, 1, 2),
    "Configurable '%config%' cannot be set to a value greater than '%maxVal%'."};

// Digests, regular expressions and the password scrambler.
const ErrorId MsgSupp::DigestInitFailed = {ErrorOf(ES_SUPP, 38, E_FATAL, 33, 1),
                                           "Failed to initialise %algo% digester!"};
const ErrorId MsgSupp::DigestAlgNotFound = {ErrorOf(ES_SUPP, 39, E_INFO, 35, 1),
                                            "Digest algorithm %alg% not found. Using %default%"};
// Information, not a failure, so by its severity it does not mark the operation as failed.
const ErrorId MsgSupp::DigestAlgWeak = {ErrorOf(ES_SUPP, 40, E_INFO, 35, 1),
                                        "Digest algorithm %alg% weak"};
const ErrorId MsgSupp::RegexError = {ErrorOf(ES_SUPP, 41, E_FAILED, 1, 1),
                                     "Regular expression error: %text%"};
const ErrorId MsgSupp::BadMangleParams = {ErrorOf(ES_SUPP, 42, E_FATAL, 33, 0),
                                          "Bad parameters passed to mangler!"};

// Set only above the network layer: client library, Python module, extension runtime.
const ErrorId MsgSupp::ConvertFailed = {
    ErrorOf(ES_SUPP, 43, E_WARN, 4, 3),
    "Translation of %path% from %charset1% to %charset2% failed -- correct before proceeding."};

// Compressed and append files.
const ErrorId MsgSupp::UnexpectedEof = {ErrorOf(ES_SUPP, 44, E_FAILED, 33, 0),
                                        "Unexpected end of file"};
// Names the file that stayed unwriteable. E_FAILED here, although the similar TooManyLockTrys is
// E_FATAL.
const ErrorId MsgSupp::TiredOfWaiting = {ErrorOf(ES_SUPP, 45, E_FAILED, 33, 1),
                                         "Tired of waiting for %file% to be writeable."};

// Files whose path came from elsewhere (FileGuardBits).
const ErrorId MsgSupp::NotRegularFile = {
    ErrorOf(ES_SUPP, 46, E_FAILED, 33, 1),
    "%file% is not a regular file (a FIFO, socket or device); it is not opened."};
// Separate from NotRegularFile so that the reader learns the path was a link, whatever kind of
// file it leads to.
const ErrorId MsgSupp::LinkNotFollowed = {ErrorOf(ES_SUPP, 47, E_FAILED, 33, 1),
                                          "%file% is a symbolic link; it is not followed."};
// System calls end a path at its first NUL, so a target of "a", NUL, "b" would silently become a
// link to "a". Refusing the text avoids a link that differs from what was stored.
const ErrorId MsgSupp::BadSymlinkText = {
    ErrorOf(ES_SUPP, 48, E_FAILED, 33, 1),
    "%file% - bad symlink target: the link text holds a NUL byte."};

// Gzip streams read to their trailer.
const ErrorId MsgSupp::GzipTrailer = {ErrorOf(ES_SUPP, 49, E_FATAL, 33, 0),
                                      "Gzip trailer wrong: CRC or length mismatch!"};

// AppleSingle and AppleDouble streams; a block of their own.
const ErrorId MsgSupp::AppleBadHeader = {ErrorOf(ES_SUPP, 470, E_FAILED, 0, 0),
                                         "Bad AppleSingle/Double header."};
// The numbers jump from 49 to 470 for this block. They still fit in the ten bits below the catalog
// number, whose largest value is 1023.
const ErrorId MsgSupp::AppleCorrupted = {ErrorOf(ES_SUPP, 471, E_FAILED, 0, 0),
                                         "AppleSingle/Double corrupted."};
// The only entry of the Apple block that is E_FATAL with generic code 33; the others report bad
// data or failed reads and writes as E_FAILED with 0.
const ErrorId MsgSupp::AppleNoHandler = {ErrorOf(ES_SUPP, 472, E_FATAL, 33, 0),
                                         "Missing AppleSingle/Double handler."};
// For data that stops too soon, kept apart from AppleCorrupted so that a cut-off stream can be
// told from a damaged one.
const ErrorId MsgSupp::ApplePremature = {ErrorOf(ES_SUPP, 473, E_FAILED, 0, 0),
                                         "Premature end of AppleSingle/Double data."};
// This and the next two texts name AppleDouble alone, while the entries above cover both formats.
const ErrorId MsgSupp::AppleReadHeader = {ErrorOf(ES_SUPP, 474, E_FAILED, 0, 0),
                                          "Unable to read AppleDouble Header."};
const ErrorId MsgSupp::AppleReadData = {ErrorOf(ES_SUPP, 475, E_FAILED, 0, 0),
                                        "Unable to read AppleDouble Data."};
const ErrorId MsgSupp::AppleWriteHeader = {ErrorOf(ES_SUPP, 476, E_FAILED, 0, 0),
                                           "Unable to write AppleDouble Header."};
