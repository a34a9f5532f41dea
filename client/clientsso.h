// ClientSSO: the single sign-on handler a ClientUser may supply; the user owns the one installed.
#pragma once

class ClientSSO
{
public:
    virtual ~ClientSSO() = default;
};
