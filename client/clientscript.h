// ClientScript: the client's loader of extension scripts. This build has no script runtime: the
// loader has no search patterns, so it never loads any and every hook run is a pass.
#pragma once

class Client;
class ClientUser;
class Error;

enum ClientScriptAction
{
    CSA_UNKNOWN = 0,
    CSA_FAIL = 1,    // the extension rejects the command
    CSA_PASS = 2,    // carry on
    CSA_REPLACE = 3, // the extension did the command's work; nothing is sent
    CSA_PRE_DEBUG = 4,
    CSA_ABORT = 5,
    CSA_EARLY_RETURN = 6
};

class ClientScript
{
public:
    explicit ClientScript(Client *c) : client(c) {}
    virtual ~ClientScript() = default;

    ClientScript(const ClientScript &) = delete;
    ClientScript &operator=(const ClientScript &) = delete;

    // Extension support is built in; this loader just has nothing to find.
    bool BuildCheck() const { return true; }
    bool CanLoad() const { return false; }
    void SetClient(Client *c) { client = c; }

    virtual void LoadScripts(bool, Error *) {}
    // The action in the low 32 bits, the count of extensions defining the hook in the high 32.
    virtual long long Run(const char *, const char *, ClientUser *, bool, Error *)
    {
        return CSA_PASS;
    }

protected:
    Client *client;
};
