// ClientSvc: what the file handlers share: the charset converter for each direction, workspace
// files made from the message's path variables with the protected-file and permitted-path
// checks, and the size and chunk-map preconditions. Leans on Client, ClientUser and FileSys.
#pragma once

#include <functional>
#include <vector>

#include "support/strbuf.h"
#include "sys/filesystype.h"
#include "sys/realfolders.h"

class CharSetCvt;
class Client;
class Error;
class FileSys;
class StrBuf;
class StrPtr;

// 0: towards the workspace (UTF-8 to the content charset); 1: from it.
using XDir = int;

class ClientSvc
{
public:
    // A converter owned by the client's cache; null when no conversion is needed.
    static CharSetCvt *XCharset(Client *client, XDir dir);

    // Whether a file's local size can be its size on the server.
    static bool SizeMatchesDepot(FileSysType type, CharSetCvt *cvt);

    // A new file (the caller owns it) for the path in the variable pathVar, of the type in
    // typeVar (null: text). A missing variable leaves its error set; a path that may not be
    // used is reported to the user and gives null with e empty.
    // statFirst, when given, stats the new file before the path rule looks at it, so the rule
    // takes the file's own status from that stat; it is true when the path passed the rule's
    // checks by name already (CheckFilePath's NamesCheckedAhead).
    static FileSys *FileFromPath(Client *client, const char *pathVar, const char *typeVar, Error *e,
                                 const std::function<bool(FileSys *)> &statFirst = {});
    static FileSys *FileFromPath(Client *client, const char *pathVar, Error *e)
    {
        return FileFromPath(client, pathVar, "type", e);
    }
    static FileSys *File(Client *client, Error *e) { return FileFromPath(client, "path", e); }
    static FileSys *FileFromPathNoVar(Client *client, const StrPtr *path, FileSysType type,
                                      const StrPtr *utf8bom, Error *e,
                                      const std::function<bool(FileSys *)> &statFirst = {});

    // The one rule for a path the server names, for reading as for writing. False, with the
    // reason in e, for "-", a protected settings file (under any spelling or link), or (unless
    // skipped) a path with a ".." component. With a client path set, also for a path whose real
    // parent folder lies outside it (a temporary passes only when this process made it). On
    // success it sets f's guards: its content is never read from a FIFO, socket or device,
    // and, with a client path, a last-component link is acted on itself and a link that leads
    // out is never followed.
    // SkipClientPath: only the protected-file check; SkipFileItself: the checks by text and real
    // folders without a look at the file itself (no identity, no guards), for a caller that only
    // stats ahead of a handler that makes the whole check; NamesCheckedAhead: the rest, for a
    // path that passed SkipFileItself while the tree had the shape it has now.
    static bool CheckFilePath(Client *client, FileSys *f, Error *e, int skip = 0);
    static constexpr int SkipClientPath = 1;
    static constexpr int SkipFileItself = 2;
    static constexpr int NamesCheckedAhead = 3;

    // Whether path names one of the system's own settings files: by its text, by its real
    // path (real: the real parent folder joined with the last component, null when it did not
    // resolve), or by the identity of what it names.
    static bool IsProtected(Client *client, const StrPtr &path, const StrPtr *real);

    // A read the file layer refused for a file's guards (a special file, a link not followed)
    // is told to the user, though the handler goes on as for any unreadable file.
    static void ReportRefusedRead(Client *client, Error *e);

    // Whether a chunk map can be built for the path; reason "missing" when it does not exist.
    // guard, when given, receives the guards the path's file is to be opened with.
    static bool ChunkMapForPath(Client *client, const StrPtr *path, StrBuf &reason, Error *e,
                                int *guard = nullptr);
};

// What the path rule keeps between the files of one command: real parent folders, the real
// client roots, and the real paths and identities of the protected files. Cleared when a
// command starts, so a setting or file changed between commands is seen afresh.
struct ClientPathCache
{
    struct Protected
    {
        StrBuf real;
        FileIdentity id;
        bool exists = false;
    };

    void Clear()
    {
        folders.Clear();
        built = false;
    }

    RealFolders folders;
    bool built = false;
    StrBuf rootsText; // the client path the real roots were resolved from
    std::vector<StrBuf> realRoots;
    std::vector<Protected> protectedFiles;
    StrBuf real; // the real path of the file being checked, kept to spare an allocation a file
};

// The entries of a directory, without "." and ".."; 0 for anything that is not a directory.
int clientDirectoryEntryCount(const StrPtr *path, Error *e);
