// ServerHelperApi: forwards to its ServerHelper, keeps a dvcs directory and a port apart, and
// connects a ClientApi to the personal or remote server it stands for.
#include "client/serverhelperapi.h"

#include "client/clientapi.h"
#include "client/serverhelper.h"
#include "msgs/msgclient.h"
#include "support/error.h"

namespace {

// A text argument as a StrPtr over the same characters; null stays null.
struct TextArg
{
    // ptr refers to the object's own ref, so the object has to live as long as the pointer is
    // used, and a copy would still point into the original.
    explicit TextArg(const char *t) : ref(t ? t : ""), ptr(t ? &ref : nullptr) {}
    StrRef ref;
    const StrPtr *ptr;
};

const StrPtr *PortOf(ServerHelperApi *other)
{
    // Without another server the port is null, which Discover takes as a request to keep the port
    // it already has.
    return other ? other->GetPort() : nullptr;
}

} // namespace

// The worker belongs to this object and holds nearly all the settings. The port and the protocol
// list are kept here, for use by GetClient.
ServerHelperApi::ServerHelperApi(Error *e) : worker(new ServerHelper(e)) {}

ServerHelperApi::~ServerHelperApi()
{
    delete worker;
}

int ServerHelperApi::Exists(ClientUser *ui, Error *e)
{
    return worker->Exists(ui, e);
}

int ServerHelperApi::CopyConfiguration(ServerHelperApi *other, ClientUser *ui, Error *e)
{
    // Despite the name, the other object's fields are not copied. Its port is used to ask the
    // server itself, and the answers land in this object's worker.
    return worker->Discover(PortOf(other), ui, e);
}

int ServerHelperApi::PrepareToCloneRemote(ServerHelperApi *other, const char *remote,
                                          ClientUser *ui, Error *e)
{
    TextArg r(remote);
    return PrepareToCloneRemote(other, r.ptr, ui, e);
}

int ServerHelperApi::PrepareToCloneRemote(ServerHelperApi *other, const StrPtr *remote,
                                          ClientUser *ui, Error *e)
{
    // A null remote becomes an empty text, so LoadRemote receives a valid pointer whichever
    // overload was called.
    StrRef none("");
    return worker->LoadRemote(PortOf(other), remote ? remote : &none, ui, e);
}

int ServerHelperApi::PrepareToCloneFilepath(ServerHelperApi *other, const char *path,
                                            ClientUser *ui, Error *e)
{
    TextArg p(path);
    return PrepareToCloneFilepath(other, p.ptr, ui, e);
}

int ServerHelperApi::PrepareToCloneFilepath(ServerHelperApi *other, const StrPtr *path,
                                            ClientUser *ui, Error *e)
{
    StrRef none("");
    return worker->MakeRemote(PortOf(other), path ? path : &none, ui, e);
}

int ServerHelperApi::InitLocalServer(ClientUser *ui, Error *e)
{
    return worker->InitLocalServer(ui, e);
}

int ServerHelperApi::CloneFromRemote(int depth, int noArchive, const char *debugFlag,
                                     ClientUser *ui, Error *e)
{
    // Here a null flag stays null on its way to FirstFetch, unlike the remote name and path, which
    // become empty texts.
    TextArg d(debugFlag);
    return worker->FirstFetch(depth, noArchive, d.ptr, ui, e);
}

int ServerHelperApi::CloneFromRemote(int depth, int noArchive, const StrPtr *debugFlag,
                                     ClientUser *ui, Error *e)
{
    return worker->FirstFetch(depth, noArchive, debugFlag, ui, e);
}

ClientApi *ServerHelperApi::GetClient(Error *e)
{
    // Without a port there must be a directory with a server in it. Exists is more than a query:
    // it can create the directory, and it changes the working directory of the process.
    if (!port.Length() && (!worker->dvcsDir.Length() || !worker->Exists(nullptr, e)))
        e->Set(MsgClient::NoDvcsServer);
    if (e->GetSeverity() >= E_WARN)
        return nullptr;
    // From here the object is returned even if Init fails, so the caller has to check e, and must
    // free the object either way.
    ClientApi *api = new ClientApi;
    // A port selects the remote server. Otherwise the directory is passed on, except for ".",
    // which is where the client starts anyway.
    if (port.Length())
        api->SetPort(&port);
    else if (worker->dvcsDir.Length() && worker->dvcsDir != ".")
        api->SetCwd(&worker->dvcsDir);
    // Empty settings are skipped here and below, so the ClientApi falls back on its own defaults
    // for them.
    if (worker->password.Length())
        api->SetPassword(&worker->password);
    if (worker->user.Length())
        api->SetUser(&worker->user);
    if (worker->client.Length())
        api->SetClient(&worker->client);
    if (worker->charset.Length())
        api->SetCharset(&worker->charset);
    int o, c, f, d;
    if (worker->GetTrans(o, c, f, d))
        api->SetTrans(o, c, f, d);
    StrRef n, v;
    // The stored protocol settings are replayed before Init, since they are part of opening the
    // connection.
    for (int i = 0; protocols.GetVar(i, n, v); ++i)
        api->SetProtocol(n.Text(), v.Text());
    api->SetProg(&worker->prog);
    api->SetVersion(&worker->version);
    api->Init(e);
    return api;
}

int ServerHelperApi::SetDvcsDir(const char *dir, Error *e)
{
    TextArg d(dir);
    return SetDvcsDir(d.ptr, e);
}

int ServerHelperApi::SetDvcsDir(const StrPtr *dir, Error *e)
{
    // A directory and a port exclude each other: each setter refuses while the other value is
    // present. To change from one to the other, the first has to be cleared with a null or empty
    // value. The error is set without a null check, so e is required.
    if (port.Length()) {
        e->Set(MsgClient::RemoteLocalMismatch);
        return 0;
    }
    if (dir)
        worker->dvcsDir.Set(dir);
    else
        worker->dvcsDir.Clear();
    return 1;
}

int ServerHelperApi::SetPort(const char *p, Error *e)
{
    TextArg t(p);
    return SetPort(t.ptr, e);
}

int ServerHelperApi::SetPort(const StrPtr *p, Error *e)
{
    // The mirror image of the test in SetDvcsDir. Exists also fills dvcsDir, so after it has run a
    // port is refused even if no directory was set by hand.
    if (worker->dvcsDir.Length()) {
        e->Set(MsgClient::LocalRemoteMismatch);
        return 0;
    }
    if (p)
        port.Set(p);
    else
        port.Clear();
    return 1;
}

void ServerHelperApi::SetServerExecutable(const char *v)
{
    worker->serverExecutable.Set(v);
}
void ServerHelperApi::SetServerExecutable(const StrPtr *v)
{
    worker->serverExecutable.Set(v);
}
void ServerHelperApi::SetUser(const char *v)
{
    worker->user.Set(v);
}
void ServerHelperApi::SetUser(const StrPtr *v)
{
    worker->user.Set(v);
}
void ServerHelperApi::SetClient(const char *v)
{
    worker->client.Set(v);
}
void ServerHelperApi::SetClient(const StrPtr *v)
{
    worker->client.Set(v);
}
void ServerHelperApi::SetPassword(const char *v)
{
    worker->password.Set(v);
}
void ServerHelperApi::SetPassword(const StrPtr *v)
{
    worker->password.Set(v);
}
void ServerHelperApi::SetProg(const char *v)
{
    worker->prog.Set(v);
}
void ServerHelperApi::SetProg(const StrPtr *v)
{
    worker->prog.Set(v);
}
void ServerHelperApi::SetVersion(const char *v)
{
    worker->version.Set(v);
}
void ServerHelperApi::SetVersion(const StrPtr *v)
{
    worker->version.Set(v);
}
void ServerHelperApi::SetCharset(const char *v)
{
    worker->charset.Set(v);
}
void ServerHelperApi::SetCharset(const StrPtr *v)
{
    worker->charset.Set(v);
}

void ServerHelperApi::SetCaseFlag(const char *v, Error *e)
{
    // Null is turned into an empty text, which the worker reads as 0 and stores as "-C0".
    StrRef t(v ? v : "");
    worker->SetCaseFlag(&t, e);
}

void ServerHelperApi::SetCaseFlag(const StrPtr *v, Error *e)
{
    worker->SetCaseFlag(v, e);
}

void ServerHelperApi::SetDefaultStream(const char *v, Error *e)
{
    StrRef t(v ? v : "");
    worker->SetDefaultStream(&t, e);
}

void ServerHelperApi::SetDefaultStream(const StrPtr *v, Error *e)
{
    worker->SetDefaultStream(v, e);
}

int ServerHelperApi::SetUnicode(int v, Error *e)
{
    // Values above 1 are refused and leave the old mode in place. Negative ones are stored as -1,
    // meaning undecided, and InitLocalServer stops with an error until the mode is known. Unlike
    // in the other setters, e may be null.
    if (v > 1) {
        if (e)
            e->Set(MsgClient::InitUnicodeUnset);
        return 0;
    }
    worker->unicode = v < 0 ? -1 : v;
    return 1;
}

void ServerHelperApi::SetTrans(int output, int content, int fnames, int dialog)
{
    worker->SetTrans(output, content, fnames, dialog);
}

void ServerHelperApi::SetApplication(const StrPtr *v)
{
    worker->application.Set(v);
}

void ServerHelperApi::SetDebug(StrPtr *v)
{
    // A non-empty text has two effects: WriteConfig puts it in the port line after "-v" in place
    // of "-J off", and messages that are otherwise dropped get through.
    worker->debug.Set(v);
}

void ServerHelperApi::SetQuiet()
{
    worker->SetQuiet();
}

const StrPtr *ServerHelperApi::GetDvcsDir()
{
    // This and the getters below return pointers to the worker's own fields. They show later
    // changes and end with this object, so a caller that needs a lasting value must copy it.
    return &worker->dvcsDir;
}
const StrPtr *ServerHelperApi::GetServerExecutable()
{
    return &worker->serverExecutable;
}
const StrPtr *ServerHelperApi::GetUser()
{
    return &worker->user;
}
const StrPtr *ServerHelperApi::GetClient()
{
    return &worker->client;
}
const StrPtr *ServerHelperApi::GetPassword()
{
    return &worker->password;
}
const StrPtr *ServerHelperApi::GetProg()
{
    return &worker->prog;
}
const StrPtr *ServerHelperApi::GetVersion()
{
    return &worker->version;
}
const StrPtr *ServerHelperApi::GetCaseFlag()
{
    return &worker->caseFlag;
}
int ServerHelperApi::GetUnicode()
{
    // The result is -1 until the mode is set, read from the configuration or learned from a remote
    // server.
    return worker->unicode;
}
int ServerHelperApi::GetQuiet()
{
    return worker->GetQuiet();
}

void ServerHelperApi::SetProtocol(const char *name, const char *value)
{
    // The old entry is removed first, so setting a name again replaces its value. A null value is
    // stored as an empty text.
    protocols.RemoveVar(name);
    protocols.SetVar(name, value ? value : "");
}

void ServerHelperApi::SetProtocolV(const char *nameValue)
{
    protocols.SetVarV(nameValue);
}

void ServerHelperApi::ClearProtocol()
{
    // Affects later GetClient calls only, because a client already handed out received its
    // settings when it was made.
    protocols.Clear();
}
