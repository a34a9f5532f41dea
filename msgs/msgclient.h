// MsgClient: the message catalog of the client library.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgclient.cc.
#pragma once

#include "msgs/errorid.h"

// Gives client messages fixed names, so that code refers to MsgClient::Connect instead of a number
// or a text. The class holds no state and serves as a scope for constants; the records are shared
// by the whole program. Each format pointer refers to a string literal, which lives as long as the
// program, so no one frees it. The accessors of ErrorId read severity, subsystem and argument
// count back out of a record's code.
class MsgClient
{
public:
    // Deleted because there is nothing to construct: "MsgClient m;" does not compile, and the
    // members are reached through the class name.
    MsgClient() = delete;

    // These are declarations only. Each needs exactly one definition in msgclient.cc, or the link
    // fails where the member is used. Their order here matches the sub-codes 1 to 76 but does not
    // set them: the number is the one written in the definition, so moving a line in this list
    // changes no code.
    static const ErrorId Connect;
    static const ErrorId Fatal;
    static const ErrorId BadFlag;
    static const ErrorId ClobberFile;
    static const ErrorId MkDir;
    static const ErrorId Eof;
    static const ErrorId FileOpenError;
    static const ErrorId CantEdit;
    static const ErrorId NoMerger;
    static const ErrorId CheckFileBadPath;
    static const ErrorId ResolveManually;
    static const ErrorId NonTextFileMerge;
    static const ErrorId MergeMsg2;
    static const ErrorId MergeMsg3;
    static const ErrorId MergeMsg32;
    static const ErrorId MergePrompt;
    static const ErrorId MergePrompt2;
    static const ErrorId MergePrompt2Edit;
    static const ErrorId ConfirmMarkers;
    static const ErrorId ConfirmEdit;
    static const ErrorId Confirm;
    static const ErrorId CheckFileAssume;
    static const ErrorId CheckFileAssumeWild;
    static const ErrorId CheckFileNoScan;
    static const ErrorId CheckFileSubst;
    static const ErrorId CheckFileCant;
    static const ErrorId FileExists;
    static const ErrorId NoSuchFile;
    static const ErrorId LoginPrintTicket;
    static const ErrorId DigestMisMatch;
    static const ErrorId NotUnderPath;
    static const ErrorId PathProtected;
    static const ErrorId UnknownCharset;
    static const ErrorId FileKept;
    static const ErrorId DataOutOfBounds;
    static const ErrorId LockCheckFail;
    static const ErrorId ChdirFail;
    static const ErrorId InitRootExists;
    static const ErrorId NoDvcsServer;
    static const ErrorId InitServerFail;
    static const ErrorId CloneCantFetch;
    static const ErrorId NotValidStreamName;
    static const ErrorId CloneStart;
    static const ErrorId CloneNeedLogin1;
    static const ErrorId CloneNeedLogin2;
    static const ErrorId CloneTooWide;
    static const ErrorId CloneRemoteInvalid;
    static const ErrorId CloneTooManyDepots;
    static const ErrorId CloneNoRemote;
    static const ErrorId ClonePathNoMap;
    static const ErrorId ClonePathTooWide;
    static const ErrorId ClonePathHasWild;
    static const ErrorId ClonePathHasIllegal;
    static const ErrorId RemoteAlreadySet;
    static const ErrorId NoRemoteToSet;
    static const ErrorId InitCaseFlagUnset;
    static const ErrorId InitUnicodeUnset;
    static const ErrorId CloneFetchCounts;
    static const ErrorId LocalRemoteMismatch;
    static const ErrorId RemoteLocalMismatch;
    static const ErrorId NoModifiedFile;
    static const ErrorId DevErr;
    static const ErrorId InvalidUrl;
    static const ErrorId GotoUrl;
    static const ErrorId DirectoryNotEmpty;
    static const ErrorId CantRevertDirectoryNotEmpty;
    static const ErrorId BadFiletype;
    static const ErrorId BadLineEndingFlag;
    static const ErrorId BadUncompressFlag;
    static const ErrorId AltSyncBadJSON;
    static const ErrorId AltSyncNoResult;
    static const ErrorId AltSyncBadResult;
    static const ErrorId AltSyncErr;
    static const ErrorId AltSyncUnhandledPass;
    static const ErrorId AltSyncFailStart;
    static const ErrorId StreamTooManyLines;
};
