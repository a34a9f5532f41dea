// ServerHelper's cloning: a remote spec read from the remote server or made from a depot path,
// and the first fetch into the new personal server, which records how far it went.
#include "client/client.h"
#include "client/serverhelper.h"
#include "msgs/msgclient.h"

#include <cstring>
#include <vector>

namespace {

// A value pasted into a form: every continuation line indented, so it stays one field.
void AppendIndented(StrBuf &out, const StrPtr &value)
{
    // Copying stops at the first NUL, so an empty value adds nothing. The p[1] test below leaves a
    // closing newline without a tab: "a\nb\n" comes out as "a\n\tb\n".
    for (const char *p = value.Text(); *p; ++p) {
        out.AppendChar(*p);
        if (*p == '\n' && p[1])
            out.AppendChar('\t');
    }
}

bool StartsWith(const StrPtr &s, const char *prefix)
{
    // Only the prefix's length is compared, so numbered names match too: "DepotMap0" and
    // "DepotMap12" both start with "DepotMap".
    return !std::strncmp(s.Text(), prefix, std::strlen(prefix));
}

// At least //depot/stream/x: the left side of a map line that can name a stream.
bool WideEnough(const char *p)
{
    // An empty depot name is refused here. Reading p[2] stays inside the text because both slashes
    // have already matched.
    if (std::strncmp(p, "//", 2) || p[2] == '/' || !p[2])
        return false;
    const char *s1 = std::strchr(p + 2, '/');
    if (!s1 || s1[1] == '/')
        return false;
    // The second slash must have something after it: "//depot/main/x" passes, while "//depot/main"
    // and "//depot/main/" do not.
    const char *s2 = std::strchr(s1 + 1, '/');
    return s2 && s2[1];
}

} // namespace

// Returns 1 for a single forbidden character, 2 for a "..." wildcard and 0 when neither is found;
// the first hit from the left decides. The scan ends at length or at a NUL, whichever comes first,
// and the NUL check also matters because strchr would find the terminator in its own list.
int ServerHelper::InvalidChars(const char *text, int length)
{
    for (int i = 0; i < length && text[i]; ++i) {
        if (std::strchr("#%*@", text[i]))
            return 1;
        // All three dots must lie within length. For "a/..." with length 5 the match is at i = 2,
        // as 2 + 2 < 5; with length 4 it would not count.
        if (i + 2 < length && !std::strncmp(text + i, "...", 3))
            return 2;
    }
    return 0;
}

// Returns 1 when the path does not fit the wanted depth, else 0. With exact set, nothing may
// follow the component numbered depth; otherwise something must. For depth 2, "//depot/main" gives
// 0 with exact and 1 without, while "//depot/main/x" gives 1 with exact and 0 without.
int ServerHelper::TooWide(const char *path, int depth, int exact)
{
    if (std::strncmp(path, "//", 2) || path[2] == '/')
        return 1;
    // With no depth asked for, the leading "//" and a non-slash after it are the whole test.
    if (depth <= 0)
        return 0;
    const char *p = path + 2;
    // Each pass moves p to the start of the next component, so after depth - 1 passes it stands on
    // the last one required. A missing or doubled slash on the way ends the test as too wide.
    for (int i = 1; i < depth; ++i) {
        p = std::strchr(p, '/');
        if (!p || p[1] == '/')
            return 1;
        ++p;
    }
    const char *last = std::strchr(p, '/');
    if (exact)
        return last ? 1 : 0;
    return !last || !last[1] ? 1 : 0;
}

// Shared exit for a step that fails after its Client was set up: it hands the stored error to the
// caller and closes the connection. The result is always 0, so callers can return it directly.
int ServerHelper::Fail(Client &cl, Error *e)
{
    *e = storedError;
    cl.Final(e);
    return 0;
}

void ServerHelper::LoginFailure()
{
    storedError.Set(MsgClient::CloneNeedLogin2) << user << port;
    storedError.Set(MsgClient::CloneNeedLogin1) << user << port;
}

// Common start of LoadRemote and MakeRemote. It returns 1 with cl initialised, and the caller must
// then call Final on it, directly or through Fail. On 0 the reason is in e and the caller just
// leaves.
int ServerHelper::PrepareRemote(Client &cl, const StrPtr *p, ClientUser *ui, Error *e)
{
    // Bit 2 of flags means that info has already been run for this port. A refusal found then is
    // reported again here without a new connection.
    if ((flags & 2) && allowFetch == 0)
        storedError.Set(MsgClient::CloneCantFetch) << port;
    // The port can be changed only until info has run; a null p keeps the one already set.
    if (!(flags & 2) && p)
        port.Set(p);
    if (remoteName.Length())
        storedError.Set(MsgClient::RemoteAlreadySet) << remoteName;
    // An error kept from an earlier call also stops this one, since storedError is not cleared
    // first.
    if (storedError.GetSeverity() >= E_WARN) {
        *e = storedError;
        return 0;
    }
    InitClient(&cl, 0, e);
    if (e->Test()) {
        storedError = *e;
        return 0;
    }
    if (!(flags & 2)) {
        RunCommand(cl, "info", "info", 0, nullptr, ui);
        // The bit is set before allowFetch is examined, so a server that refuses fetches is not
        // asked again on the next call.
        flags |= 2;
        if (allowFetch == 0) {
            storedError.Set(MsgClient::CloneCantFetch) << port;
            return Fail(cl, e);
        }
    }
    return 1;
}

// Looks the remote up by listing first, and reads its spec only if the listing produced a name. p
// may be null, but remote is dereferenced and must not be.
int ServerHelper::LoadRemote(const StrPtr *p, const StrPtr *remote, ClientUser *ui, Error *e)
{
    Client cl;
    if (!PrepareRemote(cl, p, ui, e))
        return 0;
    const char *args[] = {"-E", remote->Text()};
    RunCommand(cl, "remotes", "remotes", 2, args, ui);
    if (loginPrompts) {
        LoginFailure();
        return Fail(cl, e);
    }
    // PrepareRemote refuses to go on when a name is already set, so a name present here was filled
    // in while this call was running.
    if (remoteName.Length()) {
        const char *out[] = {"-o", remote->Text()};
        RunCommand(cl, "remote", "remote-out", 2, out, ui);
        cl.Final(e);
        // Informational messages do not fail the load; a warning or worse picked up while reading
        // the spec does.
        if (storedError.GetSeverity() < E_WARN) {
            flags |= 4;
            return 1;
        }
        *e = storedError;
        return 0;
    }
    // Without a name and with nothing worse than information stored, the listing simply had no
    // such remote.
    if (storedError.GetSeverity() <= E_INFO) {
        storedError.Set(MsgClient::CloneNoRemote) << port << *remote;
        *e = storedError;
    }
    cl.Final(e);
    return 0;
}

// Sorts the variables of a spec into the members that FirstFetch later writes into its form. Map
// lines are checked as they are met. Problems go to storedError rather than to a return value, so
// the caller has to look there.
void ServerHelper::ReadRemoteSpec(StrDict *vars)
{
    StrRef n, v;
    for (int i = 0; vars->GetVar(i, n, v); ++i) {
        if (!StartsWith(n, "DepotMap")) {
            if (StartsWith(n, "ArchiveLimits"))
                archiveLimits.SetVar(n, v);
            else if (n == "Description")
                description.Append(&v);
            else if (n == "Options")
                options.Append(&v);
            continue;
        }
        const char *line = v.Text();
        const char *rest = line;
        // Steps over an opening quote and the map line's + or - prefix to reach the path itself.
        while (*rest == '"' || *rest == '+' || *rest == '-')
            ++rest;
        StrBuf depot;
        if (!std::strncmp(rest, "//", 2)) {
            const char *end = std::strchr(rest + 2, '/');
            // The depot is the text between "//" and the next slash, or the rest of the line if
            // there is none: "//depot/main/... x" gives "depot".
            depot.Set(rest + 2,
                      static_cast<unsigned>(end ? end - rest - 2 : std::strlen(rest + 2)));
        }
        // A wildcard in the depot's place, as in "//...", names no single depot to clone from.
        if (!std::strncmp(depot.Text(), "...", 3)) {
            storedError.Set(MsgClient::CloneRemoteInvalid);
            return;
        }
        // The first map line fixes the depot, and each later one must name the same.
        if (!depotName.Length()) {
            depotName.Set(depot);
        } else if (depotName != depot) {
            // The message lists the spec's map lines together, so the variables are walked a
            // second time from the start.
            StrBuf all;
            StrRef n2, v2;
            for (int j = 0; vars->GetVar(j, n2, v2); ++j)
                if (StartsWith(n2, "DepotMap"))
                    all << "\n" << v2;
            storedError.Set(MsgClient::CloneTooManyDepots) << all;
            return;
        }
        StrBuf left;
        // A quoted left side may contain blanks, so it runs to the closing quote; an unquoted one
        // ends at the first blank. An unclosed or empty quoted path is refused.
        if (*line == '"') {
            const char *close = std::strchr(line + 1, '"');
            if (!close || close == line + 1) {
                storedError.Set(MsgClient::CloneRemoteInvalid);
                return;
            }
            left.Set(line + 1, static_cast<unsigned>(close - line - 1));
        } else {
            const char *blank = std::strchr(line, ' ');
            left.Set(line, static_cast<unsigned>(blank ? blank - line : std::strlen(line)));
        }
        const char *check = left.Text();
        if (*check == '-')
            ++check;
        // Unlike the errors above, this one does not end the walk: the line is still stored and
        // the remaining ones are read.
        if (!WideEnough(check))
            storedError.Set(MsgClient::CloneTooWide) << left;
        depotMap.SetVar(n, v);
    }
}

// Builds a one-line map for a depot path instead of reading a spec from the server. The path's
// shape is checked before the login test, and the members are filled in only after both have
// passed.
int ServerHelper::MakeRemote(const StrPtr *p, const StrPtr *filePath, ClientUser *ui, Error *e)
{
    Client cl;
    if (!PrepareRemote(cl, p, ui, e))
        return 0;
    const char *f = filePath->Text();
    int n = filePath->Length();
    // strstr finds the first "/...", so suffix is true only if that one also ends the path. In
    // "//depot/.../x/..." the first match lies earlier, and the path counts as having no suffix.
    const char *dots = std::strstr(f, "/...");
    bool suffix = dots && dots + 4 == f + n;
    bool shallow = !WideEnough(f);
    if (std::strncmp(f, "//", 2)) {
        storedError.Set(suffix ? MsgClient::ClonePathTooWide : MsgClient::ClonePathNoMap) << f;
        return Fail(cl, e);
    }
    StrBuf tail;
    // A single file directly under a depot, such as "//depot/file", is allowed although it is
    // shallow. Its tail "/file" is later appended to the stream name. A path ending in a slash is
    // refused.
    if (shallow && !suffix) {
        const char *slash = std::strchr(f + 2, '/');
        if (!slash || f[n - 1] == '/') {
            storedError.Set(MsgClient::ClonePathNoMap) << f;
            return Fail(cl, e);
        }
        tail.Set(std::strrchr(f, '/'));
    } else if (shallow) {
        storedError.Set(MsgClient::ClonePathTooWide) << f;
        return Fail(cl, e);
    }
    // The whole path is scanned unless it ends in "/...", whose own dots are allowed.
    int scan = suffix ? n - 4 : n;
    for (int i = 0; i < scan; ++i) {
        if (i + 2 < n && !std::strncmp(f + i, "...", 3)) {
            storedError.Set(MsgClient::ClonePathHasWild) << f;
            return Fail(cl, e);
        }
        if (std::strchr("#%*@", f[i])) {
            storedError.Set(MsgClient::ClonePathHasIllegal) << f;
            return Fail(cl, e);
        }
    }
    bool blank = false;
    // For a path ending in "/...", index n - 5 is the last character before that ending. A blank
    // found there makes the right side need quotes.
    for (int i = 1; i <= n - 5; ++i)
        blank = blank || f[i] == ' ';

    const char *login[] = {"-s"};
    RunCommand(cl, "login", "login-s", 1, login, ui);
    if (loginPrompts) {
        LoginFailure();
        return Fail(cl, e);
    }
    cl.Final(e);

    // A bare name is put under the "stream" depot: "main" becomes "//stream/main". With a
    // "//depot/main/..." path the map line is then "//stream/main/... //depot/main/...".
    StrBuf stream;
    if (streamSet == 1 && !std::strchr(defaultStream.Text(), '/'))
        stream << "//stream/" << defaultStream;
    else
        stream.Set(defaultStream);
    StrBuf line;
    if (!suffix && shallow)
        line << stream << tail << " " << f;
    else if (!suffix)
        line << f << " " << f;
    else if (blank)
        line << stream << "/... \"" << f << "\"";
    else
        line << stream << "/... " << f;
    depotMap.SetVar("depotMap", line);
    description.Set("auto-generated from clone command");
    remoteName.Set("origin");
    flags |= 4;
    return 1;
}

// Needs a remote name from LoadRemote or MakeRemote. It saves the remote spec on the personal
// server, fetches through it, then rewrites the spec with the last commit. It returns 1 only if a
// commit number is known at the end.
int ServerHelper::FirstFetch(int depth, int noArchive, const StrPtr *verbose, ClientUser *ui,
                             Error *e)
{
    if (!remoteName.Length()) {
        storedError.Set(MsgClient::NoRemoteToSet);
        *e = storedError;
        return 0;
    }
    Client cl;
    InitClient(&cl, 1, e);
    if (e->Test()) {
        storedError = *e;
        return 0;
    }
    form.Clear();
    form << "\nRemoteID: origin"
         << "\nAddress: ";
    // Values go through AppendIndented because an unindented continuation line would be read as a
    // new field of the form.
    AppendIndented(form, port);
    form << "\nOwner: ";
    AppendIndented(form, user);
    form << "\nOptions: ";
    AppendIndented(form, options);
    form << "\nDescription: ";
    AppendIndented(form, description);
    form << "\nDepotMap:\n";
    StrRef n, v;
    for (int i = 0; depotMap.GetVar(i, n, v); ++i) {
        form << "\t";
        AppendIndented(form, v);
        form << "\n";
    }
    // The heading is written only when there are limits to list under it.
    if (archiveLimits.VGetCount()) {
        form << "\nArchiveLimits:\n";
        for (int i = 0; archiveLimits.GetVar(i, n, v); ++i) {
            form << "\t";
            AppendIndented(form, v);
            form << "\n";
        }
    }
    const char *in[] = {"-i"};
    RunCommand(cl, "remote", "remote-in", 1, in, ui);
    if (storedError.GetSeverity() >= E_WARN) {
        if (ui)
            ui->Message(&storedError);
        *e = storedError;
        cl.Final(e);
        return 0;
    }
    // storedError carries the progress message to the user and is then cleared, so this text does
    // not linger as if it were a result.
    storedError.Set(MsgClient::CloneStart) << port;
    if (ui)
        ui->Message(&storedError);
    storedError.Clear();

    // args holds a pointer to this text, so the buffer has to stay alive and unchanged until the
    // fetch has run.
    StrBuf depthText;
    depthText << depth;
    std::vector<const char *> args;
    if (verbose)
        args.push_back("-v");
    // A depth of 0 means no limit is passed; 5 adds "-m" and "5".
    if (depth) {
        args.push_back("-m");
        args.push_back(depthText.Text());
    }
    if (noArchive)
        args.push_back("-A");
    RunCommand(cl, "fetch", "fetch", static_cast<int>(args.size()), args.data(), ui);
    const char *counter[] = {"maxCommitChange"};
    RunCommand(cl, "counter", "counter", 1, counter, ui);
    // A zero here means no commit number is known, so there is nothing to record and the saved
    // spec stays as it is.
    if (!lastCommit) {
        cl.Final(e);
        return 0;
    }
    const char *out[] = {"-o", "origin"};
    RunCommand(cl, "remote", "remote-out2", 2, out, ui);

    form.Clear();
    bool mapStarted = false, limitsStarted = false;
    for (int i = 0; depotMap.GetVar(i, n, v); ++i) {
        // These two variables describe the reply itself and are not fields of the spec.
        if (n == "specFormatted" || n == "func")
            continue;
        if (n == "Description") {
            if (v.Length()) {
                form << "Description: ";
                AppendIndented(form, v);
            }
        } else if (StartsWith(n, "DepotMap")) {
            // The heading goes out once, before the first map line; ArchiveLimits below works the
            // same way.
            if (!mapStarted)
                form << "DepotMap:\n";
            mapStarted = true;
            form << "\t";
            AppendIndented(form, v);
            form << "\n";
        } else if (StartsWith(n, "ArchiveLimits")) {
            if (!limitsStarted)
                form << "ArchiveLimits:\n";
            limitsStarted = true;
            form << "\t";
            AppendIndented(form, v);
            form << "\n";
        } else {
            form << n << ":\n\t";
            // The old LastPush value is dropped and the commit number just read takes its place.
            if (n == "LastPush")
                form << lastCommit;
            else
                AppendIndented(form, v);
            form << "\n";
        }
    }
    RunCommand(cl, "remote", "remote-in", 1, in, ui);
    cl.Final(e);
    return 1;
}
