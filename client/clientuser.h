// ClientUser: the callbacks through which a command reports output, messages and prompts and asks
// for edits, diffs and merges, with console defaults. Leans on Error, Enviro, FileSys, RunCommand.
#pragma once

#include <memory>
#include <mutex>

#include "client/clientmerge.h"
#include "support/strbuf.h"
#include "sys/filesystype.h"

class ClientProgress;
class ClientResolveA;
class ClientSSO;
class ClientTransfer;
class Enviro;
class Error;
class FileSys;
class StrDict;

// Set by an embedding program that feeds several commands' input through one standard input.
extern int commandChaining;

class ClientUser
{
public:
    explicit ClientUser(int autoLoginPrompt = 0, int apiLevel = -1);
    virtual ~ClientUser();

    ClientUser(const ClientUser &) = delete;
    ClientUser &operator=(const ClientUser &) = delete;

    virtual void InputData(StrBuf *strbuf, Error *e);

    virtual void HandleError(Error *err);
    virtual void Message(Error *err);
    virtual void OutputError(const char *errBuf);
    virtual void OutputInfo(char level, const char *data);
    virtual void OutputBinary(const char *data, int length);
    virtual void OutputText(const char *data, int length);

    virtual void OutputStat(StrDict *varList);
    virtual int OutputStatPartial(StrDict *) { return 0; }

    virtual void Prompt(Error *msg, StrBuf &rsp, int noEcho, Error *e);
    virtual void Prompt(Error *msg, StrBuf &rsp, int noEcho, int noOutput, Error *e);
    virtual void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e);
    virtual void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, int noOutput, Error *e);
    virtual void ErrorPause(char *errBuf, Error *e);

    virtual void HandleUrl(const StrPtr *url);

    virtual void Edit(FileSys *f1, Error *e);

    virtual void Diff(FileSys *f1, FileSys *f2, int doPage, char *diffFlags, Error *e);
    virtual void Diff(FileSys *f1, FileSys *f2, FileSys *fout, int doPage, char *diffFlags,
                      Error *e);

    virtual void Merge(FileSys *base, FileSys *leg1, FileSys *leg2, FileSys *result, Error *e);

    // The decision of one content merge or action resolve; by default the console dialogue.
    virtual MergeStatus Resolve(ClientMerge *m, Error *e);
    virtual MergeStatus Resolve(ClientResolveA *r, int preview, Error *e);

    virtual void Help(const char *const *help);

    virtual FileSys *File(FileSysType type);
    virtual ClientProgress *CreateProgress(int type, long long size);
    virtual ClientProgress *CreateProgress(int) { return nullptr; }
    virtual int ProgressIndicator() { return 0; }
    virtual int CanParallelProgress() { return 0; }

    virtual void Finished() {}

    virtual void SetOutputCharset(int charset) { outputCharset = charset; }
    virtual void DisableTmpCleanup();
    virtual void SetQuiet() { quiet = 1; }
    virtual int CanAutoLoginPrompt();
    virtual int IsOutputTaggedWithErrorLevel() { return outputTaggedWithErrorLevel; }

    virtual void SetTransfer(ClientTransfer *t);
    virtual ClientTransfer *GetTransfer() { return transfer; }
    virtual void SetSSOHandler(ClientSSO *s);
    virtual ClientSSO *GetSSOHandler() { return ssoHandler; }

    virtual void OutputError(char *errBuf) { OutputError(static_cast<const char *>(errBuf)); }
    virtual void OutputInfo(char level, char *data)
    {
        OutputInfo(level, static_cast<const char *>(data));
    }
    virtual void OutputBinary(char *data, int length)
    {
        OutputBinary(static_cast<const char *>(data), length);
    }
    virtual void OutputText(char *data, int length)
    {
        OutputText(static_cast<const char *>(data), length);
    }
    virtual void Help(char *const *help) { Help(const_cast<const char *const *>(help)); }

    void SetEnviro(Enviro *env);
    void SetVarList(StrDict *l);
    Enviro *GetEnviro() { return enviro; }
    StrDict *GetVarList() { return varList; }
    int GetApiLevel() const { return apiLevel; }

    // Run an outside program with SIGINT ignored here meanwhile. The command is split at blanks;
    // every argument is quoted for the shell, so names from the server never become syntax.
    static void RunCmd(const char *command, const char *arg1, const char *arg2, const char *arg3,
                       const char *arg4, const char *arg5, const char *pager, Error *e,
                       int allowNonzeroExit);
    static void RunCmd(const char *command, const char *arg1, const char *arg2, const char *arg3,
                       const char *arg4, const char *arg5, const char *pager, Error *e)
    {
        RunCmd(command, arg1, arg2, arg3, arg4, arg5, pager, e, 0);
    }
    static void RunCmd(const StrPtr &cmdLine, Error *e, int allowNonzeroExit);
    static void RunCmd(const StrPtr &cmdLine, Error *e) { RunCmd(cmdLine, e, 0); }

    // The editor run by Edit, with the settings of enviro.
    static void Edit(FileSys *f1, Enviro *env, Error *e);

protected:
    StrDict *varList = nullptr;
    Enviro *enviro = nullptr;
    int quiet = 0;
    int autoLoginPrompt;
    std::unique_ptr<std::mutex> mutex;
    int outputCharset = 0;
    StrBuf editFile;
    int outputTaggedWithErrorLevel = 0;
    int apiLevel;
    ClientTransfer *transfer = nullptr;
    ClientSSO *ssoHandler = nullptr;

private:
    void DeleteEditFile();
};
