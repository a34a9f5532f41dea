// The handlers of the server's merge requests (open, write and close of one file's merge) and
// of action resolves (client/clientresolve.cc). Leans on ClientMerge and ClientResolveA.
#pragma once

class Client;
class Error;

void clientOpenMerge(Client *client, Error *e);
void clientWriteMerge(Client *client, Error *e);
void clientCloseMerge(Client *client, Error *e);
void clientActionResolve(Client *client, Error *e);
