// ClientUserNULL: a silent ClientUser for exchanges nobody watches (the discover exchange);
// it keeps the last error in an Error of the caller. Leans on ClientUser.
#pragma once

#include "client/clientuser.h"

// Prints nothing; keeps the last error in the Error it was given.
class ClientUserNULL : public ClientUser
{
public:
    explicit ClientUserNULL(Error *e) : ClientUser(0, -1), err(e) {}

    void HandleError(Error *e) override;
    void OutputError(const char *) override {}
    void OutputInfo(char, const char *) override {}
    void OutputText(const char *, int) override {}
    void OutputTag(const char *, const char *, int) {}
    using ClientUser::OutputError;
    using ClientUser::OutputInfo;
    using ClientUser::OutputText;

private:
    Error *err;
};
