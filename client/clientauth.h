// The handlers of the server's authentication functions: the login challenge, a new password or
// ticket, and single sign-on (client/clientauth.cc).
#pragma once

class Client;
class Error;

void clientCrypto(Client *client, Error *e);
void clientSetPassword(Client *client, Error *e);
void clientSingleSignon(Client *client, Error *e);
