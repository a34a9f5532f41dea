// ClientTransfer: the strategy a ClientUser may supply for parallel file transfer; the user owns
// the one installed. The threaded transfer itself lives with the transfer handlers.
#pragma once

class ClientApi;
class ClientUser;
class Error;
class StrArray;
class StrDict;

class ClientTransfer
{
public:
    virtual ~ClientTransfer() = default;

    // Runs `cmd` with `args` `threads` times in parallel, each run on a connection of its own set
    // up from `client` plus the protocol values `pv`, reporting to `user`. Returns the number of
    // runs that failed.
    virtual int Transfer(ClientApi *client, ClientUser *user, const char *cmd, StrArray &args,
                         StrDict &pv, int threads, Error *e) = 0;
};
