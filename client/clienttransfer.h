// ClientTransfer: the strategy a ClientUser may supply for parallel file transfer; the user owns
// the one installed. The threaded transfer itself lives with the transfer handlers.
#pragma once

class ClientTransfer
{
public:
    virtual ~ClientTransfer() = default;
};
