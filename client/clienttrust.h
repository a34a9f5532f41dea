// The local "trust" command: adds, replaces, removes or lists the fingerprint of the connected
// server's TLS key in the trust file that every command's trust check consults.
#pragma once

class Client;
class Error;
class StrPtr;

// Runs the command whose arguments are in the Client's received message.
void clientTrust(Client *client, Error *e);
// Shows the command's help on the console.
void clientTrustHelp(Error *e);
// Tells the command's user that the server's fingerprint is not known.
void ReportPeerKey(Client *client, const StrPtr &description, const StrPtr &fingerprint);
