// ServerHelper: creates a personal server in a local directory (configuration, database, server
// spec, streams, ignore file) and clones one from a remote server. Leans on Client, Enviro,
// FileSys.
#pragma once

#include "client/clientuserprogress.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

#include <vector>

class Client;
class CharSetCvt;

class ServerHelper : public ClientUserProgress
{
public:
    explicit ServerHelper(Error *e);
    ~ServerHelper() override;

    void InputData(StrBuf *strbuf, Error *e) override;
    void OutputError(const char *errBuf) override;
    void OutputInfo(char level, const char *data) override;
    void OutputText(const char *data, int length) override;
    void OutputStat(StrDict *varList) override;
    ClientProgress *CreateProgress(int type) override;
    int ProgressIndicator() override;
    void SetQuiet() override { quietFlag = 1; }
    using ClientUser::CreateProgress;
    using ClientUser::OutputError;
    using ClientUser::OutputInfo;
    using ClientUser::OutputText;

    int Exists(ClientUser *ui, Error *e);
    int Discover(const StrPtr *port, ClientUser *ui, Error *e);
    int LoadRemote(const StrPtr *port, const StrPtr *remote, ClientUser *ui, Error *e);
    int MakeRemote(const StrPtr *port, const StrPtr *filePath, ClientUser *ui, Error *e);
    int InitLocalServer(ClientUser *ui, Error *e);
    int FirstFetch(int depth, int noArchive, const StrPtr *verbose, ClientUser *ui, Error *e);

    void SetUserClient(const StrPtr *user, const StrPtr *client);
    void SetCaseFlag(const StrPtr *flag, Error *e);
    void SetDefaultStream(const StrPtr *name, Error *e);
    void SetTrans(int output, int content, int fnames, int dialog);
    int GetTrans(int &output, int &content, int &fnames, int &dialog);
    int GetQuiet() const { return quietFlag; }

    static int InvalidChars(const char *text, int length);
    static int TooWide(const char *path, int depth, int exact);
    int StreamExists(const StrPtr &name);
    // The arguments of the "switch" that creates the stream of map line i: "-i" for the first
    // stream, "-m" "-c" for a later one; "-s" and the rest of line i and of each later line of
    // the stream; the stream name.
    void SwitchArgs(int i, const StrPtr &stream, bool first, std::vector<StrBuf> &args);
    // Sets MsgClient::StreamTooManyLines when a stream needs more arguments than one "switch"
    // takes.
    void CheckSwitches(Error *e);
    static void GetStreamName(StrBuf *out, const StrPtr &line);
    // A malloc'd text the caller frees.
    static char *Trim(const StrPtr &stream, const StrPtr &line);

    void InitClient(Client *client, int local, Error *e);
    void SetupUnicode(Client *client, Error *e);

    // The settings the personal-server API writes directly.
    StrBuf prog;
    StrBuf version;
    StrBuf configName;
    StrBuf ignoreSetting;
    StrBuf ignoreFile;
    StrBuf user;
    StrBuf client;
    StrBuf password;
    int flags = 0;
    StrBuf charset;
    StrBuf application;
    StrBuf startDir;
    StrBuf dvcsDir;
    StrBuf port;
    StrBuf serverExecutable;
    StrBuf defaultStream;
    int streamSet = 0;
    int unicode = -1;
    StrBuf caseFlag;
    int allowFetch = -1;
    StrBuf remoteName;
    StrBuf debug;

    // What the tests and the facade read back.
    const StrBufDict &DepotMap() const { return depotMap; }
    const StrPtr &GetForm() const { return form; }
    int LastCommit() const { return lastCommit; }

private:
    void WriteConfig(Error *e);
    int CreateLocalServer(ClientUser *ui, Error *e);
    int PostInit(ClientUser *ui);
    void WriteIgnore(Error *e);
    void RunCommand(Client &cl, const char *cmd, const char *tag, int argc, const char *const *argv,
                    ClientUser *ui);
    // The common start of LoadRemote and MakeRemote; 1 with the connection open.
    int PrepareRemote(Client &cl, const StrPtr *port, ClientUser *ui, Error *e);
    int Fail(Client &cl, Error *e);
    void LoginFailure();
    void ReadRemoteSpec(StrDict *vars);

    int transSet = 0;
    int transOutput = 0, transContent = -2, transFnames = -2, transDialog = -2;
    StrBufDict depotMap;
    StrBufDict archiveLimits;
    StrBuf depotName;
    StrBuf options;
    StrBuf description;
    StrBuf form;
    int loginPrompts = 0;
    int lastCommit = 0;
    StrBufDict createdStreams;
    StrBuf commandTag;
    ClientUser *forwardUser = nullptr;
    Error storedError;
    int quietFlag = 0;
    // The configuration file's length before this run appended to it; -1 when it was created.
    long long configOldLength = -1;
};
