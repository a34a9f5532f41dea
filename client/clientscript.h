// ClientScript: the client's loader of extension scripts. This build has no script runtime, so
// it never loads any and every hook run is a pass.
#pragma once

class Client;
class Error;
class StrPtr;

enum ClientScriptAction
{
    CSA_UNKNOWN = 0,
    CSA_PASS = 1,
    CSA_FAIL = 2,
    CSA_SKIP = 3
};

class ClientScript
{
public:
    explicit ClientScript(Client *c) : client(c) {}
    virtual ~ClientScript() = default;

    virtual bool CanLoad() const { return false; }
    virtual void LoadScripts(bool, Error *) {}
    // The action in the low 32 bits, the count of extensions defining the hook in the high 32.
    virtual long long Run(const char *, const char *, Error *) { return CSA_PASS; }

private:
    [[maybe_unused]] Client *client;
};
