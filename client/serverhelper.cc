// ServerHelper: the personal server's directory checks, configuration and ignore files, the one
// run of the server program that creates its database, and the commands that register it.
#include "client/serverhelper.h"

#include "client/client.h"
#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "map/ignore.h"
#include "msgs/msgclient.h"
#include "msgs/msgdm.h"
#include "msgs/msgsubsystem.h"
#include "msgs/msgsupp.h"
#include "net/keepalive.h"
#include "support/datetime.h"
#include "support/strarray.h"
#include "support/strops.h"
#include "sys/enviro.h"
#include "sys/filesys.h"
#include "sys/hostenv.h"
#include "sys/lockfile.h"
#include "sys/pathsys.h"
#include "sys/runcommand.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// WriteIgnore adds these below the configuration name and the ignore setting. The ".zvroot" entry
// is also the line it searches for to tell that the block is already present, so dropping it here
// would make the block be appended again.
const char *const ignoreLines[] = {".svn", ".git", ".DS_Store", ".zvroot", "*.swp"};

// The most arguments one "switch" takes.
constexpr size_t SwitchArgsMax = 1001;

// Whether name is one of the names (compared as StrPtr::SCompare does).
bool Listed(StrBufDict &names, const StrPtr &name)
{
    StrRef n, v;
    // Stream names are stored as both key and value, so comparing the key n is enough. An empty
    // dictionary ends the loop at once.
    for (int i = 0; names.GetVar(i, n, v); ++i)
        if (!StrPtr::SCompare(n.Text(), name.Text()))
            return true;
    return false;
}

// Converts a whole text to UTF-8; MsgSupp::ConvertFailed when the converter cannot.
int Translate(CharSetCvt *cvt, int from, const StrPtr *src, StrBuf &out, Error *e)
{
    // CreateLocalServer passes one converter for the user name and then the client name, so the
    // error state is reset before the new text is converted.
    cvt->ResetErr();
    int len = 0;
    const char *r = cvt->FastCvt(src->Text(), src->Length(), &len);
    // A null result and a recorded error both count as failure. In either case out keeps what the
    // caller had in it.
    if (!r || cvt->LastErr()) {
        e->Set(MsgSupp::ConvertFailed)
            << *src << CharSetApi::Name(from) << CharSetApi::Name(CharSetApi::UTF_8);
        return 0;
    }
    out.Set(r, static_cast<unsigned>(len));
    out.NulTerminate();
    return 1;
}

// Quotes a text for the shell that runs the port's command, and then for the double-quoted
// command text the port is split into (where "" stands for one double quote).
void QuoteForPort(StrBuf &out, const StrPtr &text)
{
    // The shell quoting comes first because the port splitter removes its own layer first.
    // Doubling the double quotes before that would leave the shell quoting to work on text the
    // splitter has yet to change.
    StrBuf shell;
    RunArgs::Quote(shell, text);
    for (int i = 0; i < shell.Length(); ++i) {
        if (shell[i] == '"')
            out.Append("\"\"");
        else
            out.AppendChar(shell[i]);
    }
}

bool HasLineBreak(const StrPtr &s)
{
    return std::strpbrk(s.Text(), "\r\n") != nullptr;
}

long long FileLength(const StrPtr &name)
{
    // A missing file gives -1 and an empty one 0, so callers that test for a length above 0 treat
    // both as having nothing to preserve.
    struct stat st;
    return stat(name.Text(), &st) < 0 ? -1 : static_cast<long long>(st.st_size);
}

} // namespace

ServerHelper::ServerHelper(Error *e) : ClientUserProgress(0, -1)
{
    prog.Set("zvapi");
    version << "2026.2/"
            << "MACOSX12U"
            << "/"
            << "3151160";
    configName.Set(".zvconfig");
    ignoreSetting.Set(".zvignore");
    serverExecutable.Set("zvd");
    defaultStream.Set("//stream/main");
    Enviro enviro;
    // A name from the environment wins over ".zvconfig". Otherwise the default is put into the
    // environment settings, so that configName and ZVCONFIG agree.
    if (const char *v = enviro.Get("ZVCONFIG"))
        configName.Set(v);
    else
        enviro.Set("ZVCONFIG", configName.Text(), e);
    // Exists resolves dvcsDir against this directory, remembered here because Exists itself
    // changes the working directory.
    HostEnv().GetCwd(startDir, &enviro);
}

ServerHelper::~ServerHelper() = default;

void ServerHelper::InputData(StrBuf *strbuf, Error *)
{
    // Commands that read a spec get it from form, which has to be filled before RunCommand starts
    // them. For other tags strbuf is left as it came.
    if (commandTag == "remote-in" || commandTag == "server-in")
        strbuf->Set(form);
}

void ServerHelper::OutputError(const char *errBuf)
{
    if (commandTag == "remotes" || commandTag == "login-s") {
        static const char pass[] = "Zorvane password";
        static const char expired[] = "Your session has expired";
        // Subtracting 1 leaves out the terminating NUL, which makes these prefix matches. A
        // matching text is counted in loginPrompts and kept from the caller's user, while other
        // errors of these two commands are still forwarded.
        if (!std::strncmp(errBuf, pass, sizeof pass - 1) ||
            !std::strncmp(errBuf, expired, sizeof expired - 1)) {
            ++loginPrompts;
            return;
        }
    }
    if (forwardUser)
        forwardUser->OutputError(errBuf);
}

void ServerHelper::OutputInfo(char level, const char *data)
{
    // Routine messages of these commands are dropped unless a debug setting is present. Errors
    // take the other route, through OutputError, and still get out.
    if (!debug.Length() && (commandTag == "remote-in" || commandTag == "switch"))
        return;
    if (forwardUser)
        forwardUser->OutputInfo(level, data);
}

void ServerHelper::OutputText(const char *data, int length)
{
    if (forwardUser)
        forwardUser->OutputText(data, length);
}

ClientProgress *ServerHelper::CreateProgress(int type)
{
    return forwardUser ? forwardUser->CreateProgress(type)
                       : ClientUserProgress::CreateProgress(type);
}

int ServerHelper::ProgressIndicator()
{
    return forwardUser ? forwardUser->ProgressIndicator() : ClientUserProgress::ProgressIndicator();
}

void ServerHelper::OutputStat(StrDict *vars)
{
    // One callback receives the tagged output of several commands, so commandTag, set by
    // RunCommand, decides which fields are filled from the record.
    if (commandTag == "info") {
        unicode = vars->GetVar("unicode") ? 1 : 0;
        StrPtr *c = vars->GetVar("caseHandling");
        // A reply without caseHandling counts as case sensitive. A value that matches none of the
        // three names leaves caseFlag as it was.
        if (!c || *c == "sensitive")
            caseFlag.Set("-C0");
        else if (*c == "insensitive")
            caseFlag.Set("-C1");
        else if (*c == "hybrid")
            caseFlag.Set("-C2");
        StrPtr *a = vars->GetVar("allowFetch");
        // Only a number above 1 permits fetching: "2" gives 1, while "1" or a missing value gives
        // 0.
        allowFetch = a && std::atoi(a->Text()) > 1 ? 1 : 0;
    } else if (commandTag == "remote-out") {
        ReadRemoteSpec(vars);
    } else if (commandTag == "remote-out2") {
        depotMap.Clear();
        StrRef n, v;
        for (int i = 0; vars->GetVar(i, n, v); ++i)
            depotMap.SetVar(n, v);
    } else if (commandTag == "counter") {
        if (StrPtr *v = vars->GetVar("value"))
            lastCommit = std::atoi(v->Text());
    } else if (commandTag == "remotes") {
        if (StrPtr *id = vars->GetVar("RemoteID"))
            remoteName.Set(id);
    } else if (commandTag == "fetch") {
        StrPtr *changes = vars->GetVar("changeCount");
        StrPtr *revs = vars->GetVar("totalFileCount");
        // Both counts are needed for the message. storedError merely carries it and is cleared
        // again, so that the later severity checks do not meet it.
        if (changes && revs && !quietFlag && forwardUser) {
            storedError.Set(MsgClient::CloneFetchCounts) << *changes << *revs;
            forwardUser->Message(&storedError);
            storedError.Clear();
        }
    }
}

// The class calls this with its own user and client fields as arguments, so each value is copied
// into given before the field is cleared or set. Names that are blank after trimming count as
// missing. User "ann" without a client name gets "ann-dvcs-" plus the current time, and since
// later calls find that name filled in, it stays the same for the configuration, the server id and
// the connections.
void ServerHelper::SetUserClient(const StrPtr *u, const StrPtr *c)
{
    StrBuf given;
    if (u && u->Length()) {
        given.Set(*u);
        given.TrimBlanks();
    }
    if (given.Length()) {
        user.Set(given);
    } else {
        Client defaults;
        user.Set(defaults.GetUser());
    }
    given.Clear();
    if (c && c->Length()) {
        given.Set(*c);
        given.TrimBlanks();
    }
    client.Clear();
    if (given.Length())
        client.Set(given);
    else
        client << user << "-dvcs-" << DateTime::Now();
}

void ServerHelper::SetCaseFlag(const StrPtr *flag, Error *e)
{
    const char *p = flag ? flag->Text() : "";
    // The prefix is optional, so "-C1" and "1" both store "-C1". Text without a number, or a null
    // flag, reads as 0. A value such as 3 sets the error and leaves the earlier flag in place.
    if (!std::strncmp(p, "-C", 2))
        p += 2;
    int v = std::atoi(p);
    if (v < 0 || v > 2) {
        e->Set(MsgClient::InitCaseFlagUnset);
        return;
    }
    caseFlag.Clear();
    caseFlag << "-C" << v;
}

void ServerHelper::SetDefaultStream(const StrPtr *name, Error *e)
{
    const char *n = name ? name->Text() : "";
    // Revision and wildcard characters are refused first, whether or not the name contains a
    // slash.
    bool ok = !std::strpbrk(n, "#%*@") && !std::strstr(n, "...");
    // A name without a slash is taken as it is. With one, it must have the form "//stream/main":
    // "//stream/main/x" fails on its further slash, and "/stream/main" on its single leading one.
    if (ok && std::strchr(n, '/')) {
        const char *slash = nullptr;
        ok = !std::strncmp(n, "//", 2) && n[2] && n[2] != '/' &&
             (slash = std::strchr(n + 2, '/')) != nullptr && slash[1] != '/' &&
             !std::strchr(slash + 1, '/');
    }
    if (!ok) {
        e->Set(MsgClient::NotValidStreamName) << n;
        return;
    }
    defaultStream.Set(n);
    // PostInit passes the name to "switch" only when this is set. Without it the command runs with
    // "-i" alone.
    streamSet = 1;
}

void ServerHelper::SetTrans(int output, int content, int fnames, int dialog)
{
    // From here on SetupUnicode uses these four values and ignores charset.
    transSet = 1;
    transOutput = output;
    transContent = content;
    transFnames = fnames;
    transDialog = dialog;
}

int ServerHelper::GetTrans(int &output, int &content, int &fnames, int &dialog)
{
    // The four outputs are left untouched in this case, so a caller must test the result before
    // reading them.
    if (!transSet)
        return 0;
    output = transOutput;
    content = transContent;
    fnames = transFnames;
    dialog = transDialog;
    return 1;
}

// Asking also records: the first call for a name returns 0 and stores it, later calls return 1.
// PostInit relies on this to create a stream once however many map lines it has. CheckSwitches,
// which only plans, looks in createdStreams directly.
int ServerHelper::StreamExists(const StrPtr &name)
{
    if (Listed(createdStreams, name))
        return 1;
    createdStreams.SetVar(name, name);
    return 0;
}

void ServerHelper::SwitchArgs(int i, const StrPtr &stream, bool first, std::vector<StrBuf> &args)
{
    args.clear();
    if (first) {
        args.emplace_back("-i");
    } else {
        args.emplace_back("-m");
        args.emplace_back("-c");
    }
    StrRef n, v;
    for (int j = i; depotMap.GetVar(j, n, v); ++j) {
        if (j != i && std::strncmp(v.Text(), stream.Text(), stream.Length()))
            continue;
        // The text is copied into the argument list and then freed here. If Trim could not
        // allocate, an empty argument takes its place, which keeps "-s" paired with a value.
        char *t = Trim(stream, v);
        args.emplace_back("-s");
        args.emplace_back(t ? t : "");
        std::free(t);
    }
    args.emplace_back(stream);
}

// Rehearses the loop of PostInit with the same SwitchArgs, so that an oversized stream is found
// before InitLocalServer writes its first file. The planned names stand in for createdStreams,
// because marking streams as created here would make PostInit skip them.
void ServerHelper::CheckSwitches(Error *e)
{
    StrBufDict planned;
    StrRef n, v;
    for (int i = 0; depotMap.GetVar(i, n, v); ++i) {
        StrBuf stream;
        GetStreamName(&stream, v);
        if (Listed(createdStreams, stream) || Listed(planned, stream))
            continue;
        std::vector<StrBuf> args;
        SwitchArgs(i, stream, !planned.VGetCount(), args);
        planned.SetVar(stream, stream);
        // A stream with 499 map lines needs 1000 arguments as the first one (1 + 2 * 499 + 1) and
        // 1001 as a later one, which still fits. With 500 lines it needs 1002 or 1003 and is
        // refused.
        if (args.size() > SwitchArgsMax) {
            e->Set(MsgClient::StreamTooManyLines) << stream << static_cast<long long>(args.size())
                                                  << static_cast<long long>(SwitchArgsMax);
            return;
        }
    }
}

// Takes the first two path components of a map line: "//stream/main/src/... //depot/src/..." gives
// "//stream/main". A line that is too short or lacks the slash after the second component leaves
// out empty.
void ServerHelper::GetStreamName(StrBuf *out, const StrPtr &line)
{
    out->Clear();
    if (line.Length() <= 4)
        return;
    const char *start = line.Text();
    // An exclusion dash and an opening quote come before the path and do not belong to the stream
    // name.
    while (*start == '-' || *start == '"')
        ++start;
    if (std::strlen(start) < 3)
        return;
    // Searching from start + 2 steps over the leading "//", so the first slash found ends the
    // first component.
    const char *first = std::strchr(start + 2, '/');
    const char *second = first ? std::strchr(first + 1, '/') : nullptr;
    if (second)
        out->Set(start, static_cast<unsigned>(second - start));
}

// Gives the part of the line's first path that follows the stream. For "//stream/main" (13
// characters) and "//stream/main/src/... //depot/src/..." it skips 14, the slash included, and
// stops at the space, leaving "src/...".
char *ServerHelper::Trim(const StrPtr &stream, const StrPtr &line)
{
    const char *p = line.Text();
    bool quoted = *p == '"';
    if (quoted)
        ++p;
    size_t skip = static_cast<size_t>(stream.Length()) + 1;
    // A line no longer than the skipped part moves p to its terminator, so the result is an empty
    // text and p stays inside the line.
    p = std::strlen(p) > skip ? p + skip : p + std::strlen(p);
    // A quoted path may contain spaces, so it ends at its closing quote. If no end mark is found,
    // the rest of the line is taken.
    const char *end = std::strchr(p, quoted ? '"' : ' ');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    char *r = static_cast<char *>(std::malloc(n + 1));
    if (r) {
        std::memcpy(r, p, n);
        r[n] = '\0';
    }
    return r;
}

void ServerHelper::SetupUnicode(Client *cl, Error *e)
{
    // Values given through SetTrans win over a charset name. With neither, the Client keeps its
    // own settings.
    if (transSet) {
        cl->SetTrans(transOutput, transContent, transFnames, transDialog);
        return;
    }
    if (!charset.Length())
        return;
    int cs = CharSetApi::Lookup(charset.Text());
    if (cs < 0) {
        e->Set(MsgClient::UnknownCharset) << charset;
        return;
    }
    cl->SetTrans(cs, -2, -2, -2);
}

void ServerHelper::InitClient(Client *cl, int local, Error *e)
{
    // A local connection gets no port, user or client here, since WriteConfig has put them in the
    // configuration file of the directory passed to SetCwd. A remote one gets all three from the
    // fields.
    if (!local) {
        if (!port.Length())
            port.Set(cl->GetPort());
        SetUserClient(&user, &client);
        cl->SetPort(port.Text());
        cl->SetUser(user.Text());
        cl->SetClient(client.Text());
    }
    cl->SetProtocol("tag", "");
    cl->SetProtocol("enableStreams", "");
    if (application.Length())
        cl->SetProtocolV(application.Text());
    SetupUnicode(cl, e);
    // An unknown charset stops the setup before Init, so no connection is opened with the wrong
    // translation.
    if (e->Test())
        return;
    cl->SetCwd(dvcsDir.Text());
    if (password.Length())
        cl->SetPassword(password.Text());
    cl->SetProg(&prog);
    cl->SetVersion(&version);
    cl->Init(e);
}

void ServerHelper::RunCommand(Client &cl, const char *cmd, const char *tag, int argc,
                              const char *const *argv, ClientUser *ui)
{
    // The tag has to be in place before Run, because the output and input callbacks choose their
    // action by it. It is separate from cmd, so that one command can be handled in different ways.
    // It is cleared afterwards, while forwardUser stays set, so output that arrives later still
    // reaches ui.
    commandTag.Set(tag);
    forwardUser = ui;
    // A caller's user that can stop a command (a program's cancel) stops this one too.
    if (auto *breaker = dynamic_cast<KeepAlive *>(ui))
        cl.SetBreak(breaker);
    cl.SetArgv(argc, const_cast<char *const *>(argv));
    cl.Run(cmd, this);
    commandTag.Clear();
}

// Returns 1 when a server is already present, and 0 both when there is none and when a step fails,
// so the caller has to look at e as well. On the way it creates a missing directory, makes it the
// working directory of the process and tries out file locking there.
int ServerHelper::Exists(ClientUser *ui, Error *e)
{
    if (!dvcsDir.Length())
        dvcsDir.Set(startDir);
    auto path = PathSys::CreateUPtr();
    path->SetLocal(startDir, dvcsDir);

    auto dir = FileSys::CreateUPtr(FTYPE_TEXT);
    dir->Set(*path);
    if (!(dir->Stat() & FSF_EXISTS)) {
        StrBuf inside;
        // MkDir is given a path one level inside, as CreateLocalServer does with server.id, so
        // that the directory itself gets created.
        inside << *path << "/x";
        dir->MkDir(inside, e);
    }
    // The names used from here on, such as ".zvroot", the configuration file and the ignore file,
    // are relative and depend on this change of directory.
    if (!e->Test() && chdir(path->Text()) < 0)
        e->Set(MsgClient::ChdirFail) << *path;

    if (!e->Test()) {
        Enviro enviro;
        enviro.Update("PWD", path->Text());
        // The directory's own configuration is read before the lookups below, so its charset,
        // ignore and root settings count.
        enviro.Config(*path);
        dvcsDir.Set(*path);
        if (const char *cs = enviro.Get("ZVCHARSET"))
            unicode = StrPtr::CCompare(cs, "none") ? 1 : 0;
        if (const char *ig = enviro.Get("ZVIGNORE"))
            ignoreSetting.Set(ig);
        Ignore ignore;
        StrArray names;
        // The first ignore file found is the one WriteIgnore will extend. With none, ".zvignore"
        // is chosen and added to the setting, so that the new file is also consulted.
        if (ignore.GetIgnoreFiles(ignoreSetting, 0, 1, names) > 0) {
            ignoreFile.Set(*names.Get(0));
        } else {
            ignoreSetting.Append(";.zvignore");
            ignoreFile.Set(".zvignore");
        }
        const char *initRoot = enviro.Get("ZVINITROOT");
        auto root = FileSys::CreateUPtr(FTYPE_TEXT);
        root->Set(StrRef(".zvroot"));
        // Either a configured root or a ".zvroot" entry in the directory counts as an existing
        // server, and the lock check is then skipped.
        if (initRoot || (root->Stat() & FSF_EXISTS)) {
            if (!quietFlag && ui) {
                Error msg;
                msg.Set(MsgClient::InitRootExists) << (initRoot ? initRoot : ".zvroot");
                ui->Message(&msg);
            }
            return 1;
        }
    }

    if (!e->Test()) {
        // The lock check runs on a file of our own, so a "db.check" of the user's is never
        // touched.
        std::unique_ptr<FileSys> a, b;
        StrBuf name;
        // The file is opened exclusively, so a name already in use makes the open fail. The
        // attempt number changes the name, for example from "db.check.4711.0" to
        // "db.check.4711.1", and other kinds of failure end the loop at once.
        for (int attempt = 0; attempt < 100; ++attempt) {
            e->Clear();
            name.Clear();
            name << "db.check." << static_cast<int>(getpid()) << "." << attempt;
            a = FileSys::CreateUPtr(static_cast<FileSysType>(FTYPE_BINARY | FTYPE_M_EXCL));
            a->Set(name);
            a->perms = FPERM_READWRITE;
            a->Open(FOM_WRITE, e);
            if (!e->Test() || !a->RetryCreate())
                break;
        }
        if (!e->Test()) {
            // The same file is opened a second time, because the check needs two descriptors whose
            // locks can conflict.
            b = FileSys::CreateUPtr(FTYPE_BINARY);
            b->Set(name);
            b->Open(FOM_READ, e);
        }
        if (!e->Test()) {
            int fa = a->GetFd(), fb = b->GetFd();
            struct Step
            {
                int fd, type, expect;
            };
            // The order matters, as each step builds on the locks left by the one before. While a
            // holds the exclusive lock, b must be refused a shared one. Once a lets go, b must get
            // it, and a must then be refused. A file system that ignores locks fails at the second
            // step.
            const Step steps[] = {{fa, LOCKF_EX_NB, 0}, {fb, LOCKF_SH_NB, -1}, {fa, LOCKF_UN, 0},
                                  {fb, LOCKF_SH_NB, 0}, {fa, LOCKF_EX_NB, -1}, {fb, LOCKF_UN, 0}};
            for (const Step &s : steps) {
                int r = lockFile(s.fd, s.type) < 0 ? -1 : 0;
                if (r != s.expect) {
                    e->Sys("lockFile", "db.check");
                    break;
                }
            }
        }
        // Clean-up errors go into an Error of their own, so they cannot hide the result of the
        // check.
        Error closing;
        if (b)
            b->Close(&closing);
        if (a) {
            a->Close(&closing);
            if (name.Length() && (a->Stat() & FSF_EXISTS))
                a->Unlink(nullptr);
        }
        if (e->Test())
            storedError.Set(MsgClient::LockCheckFail);
    }

    // A failure to create or enter the directory is taken over here, unless a warning or worse,
    // such as the failed lock check, is already stored.
    if (storedError.GetSeverity() <= E_INFO && e->Test())
        storedError = *e;
    if (storedError.GetSeverity() >= E_WARN && ui) {
        ui->Message(&storedError);
        storedError.Clear();
    }
    return 0;
}

// Runs "info" on the remote server, and OutputStat takes the Unicode mode, case handling and fetch
// permission from the reply. A null p keeps the port already set. The result is 1 once the
// connection was opened, and what Final reports is left in e.
int ServerHelper::Discover(const StrPtr *p, ClientUser *ui, Error *e)
{
    if (p)
        port.Set(p);
    Client cl;
    InitClient(&cl, 0, e);
    if (e->Test()) {
        storedError = *e;
        return 0;
    }
    RunCommand(cl, "info", "info", 0, nullptr, ui);
    flags |= 2;
    cl.Final(e);
    return 1;
}

void ServerHelper::WriteConfig(Error *e)
{
    // The file holds one setting per line, so a line break inside a value would start another
    // setting. The test runs before the file is opened, and a refusal therefore writes nothing.
    for (const StrBuf *v : {&ignoreSetting, &user, &client, &dvcsDir, &serverExecutable, &debug})
        if (HasLineBreak(*v)) {
            e->Set(MsgDm::IdNonPrint) << *v;
            return;
        }
    StrBuf portLine;
    // The umask keeps files the server creates private to the user, and exec lets the server
    // replace the shell. Quoting of the program name aside, the default line reads: rsh:/bin/sh -c
    // "umask 077 && exec zvd -i -J off -r '$configdir/.zvroot'".
    portLine << "ZVPORT=rsh:/bin/sh -c \"umask 077 && exec ";
    QuoteForPort(portLine, serverExecutable);
    portLine << " -i ";
    if (debug.Length()) {
        portLine << "-v";
        QuoteForPort(portLine, debug);
    } else {
        portLine << "-J off";
    }
    // "$configdir" is replaced by the reader; a directory holding a quote is written out instead,
    // quoted.
    if (std::strpbrk(dvcsDir.Text(), "'\"")) {
        StrBuf root;
        root << dvcsDir << "/.zvroot";
        portLine << " -r ";
        QuoteForPort(portLine, root);
        portLine << "\"";
    } else {
        portLine << " -r '$configdir/.zvroot'\"";
    }

    StrBuf text;
    text << "ZVIGNORE=" << ignoreSetting << "\n";
    text << "ZVCHARSET=" << (unicode == 1 ? "auto" : "none") << "\n";
    text << "ZVINITROOT=$configdir\n";
    text << "ZVUSER=" << user << "\n";
    text << portLine << "\n";
    text << "ZVCLIENT=" << client << "\n";

    // The length is taken before the open, since it decides between appending and starting a new
    // file. CreateLocalServer later uses it to cut the file back.
    long long old = FileLength(configName);
    auto f = FileSys::CreateUPtr(old > 0 ? FTYPE_APPEND_TEXT : FTYPE_TEXT);
    f->Set(configName);
    f->perms = FPERM_READWRITE;
    f->Open(FOM_WRITE, e);
    if (e->Test())
        return;
    configOldLength = old > 0 ? old : -1;
    f->Write(text.Text(), text.Length(), e);
    f->Close(e);
}

int ServerHelper::CreateLocalServer(ClientUser *ui, Error *e)
{
    struct UmaskGuard
    {
        // Holds for the whole method, including the server run, which inherits it. The destructor
        // puts the old mask back on each return path.
        mode_t old = umask(077);
        ~UmaskGuard() { umask(old); }
    } guard;

    auto dbPath = PathSys::CreateUPtr();
    dbPath->SetLocal(dvcsDir, StrRef(".zvroot"));
    RunArgv cmd;
    cmd << serverExecutable << "-r" << *dbPath;

    StrBuf idText(client);
    // The server gets Unicode names in UTF-8. The source charset is the file name one from
    // SetTrans if that was called, otherwise the named charset or "auto".
    if (unicode == 1) {
        int cs;
        int o, c, f, d;
        if (GetTrans(o, c, f, d)) {
            cs = f;
        } else {
            Client defaults;
            cs = CharSetApi::Lookup(charset.Length() ? charset.Text() : "auto",
                                    defaults.GetEnviro());
        }
        StrBuf u8user(user);
        // Without a converter for this pair the names are passed on unconverted.
        if (CharSetCvt *cvt = CharSetCvt::FindCvt(cs, CharSetApi::UTF_8)) {
            std::unique_ptr<CharSetCvt> own(cvt);
            if (!Translate(cvt, cs, &user, u8user, e) || !Translate(cvt, cs, &client, idText, e))
                return 1;
        }
        StrBuf encoded;
        StrOps::EncodeNonPrintable(u8user, encoded, 1, 1);
        // The "-xne" form is used just when encoding changed the name, so a plain name goes out
        // with "-xn".
        cmd << (encoded == u8user ? "-xn" : "-xne") << "-u" << encoded;
    } else {
        // With the default settings, user "ann" and case flag "-C0", the arguments become: zvd -r
        // <directory>/.zvroot -xnn -u ann -C0 -q -Joff.
        cmd << "-xnn"
            << "-u" << user;
    }
    cmd << caseFlag << "-q"
        << "-Joff";

    StrBuf idName(".zvroot/server.id");
    auto dir = FileSys::CreateUPtr(FTYPE_TEXT);
    // Given the path of the id file, this creates the ".zvroot" directory that the file and the
    // database go into.
    dir->MkDir(idName, e);
    if (e->Test())
        return 1;
    auto id = FileSys::CreateUPtr(FTYPE_TEXT);
    id->Set(idName);
    id->perms = FPERM_READWRITE;
    id->Open(FOM_WRITE, e);
    if (e->Test())
        return 1;
    idText << "\n";
    id->Write(idText.Text(), idText.Length(), e);
    id->Close(e);
    if (e->Test())
        return 1;

    RunCommandIo run;
    StrBuf output;
    int status = run.Run(cmd, StrRef(""), output, e);
    output.TrimBlanks();
    if (output.Length() && ui) {
        static const ErrorId outputId = {ErrorOf(ES_CLIENT, 0, E_INFO, 0, 1), "%output%"};
        Error msg;
        msg.Set(outputId) << output;
        ui->Message(&msg);
    }
    // A zero exit status is not enough, because the run itself can report an error through e.
    if (status == 0 && !e->Test())
        return 0;

    // Take back what this run wrote: the server's files, and the configuration lines (the
    // user's own file keeps what it held before).
    if (configOldLength > 0) {
        auto cfg = FileSys::CreateUPtr(FTYPE_TEXT);
        cfg->Set(configName);
        cfg->Truncate(configOldLength, nullptr);
    } else {
        auto cfg = FileSys::CreateUPtr(FTYPE_TEXT);
        cfg->Set(configName);
        cfg->Unlink(nullptr);
    }
    // The id file goes first, since a directory must be empty before it can be removed.
    id->Unlink(nullptr);
    dir->RmDir(idName, nullptr);
    e->Set(MsgClient::InitServerFail);
    // The status can be 0 when only e reported the failure. Returning 1 then keeps InitLocalServer
    // from going on to PostInit.
    return status ? status : 1;
}

int ServerHelper::PostInit(ClientUser *ui)
{
    Error e2;
    Client cl;
    InitClient(&cl, 1, &e2);
    if (e2.GetSeverity() >= E_WARN) {
        storedError = e2;
        return 0;
    }
    // InputData hands this text to "server -i". Its ServerID is the client name, the same name
    // CreateLocalServer wrote to server.id.
    form.Clear();
    form << "\nServerID: " << client << "\nType: server"
         << "\nServices: local"
         << "\nDescription:\n\tDVCS local personal repo\n";
    const char *in[] = {"-i"};
    RunCommand(cl, "server", "server-in", 1, in, ui);
    cl.Final(&e2);
    if (e2.GetSeverity() >= E_WARN || storedError.GetSeverity() >= E_WARN) {
        if (ui)
            ui->Message(e2.GetSeverity() >= E_WARN ? &e2 : &storedError);
        return 0;
    }
    InitClient(&cl, 1, &e2);
    if (e2.GetSeverity() >= E_WARN) {
        storedError = e2;
        return 0;
    }

    bool ran = false;
    StrRef n, v;
    for (int i = 0; depotMap.GetVar(i, n, v); ++i) {
        StrBuf stream;
        GetStreamName(&stream, v);
        if (StreamExists(stream))
            continue;
        std::vector<StrBuf> args;
        SwitchArgs(i, stream, !ran, args);
        // The pointers refer to the texts held in args, so args must stay unchanged until the
        // command has run.
        std::vector<const char *> argv;
        for (const StrBuf &a : args)
            argv.push_back(a.Text());
        RunCommand(cl, "switch", "switch", static_cast<int>(argv.size()), argv.data(), ui);
        ran = true;
        if (storedError.GetSeverity() >= E_WARN)
            break;
    }
    // The default stream is created only when there is no depot map. A map that yielded no new
    // stream does not lead here.
    if (!ran && !depotMap.VGetCount()) {
        const char *argv[] = {"-i", defaultStream.Text()};
        RunCommand(cl, "switch", "switch", streamSet == 1 ? 2 : 1, argv, ui);
    }
    cl.Final(&e2);
    if (storedError.GetSeverity() >= E_WARN) {
        if (ui)
            ui->Message(&storedError);
        return 0;
    }
    return 1;
}

void ServerHelper::WriteIgnore(Error *e)
{
    long long len = FileLength(ignoreFile);
    if (len > 0) {
        // For a clone, an ignore file that already has content is left alone.
        if (remoteName.Length())
            return;
        auto in = FileSys::CreateUPtr(FTYPE_TEXT);
        in->Set(ignoreFile);
        in->Open(FOM_READ, e);
        if (e->Test())
            return;
        StrBuf line;
        bool found = false;
        while (!found && in->ReadLine(&line, e))
            found = !StrPtr::SCompare(line.Text(), ".zvroot");
        in->Close(e);
        if (found || e->Test())
            return;
    }
    StrBuf text;
    text << configName << "\n" << ignoreSetting << "\n";
    for (const char *l : ignoreLines)
        text << l << "\n";
    auto f = FileSys::CreateUPtr(len > 0 ? FTYPE_APPEND_TEXT : FTYPE_TEXT);
    f->Set(ignoreFile);
    f->perms = FPERM_READWRITE;
    f->Open(FOM_WRITE, e);
    if (e->Test())
        return;
    f->Write(text.Text(), text.Length(), e);
    f->Close(e);
}

// Fixes the names, checks the settings, then writes the configuration, creates the database,
// registers the server and its streams, and writes the ignore file last. Each stage depends on the
// one before, so the order has to stay.
int ServerHelper::InitLocalServer(ClientUser *ui, Error *e)
{
    SetUserClient(&user, &client);
    // One of these bits is set at the end of a run, for failure or success, which makes a further
    // call on the same object do nothing.
    if (flags & (8 | 16))
        return 0;
    if (!caseFlag.Length())
        e->Set(MsgClient::InitCaseFlagUnset);
    else if (unicode < 0)
        e->Set(MsgClient::InitUnicodeUnset);
    if (!e->Test())
        CheckSwitches(e);
    // The result is 0 here too, with the reason in e. No bit is set and no file written, so the
    // caller can correct the settings and call again.
    if (e->Test())
        return 0;

    WriteConfig(e);
    int result = 0;
    int r = 0;
    if (!e->Test())
        r = CreateLocalServer(ui, e);
    if (r) {
        result = r;
    } else {
        if (!e->Test() && PostInit(ui) == 1)
            WriteIgnore(e);
        result = e->Test() ? 1 : 0;
    }
    if (e->Test() && ui)
        ui->Message(e);
    // A failure kept from one of the commands turns a zero result into 1, and is copied to e
    // unless e already holds an error.
    if (storedError.GetSeverity() >= E_WARN) {
        if (!result)
            result = 1;
        if (!e->Test())
            *e = storedError;
        flags |= 16;
    } else {
        flags |= result ? 16 : 8;
    }
    return result;
}
