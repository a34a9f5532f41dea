// ExtensionClient: the extension kind made for every client-side extension file. Its bindings
// (Vireon.Core.Client) give a hook the action codes, the running command's user and context, and
// a login entry point for single sign-on.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dme/extension.h"

class Client;
class ClientUser;
class StrBuf;

class ExtensionCallerDataC : public ExtensionCallerData
{
public:
    using LoginFn = std::function<int(StrBuf &data, StrBuf &result, int argc,
                                      const std::vector<std::string> &args,
                                      const std::map<std::string, std::string> &vars, Error *e)>;

    ~ExtensionCallerDataC() override;

    std::string func;       // the command whose hook runs; kept until the next one
    std::string sourcePath; // the script file; the extension's name in every message
    Client *client = nullptr;
    ClientUser *ui = nullptr; // lent for the length of one hook call
    LoginFn loginSSO;         // set by the client bindings
};

class ExtensionClient : public Extension
{
public:
    class extImpl53client;

    ExtensionClient(SCR_VERSION version, int apiVersion,
                    std::unique_ptr<ExtensionCallerData> callerData, Error *e);
    ~ExtensionClient() override;

    ExtensionCallerDataC *GetClientData();
    // Takes EnableExtensions and DisableExtensions off the script ClientApi type.
    void DisableExtensionBinding();
};
