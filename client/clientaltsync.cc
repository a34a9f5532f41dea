// AltSyncCheckFile: no agent is reachable, so the client checks every file itself.
#include "client/clientaltsync.h"

int AltSyncCheckFile(Client *, const StrPtr *, const char *, const StrPtr *, Error *)
{
    return 0;
}
