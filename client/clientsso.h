// ClientSSO: the single sign-on handler a ClientUser may supply; the user owns the one installed.
#pragma once

class StrBuf;
class StrDict;

class ClientSSO
{
public:
    virtual ~ClientSSO() = default;

    // Obtains the credentials for the server's "client-SSO" request from its variables, into
    // result (at most maxLength bytes are sent). 0 obtained, 1 failed, 2 no single sign-on,
    // 3 stopped by the user, 4 use the ZVLOGINSSO command instead; any other value sends the
    // result without a status.
    virtual int SignOn(StrDict *vars, int maxLength, StrBuf &result) = 0;
};
