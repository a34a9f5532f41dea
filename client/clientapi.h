// ClientApi: the public entry point of the client library. A program gives it settings and
// protocol values, calls Init, runs commands with a ClientUser and calls Final; nearly every
// member forwards to the Client it holds. As a StrDict its variables are the Client's, seen
// through the Client's output view, so command variables such as "tag" are set here before Run.
#pragma once

#include "support/strdict.h"

class Client;
class ClientScript;
class ClientUser;
class Enviro;
class Error;
class Ignore;
class KeepAlive;
class StrArray;

class ClientApi : public StrDict
{
public:
    ClientApi();
    explicit ClientApi(Enviro *enviro);
    explicit ClientApi(ClientUser *ui);
    // Forwards to an existing Client, which stays the caller's.
    explicit ClientApi(Client *client);
    ~ClientApi() override;

    ClientApi(const ClientApi &) = delete;
    ClientApi &operator=(const ClientApi &) = delete;

    // Commands and connection.
    void Init(Error *e);
    void Run(const char *func);
    void Run(const char *func, ClientUser *ui);
    void RunTag(const char *func, ClientUser *ui);
    void WaitTag(ClientUser *ui = nullptr);
    int Final(Error *e);
    int Dropped();
    int GetErrors();
    int GetFatals();
    void SetArgv(int argc, char *const *argv);
    void SetUi(ClientUser *ui) { defaultUser = ui; }
    void SetBreak(KeepAlive *breakCallback);
    KeepAlive *GetBreak();
    void SetRPCRetries(int retries);
    void SetTrans(int output, int content = -2, int fnames = -2, int dialog = -2);
    int GetTrans();
    int IsUnicode();
    Error *GetTransError();

    // Protocol values.
    void SetProtocol(const char *var, const char *value);
    // The name with an empty value, straight to the service: "api" this way fixes no level.
    void SetProtocol(const char *var);
    void SetProtocolV(const char *text);
    const StrPtr *GetProtocol(const char *var);
    int &GetAPI();
    const StrPtr &GetBuild();

    // Settings: an explicit value here wins over the environment and the settings files.
    void SetCharset(const char *c);
    void SetClient(const char *c);
    void SetCwd(const char *c);
    void SetCwdNoReload(const char *c);
    void SetHost(const char *c);
    void SetIgnoreFile(const char *c);
    void SetLanguage(const char *c);
    void SetPassword(const char *c);
    void SetPort(const char *c);
    void SetUser(const char *c);
    void SetProg(const char *c);
    void SetVersion(const char *c);
    void SetTicketFile(const char *c);
    void SetTrustFile(const char *c);
    void SetEnviroFile(const char *c);

    void SetCharset(const StrPtr *c);
    void SetClient(const StrPtr *c);
    void SetCwd(const StrPtr *c);
    void SetCwdNoReload(const StrPtr *c);
    void SetExecutable(const StrPtr *c);
    void SetHost(const StrPtr *c);
    void SetIgnoreFile(const StrPtr *c);
    void SetLanguage(const StrPtr *c);
    void SetPassword(const StrPtr *c);
    void SetAccessToken(const StrPtr *c);
    void SetPort(const StrPtr *c);
    void SetUser(const StrPtr *c);
    void SetProg(const StrPtr *c);
    void SetVersion(const StrPtr *c);
    void SetTicketFile(const StrPtr *c);
    void SetTrustFile(const StrPtr *c);
    void SetEnviroFile(const StrPtr *c);

    void SetIgnorePassword();

    // Settings written to the enviro file.
    void DefineCharset(const char *c, Error *e);
    void DefineClient(const char *c, Error *e);
    void DefineHost(const char *c, Error *e);
    void DefineLanguage(const char *c, Error *e);
    void DefinePassword(const char *c, Error *e);
    void DefinePort(const char *c, Error *e);
    void DefineUser(const char *c, Error *e);

    const StrPtr &GetCharset();
    const StrPtr &GetClient();
    const StrPtr &GetClientNoHost();
    const StrPtr &GetCwd();
    const StrPtr &GetExecutable();
    const StrPtr &GetHost();
    const StrPtr &GetIgnoreFile();
    const StrPtr &GetLanguage();
    const StrPtr &GetOs();
    const StrPtr &GetPassword();
    const StrPtr &GetPassword2();
    const StrPtr &GetPort();
    const StrPtr &GetProg();
    const StrPtr &GetUser();
    const StrPtr &GetConfig();
    StrArray *GetConfigs();
    const StrPtr &GetVersion();
    const StrPtr *GetEnviroFile();
    Enviro *GetEnviro();
    Ignore *GetIgnore();

    // Extension switches.
    void EnableExtensions(Error *e);
    void DisableExtensions();
    bool ExtensionsEnabled();
    void SetExtension(ClientScript *script, Error *e, bool callerOwns = false);
    void EnableDebugHooks();

    // Extra variables, kept on the client side and never sent.
    void SetEVar(const char *var, const char *val);
    const StrPtr *GetEVar(const StrPtr *var);
    const StrPtr *GetEVar(const char *var);

    // The Client's variables, through its output view.
    StrPtr *VGetVar(const StrPtr &var) override;
    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using StrDict::VSetVar;
    int VGetCount() override;
    // A name=value line, set on the Client itself, untranslated.
    void VSetVarV(const char *line);

private:
    StrDict *OutputView();

    Client *client;
    ClientUser *defaultUser = nullptr;
    bool ownsClient = true;
};
