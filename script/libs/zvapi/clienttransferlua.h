// ClientTransferLua: the parallel-transfer strategy of a script ClientUser: the transfer runs as
// one command on one extra connection, on the calling thread, whatever the thread count.
#pragma once

#include "client/clienttransfer.h"

class ClientTransferLua : public ClientTransfer
{
public:
    // Reports a failed connect or close through the user's HandleError and answers 1; otherwise
    // answers the extra connection's error count. The user must be a ClientUserLua.
    int Transfer(ClientApi *client, ClientUser *user, const char *cmd, StrArray &args, StrDict &pv,
                 int threads, Error *e) override;
};
