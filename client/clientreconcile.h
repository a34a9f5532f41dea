// The handlers of the reconcile scan: the server's edit check of a file it knows, the scan of a
// workspace folder for files it does not know, and the flush that ends the exchange
// (client/clientreconcile.cc).
#pragma once

class Client;
class Error;

void clientReconcileEdit(Client *client, Error *e);
void clientReconcileAdd(Client *client, Error *e);
void clientReconcileFlush(Client *client, Error *e);
