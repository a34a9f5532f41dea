// RunArgs, RunArgv, RunCommand and RunCommandIo: shell-quoted command lines, fork and exec with a
// status pipe that brings an exec failure back, and the pipes to a child. Leans on POSIX.
#include "sys/runcommand.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "sys/pipewrite.h"
#include "sys/replyline.h"

// Turns commands into child processes and carries their exit status, output and start errors back
// to the caller. RunArgs and RunArgv prepare the argument pointers, and DoRunChild forks, wires
// descriptors and records the pid that Reap, WaitChild, StopChild and the destructor share. That
// pid stays recorded until WaitChild or the destructor clears it, while the reaped flag stops
// later signals and waits from using it. RunCommandIo adds the two parent-side pipe ends: input is
// written first, then closed so the child sees its end, then output is read until it closes and
// the child is waited for.
extern char **environ;

namespace {

// Bounds the pointer arrays built below, terminating null included, so 1023 arguments is the most
// a started program gets.
constexpr int MaxArgs = 1024;

bool IsShellSafe(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-./:=@%+,", c) != nullptr;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Writing -1 back makes a second call on the same variable do nothing, so a descriptor number the
// system has since reused is not closed by mistake.
void CloseFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Retries when a signal interrupts the wait. With WNOHANG a result of 0 means the child is still
// running, and a negative result leaves the reason in errno.
int WaitFor(int pid, int *status, int flags)
{
    int r;
    do
        r = waitpid(pid, status, flags);
    while (r < 0 && errno == EINTR);
    return r;
}

// Folds both kinds of ending into one number the way a shell does: a child killed by SIGTERM (15)
// gives 143, and one that exited with 3 gives 3.
int ExitCode(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// In the child after fork: only async-signal-safe calls from here on.
void ChildFail(int statusFd)
{
    char text[16];
    // The digits are built backwards from the end of the buffer by hand, since printf-style calls
    // are not async-signal-safe. An errno of 2 is sent as the two bytes "2" and NUL, which
    // DoRunChild reads back with atoi.
    char *end = text + sizeof(text);
    char *p = end;
    *--p = '\0';
    int err = errno;
    do
        *--p = static_cast<char>('0' + err % 10);
    while ((err /= 10) && p > text);
    ssize_t ignored = write(statusFd, p, static_cast<size_t>(end - p));
    (void)ignored;
    // _exit skips the atexit handlers and stdio flushing that belong to the parent's copy of the
    // process.
    _exit(-1);
}

// Places src on dst for exec: a copy that survives exec, or src itself made to survive.
void ChildWire(int src, int dst, int statusFd)
{
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. A real dup2 copy starts without the flag.
    if (src == dst) {
        if (fcntl(dst, F_SETFD, 0) < 0)
            ChildFail(statusFd);
    } else if (dup2(src, dst) < 0) {
        ChildFail(statusFd);
    }
}

// A descriptor on 0 to 2 would be overwritten while the others are wired: move it up first.
int ChildLift(int fd, int statusFd)
{
    if (fd < 0 || fd > 2)
        return fd;
    // The lowest free number from 3 up is taken, and the copy is close-on-exec so that it vanishes
    // at exec like the original.
    int up = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (up < 0)
        ChildFail(statusFd);
    return up;
}

} // namespace

void RunArgs::Quote(StrBuf &out, const StrPtr &arg)
{
    // An empty argument counts as unsafe and comes out as two single quotes; appended bare it
    // would disappear from the command line.
    bool safe = arg.Length() > 0;
    for (int i = 0; safe && i < arg.Length(); ++i)
        safe = IsShellSafe(static_cast<unsigned char>(arg[i]));
    if (safe) {
        out.Append(&arg);
        return;
    }
    // Inside single quotes the shell takes everything literally but the quote itself, which
    // is closed, given in double quotes and reopened.
    out.Append("'");
    for (int i = 0; i < arg.Length(); ++i) {
        // For example, it's becomes 'it'"'"'s', which both the shell and RunArgs::Argc join back
        // into one word.
        if (arg[i] == '\'')
            out.Append("'\"'\"'");
        else
            out.AppendChar(arg[i]);
    }
    out.Append("'");
}

void RunArgs::AddArg(const StrPtr &arg)
{
    if (argText.Length())
        argText.Append(" ");
    Quote(argText, arg);
}

void RunArgs::AddArg(const char *arg)
{
    StrRef r(arg);
    AddArg(r);
}

// Two spaces in a row produce an empty piece: "a", two spaces and "b" give three arguments, the
// middle one written as ''.
void RunArgs::AddCmd(const char *cmd)
{
    const char *p = cmd;
    for (;;) {
        const char *sp = std::strchr(p, ' ');
        StrBuf piece;
        piece.Set(p, static_cast<unsigned>(sp ? sp - p : std::strlen(p)));
        AddArg(piece);
        if (!sp)
            break;
        p = sp + 1;
    }
}

void RunArgs::SetArgs(int argc, const char *const *argv)
{
    argText.Clear();
    for (int i = 0; i < argc; ++i)
        AddArg(argv[i]);
}

// Unquotes into argBuf and points argv at the words there, so the pointers last only until the
// next Argc call or the end of this object. No null pointer is added after the last word; the
// caller does that.
int RunArgs::Argc(char **argv, int max)
{
    const char *p = argText.Text();
    int len = argText.Length();
    argBuf.Clear();
    // One byte more than the text is enough: unquoting never lengthens a word, and each terminator
    // takes the place of a blank or of the text's own end. "a b" needs exactly 4 bytes.
    char *out = argBuf.AppendRoom(len + 1);
    int n = 0;
    int count = 0;
    while (count < max) {
        while (*p && IsBlank(*p))
            p++;
        if (!*p)
            break;
        argv[count++] = out + n;
        bool doubled = false;
        while (*p && (doubled || !IsBlank(*p))) {
            // This test comes before the single-quote toggle below, so a doubled quote yields a
            // literal one both inside and outside a quoted group.
            if (*p == '"' && p[1] == '"') {
                out[n++] = '"';
                p += 2;
            } else if (*p == '"') {
                doubled = !doubled;
                p++;
            } else if (*p == '\'' && !doubled) {
                for (p++; *p && *p != '\''; p++)
                    out[n++] = *p;
                if (*p)
                    p++;
            } else {
                out[n++] = *p++;
            }
        }
        out[n++] = '\0';
    }
    return count;
}

void RunArgv::AddCmd(const char *cmd)
{
    const char *p = cmd;
    for (;;) {
        const char *sp = std::strchr(p, ' ');
        args.Put()->Set(p, static_cast<unsigned>(sp ? sp - p : std::strlen(p)));
        if (!sp)
            break;
        p = sp + 1;
    }
}

void RunArgv::SetArgs(int argc, const char *const *argv)
{
    args.Clear();
    for (int i = 0; i < argc; ++i)
        AddArg(argv[i]);
}

// The pointers lead into the elements of args, so this object must stay alive and unchanged while
// argv is in use. The loop stops at max - 1 to keep a slot for the null.
int RunArgv::Argc(char **argv, int max)
{
    int count = 0;
    for (; count < max - 1 && count < args.Count(); ++count)
        argv[count] = args.Get(count)->Text();
    if (max > 0)
        argv[count] = nullptr;
    return count;
}

char *RunArgv::Text(StrBuf &out)
{
    out.Clear();
    for (int i = 0; i < args.Count(); ++i) {
        if (i)
            out.Append(" ");
        RunArgs::Quote(out, *args.Get(i));
    }
    return out.Text();
}

// Waiting here keeps a finished child from staying behind as a zombie, but it blocks until the
// child ends; SetNoWait(true) turns that off.
RunCommand::~RunCommand()
{
    if (!noWait && pid && !reaped) {
        int status;
        WaitFor(pid, &status, 0);
    }
    pid = 0;
}

// Sorts a raw wait status into success or failure and returns it unchanged. Codes 126 and 127 are
// the shell's for a command it could not run, and 129 to 192 are 128 plus a signal number. These
// fail even with ignoreExit, which forgives only ordinary codes such as 1.
int RunCommand::RunStatus(int status, const char *name, Error *e, int ignoreExit)
{
    bool failed;
    if (status == -1 || WIFSIGNALED(status)) {
        failed = true;
    } else {
        int code = WEXITSTATUS(status);
        failed = code == 126 || code == 127 || (code >= 129 && code <= 192) ||
                 (!ignoreExit && code != 0);
    }
    if (failed)
        e->Sys("Execution Failed", name);
    return status;
}

int RunCommand::Run(RunArgs &cmd, Error *e, int ignoreExit)
{
    int status = system(cmd.Text().Text());
    return RunStatus(status, cmd.Text().Text(), e, ignoreExit);
}

int RunCommand::Run(RunArgv &cmd, Error *e, int ignoreExit)
{
    // The quoted text serves only to name the command in an error; the program itself gets the
    // verbatim arguments.
    StrBuf text;
    cmd.Text(text);
    std::unique_ptr<char *[]> argv(new char *[MaxArgs]);
    if (!cmd.Argc(argv.get(), MaxArgs)) {
        e->Set(MsgSupp::MissingCmd);
        return -1;
    }
    // An interrupt ignored here while the child runs is the child's to take.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t child;
    int err = posix_spawnp(&child, argv[0], nullptr, &attr, argv.get(), environ);
    posix_spawnattr_destroy(&attr);
    int status;
    if (err) {
        // What the shell reports for a program it cannot start.
        status = 127 << 8;
        // posix_spawnp returns its error instead of setting errno, so it is stored by hand before
        // RunStatus reports.
        errno = err;
    } else if (WaitFor(child, &status, 0) < 0) {
        status = -1;
    }
    return RunStatus(status, text.Text(), e, ignoreExit);
}

void RunCommand::RunChild(RunArgs &cmd, int opts, int fds[2], Error *e)
{
    std::unique_ptr<char *[]> argv(new char *[MaxArgs + 1]);
    int argc = cmd.Argc(argv.get(), MaxArgs);
    // A full array may mean that words were left over, so exactly 1024 words are refused too.
    if (argc >= MaxArgs) {
        e->Set(MsgSupp::TooMany);
        // Under RCF_FDS the array holds the caller's own descriptors and is left alone; otherwise
        // -1 tells the caller there is nothing to close.
        if (!(opts & RCF_FDS))
            fds[0] = fds[1] = -1;
        return;
    }
    argv[argc] = nullptr;
    DoRunChild(argv.get(), cmd.Text().Text(), opts, fds, e);
}

void RunCommand::RunChild(RunArgv &cmd, int opts, int fds[2], Error *e)
{
    std::unique_ptr<char *[]> argv(new char *[MaxArgs]);
    cmd.Argc(argv.get(), MaxArgs);
    StrBuf text;
    cmd.Text(text);
    DoRunChild(argv.get(), text.Text(), opts, fds, e);
}

// Makes the descriptors the flags ask for, forks, and returns only once the child has exec'd or
// failed to. On failure e is set and, without RCF_FDS, both fds are -1. With RCF_FDS the caller
// keeps ownership of its descriptors and they are not closed here.
void RunCommand::DoRunChild(char *argv[], const char *name, int opts, int fds[2], Error *e)
{
    const bool useFds = opts & RCF_FDS;
    const bool input = opts & RCF_INPUT;
    const bool solo = (opts & RCF_SOCKET) && !input;
    const bool keepStderr = opts & RCF_STDERR;

    if (!useFds)
        fds[0] = fds[1] = -1;
    if (!argv[0] || !*name) {
        e->Set(MsgSupp::MissingCmd);
        return;
    }

    // The status pipe is close-on-exec, so a successful exec closes the child's end and the parent
    // reads end of file; a failed one sends errno as digits first.
    int status[2] = {-1, -1};
    if (pipe2(status, O_CLOEXEC) < 0) {
        e->Sys("pipe", name);
        return;
    }

    // Every descriptor made here is close-on-exec; the child makes its own copies on 0 to 2.
    int childIn = -1, childOut = -1, childErr = -1;
    int mine[2] = {-1, -1};
    int made[2] = {-1, -1}; // the child's ends, closed in the parent afterwards
    bool ok = true;
    if (useFds) {
        childOut = fds[0];
        childErr = keepStderr ? -1 : fds[1];
    } else if (input) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) {
            e->Sys("pipe", name);
            ok = false;
        } else {
            childIn = made[0] = p[0];
            mine[1] = p[1];
        }
    } else if (solo) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) {
            e->Sys("socketpair", name);
            ok = false;
        } else {
            mine[0] = sv[0];
            childIn = childOut = made[0] = sv[1];
            childErr = keepStderr ? -1 : sv[1];
            // The second descriptor lets the caller close fds[0] and fds[1] separately. Both refer
            // to one socket, so the child sees the end of its input only after both are closed.
            mine[1] = fcntl(sv[0], F_DUPFD_CLOEXEC, 0);
            if (mine[1] < 0) {
                e->Sys("dup", name);
                ok = false;
            }
        }
    } else {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) < 0) {
            e->Sys("pipe", name);
            ok = false;
        } else if (pipe2(out, O_CLOEXEC) < 0) {
            e->Sys("pipe", name);
            // The first pipe is not yet recorded in made or mine, so the clean-up at the end would
            // miss it.
            close(in[0]);
            close(in[1]);
            ok = false;
        } else {
            childIn = made[0] = in[0];
            mine[1] = in[1];
            mine[0] = out[0];
            childOut = made[1] = out[1];
            childErr = keepStderr ? -1 : out[1];
        }
    }

    int child = -1;
    if (ok) {
        child = fork();
        if (child < 0) {
            e->Sys("fork", "");
            ok = false;
        }
    }

    if (child == 0) {
        close(status[0]);
        int sfd = ChildLift(status[1], -1);
        if (sfd < 0)
            _exit(-1);
        // The lifts all come before the first wiring: an input end sitting on 1, say, would be
        // lost as soon as the output was placed there.
        childIn = ChildLift(childIn, sfd);
        childOut = ChildLift(childOut, sfd);
        childErr = ChildLift(childErr, sfd);
        if (childOut >= 0)
            ChildWire(childOut, 1, sfd);
        if (childErr >= 0)
            ChildWire(childErr, 2, sfd);
        if (useFds) {
            // open takes the lowest free number, so with 0 just closed /dev/null lands on standard
            // input.
            close(0);
            if (open("/dev/null", O_RDONLY) != 0)
                _exit(-1);
        } else if (childIn >= 0) {
            ChildWire(childIn, 0, sfd);
        }
        execvp(argv[0], argv);
        ChildFail(sfd);
    }

    // The parent's write end must go before the read below, which would otherwise never see end of
    // file after a successful exec.
    close(status[1]);
    if (child > 0) {
        // The pid is recorded before the exec result is known, so a child whose exec failed is
        // still there for WaitChild or the destructor to collect.
        pid = child;
        reaped = false;
        char text[9] = {};
        ssize_t n;
        do
            n = read(status[0], text, 8);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            errno = std::atoi(text);
            e->Sys("Execution Failed", name);
            ok = false;
        }
    }
    close(status[0]);

    // If the parent kept the child's output end open, reading that output would never reach its
    // end.
    CloseFd(made[0]);
    CloseFd(made[1]);
    if (!useFds) {
        if (ok) {
            fds[0] = mine[0];
            fds[1] = mine[1];
        } else {
            CloseFd(mine[0]);
            CloseFd(mine[1]);
        }
    }
}

// True means there is nothing left to wait for: no child, one collected earlier, or one collected
// now. A failed wait also counts as ended and is kept as -1.
bool RunCommand::Reap(int flags)
{
    if (!pid || reaped)
        return true;
    int status = 0;
    int r = WaitFor(pid, &status, flags);
    if (r == 0)
        return false;
    reaped = true;
    reapedStatus = r < 0 ? -1 : status;
    return true;
}

// Forgets the pid whatever the outcome, so a second call returns 0 and the destructor has nothing
// left to wait for.
int RunCommand::WaitChild()
{
    if (!pid)
        return 0;
    int status = 0;
    int r = reaped ? -1 : WaitFor(pid, &status, 0);
    pid = 0;
    reaped = false;
    return r < 0 ? -1 : ExitCode(status);
}

// Checks before sleeping, so a child that has already ended costs no delay; otherwise it sleeps
// the full time and checks once more.
bool RunCommand::PollChild(unsigned long ms)
{
    if (Reap(WNOHANG))
        return true;
    usleep(static_cast<useconds_t>(ms * 1000));
    return Reap(WNOHANG);
}

void RunCommand::StopChild()
{
    // The pid must be positive, since kill with 0 would signal the caller's whole process group.
    if (pid > 0 && !reaped)
        kill(pid, SIGTERM);
}

int RunCommand::RunInWindow(RunArgs &cmd, Error *e)
{
    (void)e;
    if (std::getenv("DISPLAY")) {
        StrBuf text(cmd.Text());
        // The ampersand makes the shell return at once, so the result tells about starting the
        // command, not about how it ended.
        text.Append(" &");
        return system(text.Text());
    }
    if (WindowServicesAvailable())
        RunCommandInNewTerminal(cmd.Text().Text());
    return 0;
}

int RunCommand::RunInWindow(RunArgv &cmd, Error *e)
{
    (void)e;
    StrBuf text;
    cmd.Text(text);
    if (std::getenv("DISPLAY")) {
        text.Append(" &");
        return system(text.Text());
    }
    if (WindowServicesAvailable())
        RunCommandInNewTerminal(text.Text());
    return 0;
}

int RunCommand::RunShell(const StrPtr &target, int &out, Error *e)
{
    out = 1;
    RunArgv argv;
    argv << "open" << target;
    RunCommand opener;
    // Without this the destructor would block until the opener exits.
    opener.SetNoWait(true);
    int fds[2];
    opener.RunChild(argv, RCF_PIPES, fds, e);
    if (e->Test())
        return 0;
    // Nobody reads or writes these pipes.
    CloseFd(fds[0]);
    CloseFd(fds[1]);
    // Allows the opener half a second to fail. One still running after that is taken as started
    // and gives 0.
    if (opener.Reap(WNOHANG) || (usleep(500000), opener.Reap(WNOHANG)))
        return opener.reapedStatus < 0 ? -1 : ExitCode(opener.reapedStatus);
    return 0;
}

// Runs before the base destructor, so the child sees its input end, and its output pipe break,
// before RunCommand waits for it.
RunCommandIo::~RunCommandIo()
{
    CloseFd(fds[0]);
    CloseFd(fds[1]);
}

void RunCommandIo::CloseInput()
{
    CloseFd(fds[1]);
}

void RunCommandIo::CloseOutput()
{
    CloseFd(fds[0]);
}

int RunCommandIo::Run(RunArgs &cmd, const StrPtr &in, StrBuf &out, Error *e)
{
    RunChild(cmd, RCF_PIPES, fds, e);
    return ProcessRunResults(in, out, e);
}

int RunCommandIo::Run(RunArgv &cmd, const StrPtr &in, StrBuf &out, Error *e)
{
    RunChild(cmd, RCF_PIPES, fds, e);
    return ProcessRunResults(in, out, e);
}

int RunCommandIo::ProcessRunResults(const StrPtr &in, StrBuf &out, Error *e)
{
    if (e->Test())
        return -1;
    out.Clear();
    if (in.Length()) {
        Write(in, e);
        // A child that quits early breaks the write. The error becomes text in out and is cleared,
        // and reading goes on so the child's own output and exit code still come through.
        if (e->Test()) {
            e->Fmt(out);
            e->Clear();
        }
    }
    char buf[1024];
    for (;;) {
        int n = Read(buf, sizeof(buf), e, 1);
        if (n < 0)
            return -1;
        if (!n)
            break;
        out.Append(buf, static_cast<unsigned>(n));
    }
    int code = WaitChild();
    if (code != 0 && !out.Length())
        out.Set("no error message");
    // Just one newline is dropped, so output ending in two keeps the first.
    if (out.Length() && out[out.Length() - 1] == '\n')
        out.SetLength(out.Length() - 1);
    out.NulTerminate();
    return code;
}

void RunCommandIo::Write(const StrPtr &in, Error *e)
{
    if (fds[1] < 0 || PipeWrite(fds[1], in.Text(), in.Length()) < 0) {
        // No system call has failed when the input is already closed, so errno is given a fitting
        // value for the report.
        if (fds[1] < 0)
            errno = EBADF;
        e->Sys("write", "command");
    }
}

// Unless closeInput is 0, the child's input is closed first, because a child that reads to the end
// of its input may not answer before then. Returns 0 at the end of output and on later calls, -1
// on failure.
int RunCommandIo::Read(char *buf, int size, Error *e, int closeInput)
{
    if (closeInput)
        CloseInput();
    if (fds[0] < 0)
        return 0;
    ssize_t n;
    do
        n = read(fds[0], buf, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    if (n == 0)
        CloseOutput();
    if (n < 0) {
        e->Sys("read", "command");
        return -1;
    }
    return static_cast<int>(n);
}

int RunCommandIo::Read(const StrPtr &out, Error *e)
{
    // Bytes that ReadError took are handed out before the pipe is read again, so output it
    // consumed is not lost to the caller.
    if (errBuf.Length()) {
        int n = errBuf.Length();
        if (n > out.Length() - 1)
            n = out.Length() - 1;
        if (n < 0)
            n = 0;
        std::memcpy(out.Text(), errBuf.Text(), static_cast<size_t>(n));
        int rest = errBuf.Length() - n;
        std::memmove(errBuf.Text(), errBuf.Text() + n, static_cast<size_t>(rest));
        errBuf.SetLength(rest);
        errBuf.NulTerminate();
        return n;
    }
    return Read(out.Text(), out.Length(), e, 1);
}

// Carry holds bytes read past the current line, so the same buffer must be passed on each call.
// With "a\nb" and then the end of output, the calls return "a\n", "b\n" and finally a lone newline
// with 0.
int RunCommandIo::ReadLine(StrBuf &line, StrBuf &carry, Error *e)
{
    // Set when the output ended with nothing pending: the newline is ours, not a line's.
    bool nothing = false;
    int scanned = 0;
    for (;;) {
        if (int len = sysReplyLineEnd(carry, &scanned)) {
            line.Set(carry.Text(), static_cast<unsigned>(len));
            int rest = carry.Length() - len;
            std::memmove(carry.Text(), carry.Text() + len, static_cast<size_t>(rest));
            carry.SetLength(rest);
            carry.NulTerminate();
            return nothing ? 0 : line.Length();
        }
        if (carry.Length() > sysMaxReplyLine) {
            line.Clear();
            return sysReplyLineTooLong;
        }
        if (fds[0] < 0) {
            nothing = !carry.Length();
            carry.AppendChar('\n');
            continue;
        }
        int used = carry.Length();
        int room = static_cast<int>(carry.BufSize()) - used - 1;
        if (room <= 0)
            room = 4096;
        // Each read is limited to 64 KiB, however large the buffer has grown.
        room = room > 65536 ? 65536 : room;
        char *at = carry.AppendRoom(room);
        ssize_t n;
        do
            n = read(fds[0], at, static_cast<size_t>(room));
        while (n < 0 && errno == EINTR);
        // Cuts the length back to the bytes that really arrived; a failed read adds none.
        carry.SetLength(used + (n > 0 ? static_cast<int>(n) : 0));
        carry.NulTerminate();
        if (n == 0) {
            CloseOutput();
            nothing = !carry.Length();
            carry.AppendChar('\n');
        } else if (n < 0) {
            e->Sys("read", "command");
            // The added newline ends the loop after a failure: pending text is returned as a line,
            // with the error left in e.
            carry.AppendChar('\n');
        }
    }
}

// Reads up to 4096 bytes to learn whether the child failed. A null result means it exited with 0
// or has filled the limit without ending; in both cases the bytes stay in errBuf for Read.
// Otherwise the result points to errBuf, which this object owns.
StrBuf *RunCommandIo::ReadError(Error *e)
{
    CloseInput();
    constexpr int Most = 4096;
    while (errBuf.Length() < Most) {
        char buf[Most];
        int n = Read(buf, Most - errBuf.Length(), e, 0);
        if (n <= 0) {
            int code = WaitChild();
            if (code == 0)
                return nullptr;
            if (errBuf.Length() && errBuf[errBuf.Length() - 1] == '\n') {
                errBuf.SetLength(errBuf.Length() - 1);
                errBuf.NulTerminate();
            }
            return &errBuf;
        }
        errBuf.Append(buf, static_cast<unsigned>(n));
    }
    return nullptr;
}

bool WindowServicesAvailable()
{
    return false;
}

bool RunCommandInNewTerminal(const char *command)
{
    (void)command;
    return false;
}

char *CreateFullPathToApplicationBundle(const char *path)
{
    (void)path;
    return nullptr;
}
