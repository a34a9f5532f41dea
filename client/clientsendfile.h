// Sending a workspace file to the server: skipped when its digest matches the server's, else
// whole in blocks or as a chunk map and the chunks the server lacks (client/clientsendfile.cc).
#pragma once

class Client;
class Error;
class FileSys;
class MD5;
class ProgressReport;
class StrPtr;

void clientSendFile(Client *client, Error *e);

// Streams the open file to the function `write` in blocks of FileSys::BufferSize(), each with
// "handle"; sent counts the bytes (in and out). The progress it creates is left in *progress.
// False when the loop stopped before the end of the file (an error, a failed connection).
bool clientSendFileWhole(Client *client, ProgressReport **progress, FileSys *f, MD5 *md5,
                         long long &sent, long long size, bool feedMd5, const StrPtr *handle,
                         const StrPtr *write, const StrPtr *path, Error *e);

// An extension's debug hook around the send loops: its action, PASS when hooks are off.
int chunkSendDebugHook(Client *client, const char *hook, const char *func, Error *e);
