// ZVLua::ClientTransferZVLua: the parallel-transfer strategy of the script client object's user.
// The whole transfer runs on one extra connection on the calling thread, reporting to the same
// user. Leans on ClientApi.
#pragma once

#include "client/clienttransfer.h"

namespace ZVLua {

class ClientTransferZVLua : public ClientTransfer
{
public:
    // The thread count is not used. Returns 1 when the connection failed, else the number of
    // errors the transfer command reported (0: success).
    int Transfer(ClientApi *client, ClientUser *user, const char *cmd, StrArray &args, StrDict &pv,
                 int threads, Error *e) override;
};

} // namespace ZVLua
