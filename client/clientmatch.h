// The hand-over of a "client-OpenMatch" file to the reconcile code, which compares the server's
// content with the workspace's candidates for a moved file (client/clientmatch.cc).
#pragma once

class Client;
class ClientFile;
class Error;

void clientOpenMatch(Client *client, ClientFile *f, Error *e);
void clientCloseMatch(Client *client, ClientFile *f, Error *e);
