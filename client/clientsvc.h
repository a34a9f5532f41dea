// ClientSvc: what the file handlers share: the charset converter for each direction, workspace
// files made from the message's path variables with the protected-file and permitted-path
// checks, and the size and chunk-map preconditions. Leans on Client, ClientUser and FileSys.
#pragma once

#include "sys/filesystype.h"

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
    static FileSys *FileFromPath(Client *client, const char *pathVar, const char *typeVar,
                                 Error *e);
    static FileSys *FileFromPath(Client *client, const char *pathVar, Error *e)
    {
        return FileFromPath(client, pathVar, "type", e);
    }
    static FileSys *File(Client *client, Error *e) { return FileFromPath(client, "path", e); }
    static FileSys *FileFromPathNoVar(Client *client, const StrPtr *path, FileSysType type,
                                      const StrPtr *utf8bom, Error *e);

    // False, with the reason in e, for a protected settings file, a path with a ".."
    // component, or (unless skipped) a path outside the client path and the temporary path.
    static bool CheckFilePath(Client *client, FileSys *f, Error *e, int skip = 0);

    // Whether a chunk map can be built for the path; reason "missing" when it does not exist.
    static bool ChunkMapForPath(Client *client, const StrPtr *path, StrBuf &reason, Error *e);
};

// The entries of a directory, without "." and ".."; 0 for anything that is not a directory.
int clientDirectoryEntryCount(const StrPtr *path, Error *e);
