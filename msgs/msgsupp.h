// MsgSupp: the message catalog of the support library: options, tunables, dates, compression,
// digests, regular expressions, files, settings, charsets. Static ErrorId records
// (msgs/errorid.h); codes and texts are in msgsupp.cc.
#pragma once

#include "msgs/errorid.h"

// Names the failure, warning and notice records of the support code, which callers pass to
// Error::Set; NetBuffer uses the deflate and inflate ones for its compressed streams. Severities
// range from E_INFO to E_FATAL, so a record being set does not by itself mean that the work
// failed. The include at the end sits inside the class body, so that header may hold only what is
// legal among class members, and its contents become public members of MsgSupp.
class MsgSupp
{
public:
    MsgSupp() = delete;

    static const ErrorId TooManyLockTrys;
    static const ErrorId FatalLockError;
    static const ErrorId RenameTempFailed;
    static const ErrorId RenameMkdirFailed;
    static const ErrorId RenameRmdirFailed;
    static const ErrorId RenameDirSearchFailed;
    static const ErrorId RenameDirNotEmpty;
    static const ErrorId BadOS;
    // NetBuffer::Send and Flush set this when deflate returns anything but Z_OK or Z_BUF_ERROR.
    // The latter only means that no progress was possible with the room or input given, so it is
    // not treated as a failure.
    static const ErrorId Deflate;
    static const ErrorId DeflateEnd;
    static const ErrorId DeflateInit;
    static const ErrorId Inflate;
    static const ErrorId InflateBadState;
    static const ErrorId InflateInit;
    static const ErrorId MagicHeader;
    static const ErrorId NoUnixReg;
    static const ErrorId NoSuchVariable;
    static const ErrorId HidesVar;
    static const ErrorId MissingCmd;
    static const ErrorId PartialChar;
    static const ErrorId NoTrans;
    static const ErrorId NoTransVar;
    static const ErrorId NoParm;
    static const ErrorId InvalidDate;
    static const ErrorId TooMany;
    static const ErrorId Invalid;
    static const ErrorId NeedsArg;
    static const ErrorId NeedsNonNegArg;
    static const ErrorId Needs2Arg;
    static const ErrorId ExtraArg;
    static const ErrorId WrongArg;
    static const ErrorId OptionData;
    static const ErrorId CodeNotFound;
    static const ErrorId BadListIndex;
    static const ErrorId UnknownTunable;
    static const ErrorId TunableValueTooLow;
    static const ErrorId TunableValueTooHigh;
    static const ErrorId DigestInitFailed;
    static const ErrorId DigestAlgNotFound;
    static const ErrorId DigestAlgWeak;
    static const ErrorId RegexError;
    static const ErrorId BadMangleParams;
    static const ErrorId ConvertFailed;
    static const ErrorId UnexpectedEof;
    static const ErrorId TiredOfWaiting;
    // Refusing before the open matters for a FIFO, since opening one can block until another
    // process opens its other end.
    static const ErrorId NotRegularFile;
    static const ErrorId LinkNotFollowed;
    static const ErrorId BadSymlinkText;
    // A gzip trailer can be checked only after all the data is unpacked, so output may already
    // have been produced when this is reported.
    static const ErrorId GzipTrailer;
    static const ErrorId AppleBadHeader;
    static const ErrorId AppleCorrupted;
    static const ErrorId AppleNoHandler;
    static const ErrorId ApplePremature;
    static const ErrorId AppleReadHeader;
    static const ErrorId AppleReadData;
    static const ErrorId AppleWriteHeader;

    // The long options' help texts, generated with the option table (tools/gen_options.py).
#include "msgs/msgsupphelp.h"
};
