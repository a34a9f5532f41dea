// ClientTransfer: the strategy a ClientUser may supply for parallel file transfer; the user owns
// the one installed, and the mark of a thread that runs a transfer's runs. The threaded transfer
// itself lives with the transfer handlers.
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

// Marks its thread, while it lives, as running the runs of a transfer. A transfer asked for
// there is refused: otherwise every run could be made to fan out again, without end.
class ClientTransferRun
{
public:
    ClientTransferRun() { ++depth; }
    ~ClientTransferRun() { --depth; }
    ClientTransferRun(const ClientTransferRun &) = delete;
    ClientTransferRun &operator=(const ClientTransferRun &) = delete;
    static bool Active() { return depth > 0; }

private:
    static inline thread_local int depth = 0;
};
