// The handlers that receive a file's content from the server: open, write and close, shared by
// the File, Diff and Match variants (client/clientwritefile.cc).
#pragma once

class Client;
class Error;

void clientOpenFile(Client *client, Error *e);
void clientWriteFile(Client *client, Error *e);
void clientCloseFile(Client *client, Error *e);

// Whether the last open on this thread ran with filesys.client.nullsync set: nothing is written.
bool clientNullSync();
