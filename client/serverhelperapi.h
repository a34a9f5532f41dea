// ServerHelperApi: the public facade for personal servers. One object stands for a personal
// server (a dvcs directory) or a remote one (a port); it hands out connected ClientApi objects.
#pragma once

#include "support/strbuf.h"
#include "support/strbufdict.h"

class ClientApi;
class ClientUser;
class Error;
class ServerHelper;

class ServerHelperApi
{
public:
    explicit ServerHelperApi(Error *e);
    ~ServerHelperApi();
    ServerHelperApi(const ServerHelperApi &) = delete;
    ServerHelperApi &operator=(const ServerHelperApi &) = delete;

    int Exists(ClientUser *ui, Error *e);
    int CopyConfiguration(ServerHelperApi *other, ClientUser *ui, Error *e);
    int PrepareToCloneRemote(ServerHelperApi *other, const char *remote, ClientUser *ui, Error *e);
    int PrepareToCloneRemote(ServerHelperApi *other, const StrPtr *remote, ClientUser *ui,
                             Error *e);
    int PrepareToCloneFilepath(ServerHelperApi *other, const char *path, ClientUser *ui, Error *e);
    int PrepareToCloneFilepath(ServerHelperApi *other, const StrPtr *path, ClientUser *ui,
                               Error *e);
    int InitLocalServer(ClientUser *ui, Error *e);
    int CloneFromRemote(int depth, int noArchive, const char *debugFlag, ClientUser *ui, Error *e);
    int CloneFromRemote(int depth, int noArchive, const StrPtr *debugFlag, ClientUser *ui,
                        Error *e);
    // A new ClientApi connected to the server this object stands for; the caller owns it.
    ClientApi *GetClient(Error *e);

    int SetDvcsDir(const char *dir, Error *e);
    int SetDvcsDir(const StrPtr *dir, Error *e);
    int SetPort(const char *port, Error *e);
    int SetPort(const StrPtr *port, Error *e);
    void SetServerExecutable(const char *v);
    void SetServerExecutable(const StrPtr *v);
    void SetUser(const char *v);
    void SetUser(const StrPtr *v);
    void SetClient(const char *v);
    void SetClient(const StrPtr *v);
    void SetPassword(const char *v);
    void SetPassword(const StrPtr *v);
    void SetProg(const char *v);
    void SetProg(const StrPtr *v);
    void SetVersion(const char *v);
    void SetVersion(const StrPtr *v);
    void SetCharset(const char *v);
    void SetCharset(const StrPtr *v);
    void SetCaseFlag(const char *v, Error *e);
    void SetCaseFlag(const StrPtr *v, Error *e);
    void SetDefaultStream(const char *v, Error *e);
    void SetDefaultStream(const StrPtr *v, Error *e);
    // 0 or 1; a negative value leaves the choice open. Any other value is refused.
    int SetUnicode(int v, Error *e = nullptr);
    void SetTrans(int output, int content = -2, int fnames = -2, int dialog = -2);
    void SetApplication(const StrPtr *v);
    void SetDebug(StrPtr *v);
    void SetQuiet();

    const StrPtr *GetDvcsDir();
    const StrPtr *GetPort() { return &port; }
    const StrPtr *GetServerExecutable();
    const StrPtr *GetUser();
    const StrPtr *GetClient();
    const StrPtr *GetPassword();
    const StrPtr *GetProg();
    const StrPtr *GetVersion();
    const StrPtr *GetCaseFlag();
    int GetUnicode();
    int GetQuiet();

    void SetProtocol(const char *name, const char *value);
    void SetProtocolV(const char *nameValue);
    void ClearProtocol();

    // The worker, for the tests of its state.
    ServerHelper *Helper() { return worker; }

private:
    ServerHelper *worker;
    StrBufDict protocols;
    StrBuf port;
};
