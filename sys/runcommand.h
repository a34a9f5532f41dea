// Child processes: command lines for the shell (RunArgs) or as argument vectors (RunArgv), starting
// a child with pipes, a socket pair or the caller's descriptors (RunCommand), talking to its
// standard streams (RunCommandIo). Leans on StrBuf, StrArray, StrOps and Error.
#pragma once

#include "support/strarray.h"
#include "support/strbuf.h"

class Error;

// Start flags of RunCommand::RunChild, combined by or.
enum RunChildFlags
{
    RCF_PIPES = 0x02,  // two pipes: input, and output with error (0 means the same)
    RCF_SOCKET = 0x01, // one socket pair for all three streams
    RCF_INPUT = 0x04,  // one pipe to the child's input only; wins over RCF_SOCKET
    RCF_STDERR = 0x08, // standard error stays as inherited
    RCF_FDS = 0x10,    // the caller's descriptors take output and error; input is /dev/null
};

// A command line as one text. Arguments added here are quoted for the shell: what the shell
// runs is the arguments themselves, whatever characters they hold.
class RunArgs
{
public:
    RunArgs() = default;
    explicit RunArgs(const StrPtr &cmd) { argText.Set(cmd); }

    void AddArg(const StrPtr &arg);
    void AddArg(const char *arg);
    // Splits at every single space; each piece becomes one argument.
    void AddCmd(const char *cmd);
    void SetArgs(int argc, const char *const *argv);

    // Splits the text into at most max words: blanks separate, double quotes group ("" gives
    // one), and single-quoted runs are taken literally, so quoted arguments come back whole.
    int Argc(char **argv, int max);

    StrBuf &Text() { return argText; }
    RunArgs &operator<<(const char *arg)
    {
        AddArg(arg);
        return *this;
    }
    RunArgs &operator<<(const StrPtr &arg)
    {
        AddArg(arg);
        return *this;
    }

    // Appends arg to out in a form the shell reads back as exactly arg.
    static void Quote(StrBuf &out, const StrPtr &arg);

private:
    StrBuf argText;
    StrBuf argBuf;
};

// A command as an argument vector, each argument kept verbatim.
class RunArgv
{
public:
    RunArgv() = default;

    void AddArg(const StrPtr &arg) { args.Put()->Set(arg); }
    void AddArg(const char *arg) { args.Put()->Set(arg); }
    // Splits at every single space into verbatim elements.
    void AddCmd(const char *cmd);
    void SetArgs(int argc, const char *const *argv);

    // At most max-1 pointers to the elements and a terminating null; returns the count.
    int Argc(char **argv, int max);
    int Count() const { return args.Count(); }
    // The arguments joined by spaces, each quoted for the shell where it needs it.
    char *Text(StrBuf &out);

    RunArgv &operator<<(const char *arg)
    {
        AddArg(arg);
        return *this;
    }
    RunArgv &operator<<(const StrPtr &arg)
    {
        AddArg(arg);
        return *this;
    }

private:
    StrArray args;
};

class RunCommand
{
public:
    RunCommand() = default;
    RunCommand(const RunCommand &) = delete;
    RunCommand &operator=(const RunCommand &) = delete;
    ~RunCommand();

    // Runs the command and returns the raw wait status. The text goes to the shell; an
    // argument vector runs its program directly, with the same status rules.
    int Run(RunArgs &cmd, Error *e, int ignoreExit = 0);
    int Run(RunArgv &cmd, Error *e, int ignoreExit = 0);

    void RunChild(RunArgs &cmd, int opts, int fds[2], Error *e);
    void RunChild(RunArgv &cmd, int opts, int fds[2], Error *e);

    // The recorded child's exit code (128 + the signal for one killed by a signal), 0 when none
    // is recorded, -1 when the wait fails.
    int WaitChild();
    bool PollChild(unsigned long ms);
    // SIGTERM to the recorded child, unless it has been reaped already.
    void StopChild();

    int RunInWindow(RunArgs &cmd, Error *e);
    int RunInWindow(RunArgv &cmd, Error *e);
    // Hands a URL or file to the system's open command; out is set to 1.
    int RunShell(const StrPtr &target, int &out, Error *e);

    int GetPid() const { return pid; }
    // The raw wait status of a child that PollChild saw end; -1 when its wait failed.
    int ReapedStatus() const { return reapedStatus; }
    void SetNoWait(bool flag) { noWait = flag; }

private:
    void DoRunChild(char *argv[], const char *name, int opts, int fds[2], Error *e);
    int RunStatus(int status, const char *name, Error *e, int ignoreExit);
    bool Reap(int flags);

    int pid = 0;
    bool noWait = false;
    bool reaped = false; // PollChild saw it end: the pid may belong to someone else now
    int reapedStatus = 0;
};

// A child whose output and input this object reads and writes through pipes.
class RunCommandIo : public RunCommand
{
public:
    RunCommandIo() = default;
    ~RunCommandIo();

    int Run(RunArgs &cmd, const StrPtr &in, StrBuf &out, Error *e);
    int Run(RunArgv &cmd, const StrPtr &in, StrBuf &out, Error *e);
    int ProcessRunResults(const StrPtr &in, StrBuf &out, Error *e);

    void Write(const StrPtr &in, Error *e);
    // The next line with its newline (one is added to a last line without it) and its length;
    // once the output has ended with nothing pending, a lone newline and 0; sysReplyLineTooLong
    // for a line past sysMaxReplyLine (sys/replyline.h).
    int ReadLine(StrBuf &line, StrBuf &carry, Error *e);
    int Read(const StrPtr &out, Error *e);
    int Read(char *buf, int size, Error *e, int closeInput = 1);
    StrBuf *ReadError(Error *e);

    void CloseInput();
    void CloseOutput();
    int *Fds() { return fds; }

private:
    int fds[2] = {-1, -1}; // [0] reads the child's output, [1] writes its input
    StrBuf errBuf;
};

// Graphical-session services; this platform has none of them.
bool WindowServicesAvailable();
bool RunCommandInNewTerminal(const char *command);
char *CreateFullPathToApplicationBundle(const char *path);
