// ClientApi forwards to its Client; the StrPtr forms of the setters share the character forms.
// A null setting is no value at all and leaves the stored one as it is.
#include "client/clientapi.h"

#include "client/client.h"
#include "client/clientscript.h"
#include "support/error.h"
#include "sys/enviro.h"

// Passes calls on to one Client, which is either created here or lent by the caller, and adds a
// few things of its own: a null filter on the plain text settings, a stored user interface for the
// one-argument Run, and the choice of view for variables. The StrPtr setters made by the macro
// converge on the character forms, so the null rule of both ends in one place. Variables read or
// set through the StrDict interface pass through OutputView, while VSetVarV goes straight to the
// Client. The object itself holds just the Client pointer, the default user and the ownership
// flag, so settings live in the Client and last as long as it does.
ClientApi::ClientApi() : client(new Client) {}

// The single-argument constructors differ only in pointer type, so a literal nullptr is ambiguous;
// a caller with no value has to use the default constructor or a typed pointer.
ClientApi::ClientApi(Enviro *enviro) : client(new Client(enviro)) {}

ClientApi::ClientApi(ClientUser *ui) : client(new Client), defaultUser(ui) {}

// ownsClient is cleared here alone, so the destructor leaves this Client standing. The caller must
// keep it alive for as long as this object forwards to it.
ClientApi::ClientApi(Client *c) : client(c), ownsClient(false) {}

ClientApi::~ClientApi()
{
    // Copying is deleted in the class, so two ClientApi objects cannot come to delete the same
    // Client through a copy.
    if (ownsClient)
        delete client;
}

void ClientApi::Init(Error *e)
{
    client->Init(e);
}

void ClientApi::Run(const char *func)
{
    // defaultUser is the one from the ClientUser constructor or the last SetUi, and null if
    // neither was used; the null is then passed on as it is.
    client->Run(func, defaultUser);
}

void ClientApi::Run(const char *func, ClientUser *ui)
{
    client->Run(func, ui);
}

void ClientApi::RunTag(const char *func, ClientUser *ui)
{
    // The stored default user is not consulted here: ui reaches the Client as given.
    client->RunTag(func, ui);
}

void ClientApi::WaitTag(ClientUser *ui)
{
    // The declaration lets ui default to null, and that null is passed on rather than replaced by
    // defaultUser.
    client->WaitTag(ui);
}

int ClientApi::Final(Error *e)
{
    return client->Final(e);
}

int ClientApi::Dropped()
{
    return client->Dropped();
}

int ClientApi::GetErrors()
{
    return client->GetErrors();
}

int ClientApi::GetFatals()
{
    return client->GetFatals();
}

void ClientApi::SetArgv(int argc, char *const *argv)
{
    client->SetArgv(argc, argv);
}

void ClientApi::SetBreak(KeepAlive *breakCallback)
{
    client->SetBreak(breakCallback);
}

KeepAlive *ClientApi::GetBreak()
{
    return client->GetBreak();
}

void ClientApi::SetRPCRetries(int retries)
{
    client->SetRPCRetries(retries);
}

void ClientApi::SetTrans(int output, int content, int fnames, int dialog)
{
    // The declaration defaults the last three arguments to -2, so SetTrans(n) forwards n, -2, -2,
    // -2 and leaves the reading of -2 to the Client.
    client->SetTrans(output, content, fnames, dialog);
}

int ClientApi::GetTrans()
{
    // Without translation the answer is 0 whatever output charset the Client holds, so 0 can be
    // tested as "not translating".
    return client->IsTranslating() ? client->OutputCharset() : 0;
}

int ClientApi::IsUnicode()
{
    return client->IsTranslating() ? 1 : 0;
}

Error *ClientApi::GetTransError()
{
    return client->GetTransError();
}

void ClientApi::SetProtocol(const char *var, const char *value)
{
    client->SetProtocol(var, value);
}

void ClientApi::SetProtocol(const char *var)
{
    // A text without '=' goes to the service as a name with an empty value, and the Client
    // takes an API level only from "api=".
    client->SetProtocolV(var);
}

void ClientApi::SetProtocolV(const char *text)
{
    client->SetProtocolV(text);
}

const StrPtr *ClientApi::GetProtocol(const char *var)
{
    return client->GetProtocol(var);
}

int &ClientApi::GetAPI()
{
    // The reference is handed out for writing too: an assignment through it changes the Client's
    // own value without passing through SetProtocol.
    return client->GetAPI();
}

const StrPtr &ClientApi::GetBuild()
{
    // A static member of Client, so the answer does not depend on which Client this object holds.
    return Client::GetBuild();
}

void ClientApi::SetCharset(const char *c)
{
    // The null test sits in the character form because the StrPtr form ends here as well. A
    // literal nullptr does not compile, being ambiguous between the two overloads; a null has to
    // arrive in a typed pointer.
    if (c)
        client->SetCharset(c);
}

void ClientApi::SetClient(const char *c)
{
    if (c)
        client->SetClient(c);
}

void ClientApi::SetCwd(const char *c)
{
    if (c)
        client->SetCwd(c);
}

void ClientApi::SetCwdNoReload(const char *c)
{
    if (c)
        client->SetCwdNoReload(c);
}

void ClientApi::SetHost(const char *c)
{
    if (c)
        client->SetHost(c);
}

void ClientApi::SetIgnoreFile(const char *c)
{
    if (c)
        client->SetIgnoreFile(c);
}

void ClientApi::SetLanguage(const char *c)
{
    if (c)
        client->SetLanguage(c);
}

void ClientApi::SetPassword(const char *c)
{
    if (c)
        client->SetPassword(c);
}

void ClientApi::SetPort(const char *c)
{
    if (c)
        client->SetPort(c);
}

void ClientApi::SetUser(const char *c)
{
    if (c)
        client->SetUser(c);
}

void ClientApi::SetProg(const char *c)
{
    if (c)
        client->SetProg(c);
}

void ClientApi::SetVersion(const char *c)
{
    if (c)
        client->SetVersion(c);
}

void ClientApi::SetTicketFile(const char *c)
{
    if (c)
        client->SetTicketFile(c);
}

void ClientApi::SetTrustFile(const char *c)
{
    if (c)
        client->SetTrustFile(c);
}

void ClientApi::SetEnviroFile(const char *c)
{
    if (c)
        client->SetEnviroFile(c);
}

// Inside the expansion, name(c->Text()) picks the const char * overload, so the call does not
// recurse. Only the pointer is handed over, so the length of the StrPtr is lost and the text must
// be NUL-terminated; it ends at its first NUL.
#define ZV_FORWARD_STRPTR(name)                                                                    \
    void ClientApi::name(const StrPtr *c)                                                          \
    {                                                                                              \
        if (c)                                                                                     \
            name(c->Text());                                                                       \
    }

// A name listed here needs a const char * overload in the class, or the expansion would not
// compile. SetExecutable and SetAccessToken have none and are therefore written out below.
ZV_FORWARD_STRPTR(SetCharset)
ZV_FORWARD_STRPTR(SetClient)
ZV_FORWARD_STRPTR(SetCwd)
ZV_FORWARD_STRPTR(SetCwdNoReload)
ZV_FORWARD_STRPTR(SetHost)
ZV_FORWARD_STRPTR(SetIgnoreFile)
ZV_FORWARD_STRPTR(SetLanguage)
ZV_FORWARD_STRPTR(SetPassword)
ZV_FORWARD_STRPTR(SetPort)
ZV_FORWARD_STRPTR(SetUser)
ZV_FORWARD_STRPTR(SetProg)
ZV_FORWARD_STRPTR(SetVersion)
ZV_FORWARD_STRPTR(SetTicketFile)
ZV_FORWARD_STRPTR(SetTrustFile)
ZV_FORWARD_STRPTR(SetEnviroFile)

#undef ZV_FORWARD_STRPTR

void ClientApi::SetExecutable(const StrPtr *c)
{
    // The StrPtr itself is forwarded, so its length goes along, unlike in the setters made by the
    // macro.
    if (c)
        client->SetExecutable(c);
}

void ClientApi::SetAccessToken(const StrPtr *c)
{
    client->SetAccessToken(c);
}

void ClientApi::SetIgnorePassword()
{
    client->SetIgnorePassword();
}

void ClientApi::DefineCharset(const char *c, Error *e)
{
    // The Define functions do not filter null as the setters do: c goes on unchanged, and a
    // failure comes back through e.
    client->DefineCharset(c, e);
}

void ClientApi::DefineClient(const char *c, Error *e)
{
    client->DefineClient(c, e);
}

void ClientApi::DefineHost(const char *c, Error *e)
{
    client->DefineHost(c, e);
}

void ClientApi::DefineLanguage(const char *c, Error *e)
{
    client->DefineLanguage(c, e);
}

void ClientApi::DefinePassword(const char *c, Error *e)
{
    client->DefinePassword(c, e);
}

void ClientApi::DefinePort(const char *c, Error *e)
{
    client->DefinePort(c, e);
}

void ClientApi::DefineUser(const char *c, Error *e)
{
    client->DefineUser(c, e);
}

const StrPtr &ClientApi::GetCharset()
{
    // The reference is the one the Client returns, so it must not be kept beyond the Client's
    // life; for an owned Client that means beyond this object's.
    return client->GetCharset();
}

const StrPtr &ClientApi::GetClient()
{
    return client->GetClient();
}

const StrPtr &ClientApi::GetClientNoHost()
{
    return client->GetClientNoHost();
}

const StrPtr &ClientApi::GetCwd()
{
    return client->GetCwd();
}

const StrPtr &ClientApi::GetExecutable()
{
    return client->GetExecutable();
}

const StrPtr &ClientApi::GetHost()
{
    return client->GetHost();
}

const StrPtr &ClientApi::GetIgnoreFile()
{
    return client->GetIgnoreFile();
}

const StrPtr &ClientApi::GetLanguage()
{
    return client->GetLanguage();
}

const StrPtr &ClientApi::GetOs()
{
    return client->GetOs();
}

const StrPtr &ClientApi::GetPassword()
{
    return client->GetPassword();
}

const StrPtr &ClientApi::GetPassword2()
{
    return client->GetPassword2();
}

const StrPtr &ClientApi::GetPort()
{
    return client->GetPort();
}

const StrPtr &ClientApi::GetProg()
{
    return client->GetProg();
}

const StrPtr &ClientApi::GetUser()
{
    return client->GetUser();
}

const StrPtr &ClientApi::GetConfig()
{
    return client->GetConfig();
}

StrArray *ClientApi::GetConfigs()
{
    return client->GetConfigs();
}

const StrPtr &ClientApi::GetVersion()
{
    return client->GetVersion();
}

const StrPtr *ClientApi::GetEnviroFile()
{
    return client->GetEnviroFile();
}

Enviro *ClientApi::GetEnviro()
{
    return client->GetEnviro();
}

Ignore *ClientApi::GetIgnore()
{
    return client->GetIgnore();
}

void ClientApi::EnableExtensions(Error *e)
{
    client->EnableExtensions(e);
}

void ClientApi::DisableExtensions()
{
    client->DisableExtensions();
}

bool ClientApi::ExtensionsEnabled()
{
    return client->ExtensionsEnabled();
}

void ClientApi::SetExtension(ClientScript *script, Error *e, bool callerOwns)
{
    // With callerOwns left at its default of false, the Client is told that the script does not
    // stay with the caller.
    client->SetExtension(script, e, callerOwns);
}

void ClientApi::EnableDebugHooks()
{
    client->EnableDebugHooks();
}

void ClientApi::SetEVar(const char *var, const char *val)
{
    // Both parts are needed: a null value does not remove a variable, it leaves the call without
    // effect. An empty string is a value and is passed on.
    if (var && val)
        client->SetEVar(var, val);
}

const StrPtr *ClientApi::GetEVar(const StrPtr *var)
{
    // A null name gives the same null answer as the overload below, so callers need just one test.
    return var ? client->GetEVar(var) : nullptr;
}

const StrPtr *ClientApi::GetEVar(const char *var)
{
    return var ? client->GetEVar(var) : nullptr;
}

// The Client itself without translation, else the view that converts to the server's charset.
StrDict *ClientApi::OutputView()
{
    return client->GetOutputView();
}

StrPtr *ClientApi::VGetVar(const StrPtr &var)
{
    // The view is asked for anew on each access, so a change of translation between two calls is
    // followed.
    return OutputView()->GetVar(var);
}

void ClientApi::VSetVar(const StrPtr &var, const StrPtr &val)
{
    // The value goes in through the view, so with translation on it is converted on its way to the
    // Client; setting it on the Client directly would skip that step.
    OutputView()->SetVar(var, val);
}

int ClientApi::VGetCount()
{
    return OutputView()->VGetCount();
}

void ClientApi::VSetVarV(const char *line)
{
    // No view is involved, so the caller must supply the line in the form in which it is to be
    // sent.
    client->SetVarV(line);
}
