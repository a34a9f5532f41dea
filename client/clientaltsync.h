// The alternate-sync agent's part in the file handlers. Until the agent is built every check is
// left to the client's own handler.
#pragma once

class Client;
class Error;
class StrPtr;

// 1 when the agent answered the check (or failed it, leaving e set); 0 when the client checks
// the file itself.
int AltSyncCheckFile(Client *client, const StrPtr *confirm, const char *check, const StrPtr *type,
                     Error *e);
