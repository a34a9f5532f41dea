// PythonClientUser: the ClientUser of every command run from Python. Turns output into str,
// bytes, dicts and form objects, messages into results and ZVMessages, offers each item to the
// program's output handler, answers prompts from its input, and is the KeepAlive that lets the
// program stop a command. Python exceptions of callbacks are kept, never thrown into the client
// library. Leans on ZVResult, SpecMgr, PythonDebug, PythonKeepAlive and PythonClientProgress.
#pragma once

#include "python/pythonstring.h"

#include <atomic>
#include <vector>

#include "client/clientuser.h"
#include "net/keepalive.h"
#include "python/pythonclientprogress.h"
#include "python/zvresult.h"
#include "support/strbuf.h"

class ClientApi;
class PythonDebug;
class PythonKeepAlive;

class PythonClientUser : public ClientUser, public KeepAlive, public PythonClientProgress::Owner
{
public:
    PythonClientUser(PythonDebug *debug, zvpy::SpecMgr *specMgr);
    ~PythonClientUser() override;

    // ClientUser. Each takes the interpreter lock for its whole duration.
    void InputData(StrBuf *strbuf, Error *e) override;
    void HandleError(Error *err) override;
    void Message(Error *err) override;
    void OutputInfo(char level, const char *data) override;
    void OutputBinary(const char *data, int length) override;
    void OutputText(const char *data, int length) override;
    void OutputStat(StrDict *varList) override;
    using ClientUser::Prompt;
    void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e) override;
    void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, int noOutput, Error *e) override;
    using ClientUser::Diff;
    void Diff(FileSys *f1, FileSys *f2, int doPage, char *diffFlags, Error *e) override;
    // The program's resolver decides, or, without one, the merge's own dialogue on the input.
    MergeStatus Resolve(ClientMerge *m, Error *e) override;
    MergeStatus Resolve(ClientResolveA *r, int preview, Error *e) override;
    using ClientUser::CreateProgress;
    ClientProgress *CreateProgress(int type) override;
    int ProgressIndicator() override;
    int CanParallelProgress() override { return 1; }
    void Finished() override;

    // KeepAlive: 0 once the program asked to stop the command.
    int IsAlive() override;

    // The program's objects. The setters return a new reference to True, or null with an
    // exception set; the getters are borrowed.
    PyObject *SetInput(PyObject *i);
    PyObject *SetResolver(PyObject *r);
    PyObject *SetHandler(PyObject *h);
    PyObject *SetProgress(PyObject *p);
    PyObject *GetInput() const { return input; }
    PyObject *GetResolver() const { return resolver; }
    PyObject *GetHandler() const { return handler; }
    PyObject *GetProgress() const { return progress; }

    void SetKeepAlive(PyObject *callable);
    bool HasKeepAlive() const;

    void SetCommand(const char *c) { cmd.Set(c); }
    void SetApiLevel(int level);
    void SetTrack(bool t) { track = t; }
    void SetClientApi(ClientApi *c) { client = c; }

    zvpy::ZVResult &GetResults() { return results; }

    // The merge-data objects handed to the resolver; new references, or null with an exception.
    PyObject *MkMergeInfo(ClientMerge *m, const StrPtr &hint);
    PyObject *MkActionMergeInfo(ClientResolveA *r, const StrPtr &hint);

    // Per command: Reset, StartRun, the command, EndRun, then the results and the exception.
    void Reset();
    void StartRun(bool retryMode);
    void EndRun();

    // Whether the command may go on (no new question to the break callable), and whether the
    // break callable or the progress object asked to stop it.
    int Alive() const { return alive; }
    bool IsCancelled() const { return cancelled; }
    // The command ends at the next poll; cancelled when the program asked for it.
    void StopCommand(bool cancel) override
    {
        alive = 0;
        if (cancel)
            cancelled = true;
    }

    void TakeKeepAliveException();
    bool HasPendingException() override { return pendingType != nullptr; }
    // The pending exception, now the caller's; false when none is pending.
    bool GetPendingException(PyObject **type, PyObject **value, PyObject **traceback);
    // Takes over the three references; an earlier pending exception becomes the context.
    void SetPendingException(PyObject *type, PyObject *value, PyObject *traceback) override;
    void ClearPendingException();

    // Offers item to the handler's method; the result's bit 1 means handled, bit 2 cancel.
    // Takes no reference; -1 with the exception made pending when the call failed.
    int CallOutputMethod(const char *method, PyObject *item);

    // The program's objects as the cycle collector sees them; ReleaseObjects lets go of them (all
    // back to None), so that a handler or break callable holding its adapter does not keep both
    // alive. Not named Clear: that is KeepAlive's, which a user keeps as it is.
    int Traverse(visitproc visit, void *arg);
    void ReleaseObjects();

private:
    // Moves the current Python exception, if any, into the pending one.
    bool KeepPythonError();
    void ProcessMessage(Error *err);
    void ReportMessage(Error *err);
    // The item goes to the handler's method, or to the output list when not handled; consumes
    // the reference.
    void Output(const char *method, PyObject *item);
    // The next answer of the input, a new reference; null when there is none.
    PyObject *NextInput();
    void ClearHeld(std::vector<Error *> &held);
    void Warn(const char *text);
    // Whether the input has an answer left.
    bool HasInput() const;
    // The resolver's answer as a decision; quit for anything it may not answer.
    MergeStatus ResolverAnswer(PyObject *answer, bool allowEdit);

    StrBuf cmd;
    zvpy::SpecMgr *specMgr;
    PythonDebug *debug;
    zvpy::ZVResult results;
    PyObject *input;
    PyObject *resolver;
    PyObject *handler;
    PyObject *progress;
    // Written by progress objects on transfer threads too, read by the poll without the lock.
    std::atomic<int> alive{1};
    PythonKeepAlive *keepAlive;
    std::atomic<bool> cancelled{false};
    bool track = false;
    PyObject *pendingType = nullptr;
    PyObject *pendingValue = nullptr;
    PyObject *pendingTraceback = nullptr;
    ClientApi *client = nullptr;
    bool retryMode = false;
    bool holding = false;
    PyObject *savedInput = nullptr;
    std::vector<Error *> held;
    std::vector<Error *> prevHeld;
    // During a merge's own dialogue: the answers taken from the input so far, or -1 outside.
    int resolvePrompts = -1;
};
