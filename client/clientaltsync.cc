// ClientAltSyncHandler: finding and registering the client's handler, starting and ending the
// agent, building its requests and evaluating its replies to single operations.
#include "client/clientaltsync.h"

#include <cerrno>
#include <cstring>
#include <sys/wait.h>

#include "client/client.h"
#include "client/clientaltsyncjson.h"
#include "client/clientuser.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "support/strops.h"
#include "sys/pipeio.h"
#include "sys/replyline.h"

namespace {

// How long End waits for an agent that was told to quit before it is stopped.
constexpr int QuitWaitMs = 5000;
// How much of a reply line too long to take is shown.
constexpr int ShownReplyBytes = 1024;

// Matched by whole name, and only when the message gives no altSyncVars list. A message that lists
// "handle" there still gets it sent.
const char *const notSent[] = {"func",    "func2",   "state",   "handle",
                               "decline", "confirm", "message", "message2"};

// A client without a user interface gets one shared silent object, so callers can report without a
// null test.
ClientUser *Ui(Client *client)
{
    static ClientUserNULL nobody(nullptr);
    ClientUser *ui = client->GetUi();
    return ui ? ui : &nobody;
}

// The length is tested before the compare, so the compare never starts ahead of the text: "Rec"
// against "Rec2" fails on 3 >= 4.
bool EndsWith(const StrPtr &s, const char *suffix)
{
    int n = static_cast<int>(std::strlen(suffix));
    return s.Length() >= n && !std::memcmp(s.Text() + s.Length() - n, suffix, n);
}

// Start, IsAlive, WriteLine and ReadReply each ask this anew, so the trigger must stay of one kind
// while an agent runs. End goes by the pipe objects it holds instead.
bool IsPipe(const StrPtr &trigger)
{
    return !std::strncmp(trigger.Text(), "pipe:", 5);
}

// The command line is split into words first and each word expanded alone, so a setting's value
// never adds, splits or quotes arguments; no shell sees it.
void CommandLine(const StrPtr &text, StrDict &vars, RunArgv &argv)
{
    RunArgs words(text);
    char *vec[1024];
    int n = words.Argc(vec, 1024);
    for (int i = 0; i < n; ++i) {
        StrBuf word;
        StrOps::Expand(word, StrRef(vec[i]), vars);
        argv.AddArg(word);
    }
}

// An exit code from a raw wait status, as RunCommand reports one.
int ExitCode(int raw)
{
    // A negative value is no wait status, and the macros below must not take it apart.
    if (raw < 0)
        return -1;
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    // Follows the shell's convention: an agent killed by signal 9 gives 137.
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// A "result" integer: 0 stays success, any other value stays a failure.
int IntResult(const nlohmann::json &r)
{
    // Unsigned values are read as such, because one above the signed range would turn negative as
    // a long long.
    if (r.is_number_unsigned()) {
        auto u = r.get<unsigned long long>();
        // A plain cast could turn a failure into success: 4294967296 cut to 32 bits is 0. Here it
        // becomes 1, while 7 stays 7.
        return u == 0 ? 0 : u <= 0x7fffffffULL ? static_cast<int>(u) : 1;
    }
    auto v = r.get<long long>();
    return v == 0 ? 0 : v >= -0x7fffffffLL && v <= 0x7fffffffLL ? static_cast<int>(v) : 1;
}

// A protocol level or size given as a number or as a string holding one.
long long NumberOf(const nlohmann::json &v)
{
    // True for unsigned numbers as well, so the branch below sees only fractions, and 2.9 is cut
    // to 2.
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float())
        return static_cast<long long>(v.get<double>());
    if (v.is_string())
        return StrPtr::Atoi64(v.get_ref<const std::string &>().c_str());
    // Null, booleans, arrays and objects count as 0. As a protocol level that leaves batching off,
    // and as a size limit it leaves the default in force.
    return 0;
}

// Uses an Error of its own and shows it at once, so the caller's error stays as it was.
void NoReply(Client *client)
{
    Error e;
    e.Set(MsgClient::AltSyncErr) << "the AltSync agent ended without a reply";
    Ui(client)->Message(&e);
}

} // namespace

// Starts nothing. The agent is started by the first request that finds none alive.
ClientAltSyncHandler::ClientAltSyncHandler(Client *c) : client(c) {}

// End returns at once when no agent was started. Its errors are dropped, since no caller is left
// to take them.
ClientAltSyncHandler::~ClientAltSyncHandler()
{
    Error ignored;
    End(&ignored);
}

ClientAltSyncHandler *ClientAltSyncHandler::PeekAltSyncHandler(Client *client)
{
    StrRef name(HandleName);
    return client->GetHandlers()->Get<ClientAltSyncHandler>(&name, nullptr, false);
}

// A handler already registered is returned whatever the trigger says now. The "unset" test only
// stops a new one from being made.
ClientAltSyncHandler *ClientAltSyncHandler::GetAltSyncHandler(Client *client, Error *e)
{
    StrRef name(HandleName);
    if (auto *held = client->GetHandlers()->Get<ClientAltSyncHandler>(&name, e, false))
        return held;
    if (e->Test() || client->GetAltSyncTrigger() == "unset")
        return nullptr;
    auto *h = new ClientAltSyncHandler(client);
    client->GetHandlers()->Install(&name, h, e);
    // After a failed Install nothing else holds the new handler, so it is deleted here.
    if (e->Test()) {
        delete h;
        return nullptr;
    }
    return h;
}

// The suffix tests respect case: "pathRec" and "pathRec2" are held back, "path" is sent.
bool ClientAltSyncHandler::AltSyncVarWanted(const StrPtr &name)
{
    for (const char *n : notSent)
        if (name == n)
            return false;
    return !EndsWith(name, "Rec") && !EndsWith(name, "Rec2");
}

// Empty pieces are skipped and do not count toward the 128, and blanks are kept: "path,,type"
// gives two names, "path, type" gives "path" and " type".
void ClientAltSyncHandler::SplitAltSyncVars(const StrPtr &list, std::vector<StrBuf> &names)
{
    names.clear();
    const char *p = list.Text();
    const char *end = p + list.Length();
    while (p < end && names.size() < 128) {
        const char *comma = static_cast<const char *>(std::memchr(p, ',', end - p));
        const char *stop = comma ? comma : end;
        if (stop > p)
            names.emplace_back(StrRef(p, static_cast<int>(stop - p)));
        // Without a further comma this steps past end, which finishes the loop.
        p = stop + 1;
    }
}

void ClientAltSyncHandler::Request(StrDict &vars, const StrPtr *altSyncVars, StrDict &out)
{
    // A list given by the message replaces the AltSyncVarWanted filter altogether. Listed names
    // that the message does not hold are left out without an error.
    if (altSyncVars) {
        std::vector<StrBuf> names;
        SplitAltSyncVars(*altSyncVars, names);
        for (const StrBuf &n : names)
            if (StrPtr *v = vars.GetVar(n))
                out.SetVar(n, *v);
    } else {
        StrRef var, val;
        for (int i = 0; vars.GetVar(i, var, val); ++i)
            if (AltSyncVarWanted(var))
                out.SetVar(var, val);
    }
    // Set after the message's variables, so that the connection's own values stand when a message
    // uses one of these four names.
    out.SetVar("port", client->GetPort());
    out.SetVar("client", client->GetClient());
    out.SetVar("user", client->GetUser());
    out.SetVar("server", client->GetProtocolLevel());
}

// The client itself is the dictionary of the message being dispatched. Without an altSyncVars
// variable the null pointer selects the filtered set.
void ClientAltSyncHandler::FillDict(StrDict &dict)
{
    Request(*client, client->GetVar("altSyncVars"), dict);
}

bool ClientAltSyncHandler::IsAlive()
{
    if (!started)
        return false;
    if (IsPipe(client->GetAltSyncTrigger())) {
        Error e;
        // Both directions must exist and answer Peek. An error from Peek only means "not alive"
        // and is not passed on.
        return pipe && replyPipe && pipe->Peek(&e) >= 0 && replyPipe->Peek(&e) >= 0;
    }
    return !runner.PollChild(1);
}

void ClientAltSyncHandler::Start(Error *e)
{
    // An earlier agent is ended first even if it has already died: End clears its leftover reply
    // bytes, its pending batch and its protocol level, none of which apply to the new one.
    if (started) {
        End(e);
        if (e->Test())
            return;
    }
    // Only the connection's own settings reach the command line, never what the server sent.
    StrBufDict vars;
    vars.SetVar("port", client->GetPort());
    vars.SetVar("client", client->GetClient());
    vars.SetVar("user", client->GetUser());
    vars.SetVar("server", client->GetProtocolLevel());
    vars.SetVar("ZVPORT", client->GetPort());
    vars.SetVar("ZVCLIENT", client->GetClient());

    const StrPtr &trigger = client->GetAltSyncTrigger();
    bool isPipe = IsPipe(trigger);
    if (isPipe) {
        // The reply end first: it never waits, and once it is open the agent's open of it
        // cannot block. The request end fails at once when no agent listens.
        StrBuf base(StrRef(trigger.Text() + 5, trigger.Length() - 5));
        // The 5 skipped above is the length of "pipe:". A trigger "pipe:/tmp/agent" gives
        // /tmp/agent.in for requests and /tmp/agent.out for replies.
        StrBuf in(base), out(base);
        in.Append(PipeRequestSuffix);
        out.Append(PipeReplySuffix);
        replyPipe = std::make_unique<PipeIo>(out);
        replyPipe->OpenRead(e);
        if (!e->Test()) {
            pipe = std::make_unique<PipeIo>(in);
            pipe->OpenWrite(e);
        }
    } else {
        RunArgv argv;
        CommandLine(trigger, vars, argv);
        runner.RunChild(argv, RCF_PIPES, runner.Fds(), e);
    }
    // e already holds the cause, and the start failure is added to it. Whatever was half opened is
    // taken down, so that IsAlive finds no pipe pair to use.
    if (e->Test()) {
        e->Set(MsgClient::AltSyncFailStart);
        if (isPipe) {
            Error ignored;
            if (pipe)
                pipe->Close(&ignored);
            if (replyPipe)
                replyPipe->Close(&ignored);
            pipe.reset();
            replyPipe.reset();
        } else {
            runner.StopChild();
        }
    }
    // Set after a failed start too, so the next Start or End goes through the whole cleanup.
    started = 1;
}

// A second call does nothing and returns 0. Ending discards batched files that were not yet sent,
// so a caller that needs them must flush first.
int ClientAltSyncHandler::End(Error *e)
{
    if (!started)
        return 0;
    static const StrRef quit("{\"altSync\":\"quit\"}\n");
    int result = 0;
    if (pipe || replyPipe) {
        Error pe;
        // Quit is written only while both ends still answer. Its own failure goes to pe and does
        // not affect the result.
        if (pipe && replyPipe && pipe->Peek(&pe) >= 0 && replyPipe->Peek(&pe) >= 0)
            pipe->Write(quit, &pe);
        if (pipe)
            pipe->Close(e);
        if (replyPipe)
            replyPipe->Close(e);
        pipe.reset();
        replyPipe.reset();
        // An error that was already in e on entry counts as a failure here, so callers clear e
        // first.
        result = e->Test() ? 1 : 0;
    } else if (runner.GetPid()) {
        // A child that has already ended is not written to, only its status is collected.
        if (!runner.PollChild(0)) {
            Error we;
            runner.Write(quit, &we);
            // Its input ends too, so an agent that reads to the end stops whatever it
            // understood; one that does not is stopped after a while.
            runner.CloseInput();
            int waited = 0;
            // Each round adds 10 to waited, so the limit of 5000 is reached after 500 polls. A
            // child that ends earlier leaves waited below the limit and is not stopped.
            while (!runner.PollChild(10) && (waited += 10) < QuitWaitMs) {
            }
            if (waited >= QuitWaitMs)
                runner.StopChild();
        }
        // The status is fetched before WaitChild, which forgets the child. WaitChild's own code
        // serves only when no reaped status was available.
        int raw = runner.PollChild(0) ? runner.ReapedStatus() : -1;
        int code = runner.WaitChild(); // forgets the child; -1 when already reaped
        result = raw >= 0 ? ExitCode(raw) : code;
    }
    runner.CloseInput();
    runner.CloseOutput();
    started = 0;
    // Bytes left over from this agent would otherwise be taken as the start of the next one's
    // first reply.
    carry.Clear();
    batch.clear();
    // Batching stays off, at level 1, until another successful "check" reply turns it on again.
    batching = 0;
    count = 0;
    capacity = 0;
    batchBytes = 0;
    protocolLevel = 1;
    return result;
}

void ClientAltSyncHandler::WriteLine(const StrBuf &line, Error *e)
{
    if (!IsPipe(client->GetAltSyncTrigger())) {
        runner.Write(line, e);
    } else if (pipe) {
        pipe->Write(line, e);
    } else {
        // There is no system call behind this failure, so errno is set by hand for Sys to report a
        // broken pipe rather than some stale cause.
        errno = EPIPE;
        e->Sys("write", client->GetAltSyncTrigger().Text());
    }
}

int ClientAltSyncHandler::ReadReply(StrBuf &line, Error *e)
{
    int got = 0;
    // A missing reply pipe gives -1 with e clear, which ends up as the 0 for "no reply" below.
    if (IsPipe(client->GetAltSyncTrigger()))
        got = replyPipe ? replyPipe->ReadLine(line, carry, e) : -1;
    else
        got = runner.ReadLine(line, carry, e);
    if (got == sysReplyLineTooLong) {
        // Only the line's start is shown; the rest of the agent's output cannot be followed.
        StrBuf start(StrRef(carry.Text(), ShownReplyBytes));
        start.Append("...");
        e->Set(MsgClient::AltSyncBadJSON) << start;
        carry.Clear();
        // Nothing more is read from it: an agent still writing is not waited for.
        runner.CloseOutput();
        return -1;
    }
    // The two readers differ: for a pipe only a negative result is the end, while for a child 0 is
    // the end as well. A read error also returns 0, with e set.
    if (IsPipe(client->GetAltSyncTrigger()) ? got < 0 : got <= 0)
        return 0;
    StrOps::StripNewline(line);
    return 1;
}

int ClientAltSyncHandler::AltSync(Error *e, StrDict *result, bool *pass)
{
    // Both outputs are reset before anything can fail, so an early return leaves no values from an
    // earlier call.
    if (result)
        result->Clear();
    if (pass)
        *pass = false;
    // kindVar may be used only after the test of e, since a message without altSync leaves through
    // that return.
    StrPtr *kindVar = client->GetVar("altSync", e);
    if (e->Test())
        return -1;
    StrBuf kind(*kindVar);

    if (!IsAlive())
        Start(e);
    // This return leaves e set for the caller. Failures further down are shown to the user and
    // cleared, and only the return code tells of them.
    if (e->Test())
        return -1;

    StrBufDict request;
    FillDict(request);
    StrBuf line;
    AltSyncDump(AltSyncObject(request), protocolLevel, line);
    WriteLine(line, e);
    StrBuf reply;
    // After a failed write the reply is not read, since the agent may never have got the request
    // and the read could wait for nothing.
    int got = e->Test() ? 0 : ReadReply(reply, e);
    // Here 0 means that no line came, and -1 that a line was too long. In the second case e
    // already explains it, so NoReply is left out.
    if (got <= 0) {
        // Cleared before End, which would otherwise count this error as a failure to close the
        // pipes.
        if (e->Test()) {
            Ui(client)->Message(e);
            e->Clear();
        }
        int status = End(e);
        if (e->Test()) {
            Ui(client)->Message(e);
            e->Clear();
        }
        if (!got)
            NoReply(client);
        // No reply is never a success, whatever the agent's exit status says.
        return status ? status : 1;
    }

    int rc = 0;
    nlohmann::json j = AltSyncParse(reply);
    const nlohmann::json *r = nullptr;
    // r stays null for a reply that is valid JSON but no object, such as [1], and that is reported
    // as a missing result.
    if (j.is_object()) {
        auto it = j.find("result");
        if (it != j.end())
            r = &*it;
    }
    if (j.is_discarded()) {
        rc = 1;
        e->Set(MsgClient::AltSyncBadJSON) << reply;
    } else if (!r || !(r->is_string() || r->is_boolean() || r->is_number_integer())) {
        // Fractions, null, arrays and objects are refused as results, so even 0.0 is not a
        // success.
        rc = 1;
        e->Set(MsgClient::AltSyncNoResult) << reply;
    } else if (r->is_string()) {
        const std::string &s = r->get_ref<const std::string &>();
        if (s == "success") {
            rc = 0;
        } else if (s == "error") {
            rc = 1;
        } else if (s == "pass") {
            // rc stays 0, so pass is the caller's only sign that the operation was not done.
            if (pass)
                *pass = true;
        } else {
            rc = 1;
            e->Set(MsgClient::AltSyncBadResult) << reply;
        }
    } else {
        rc = r->is_boolean() ? (r->get<bool>() ? 0 : 1) : IntResult(*r);
        // With a boolean or integer result the hand-back is read from the member named after the
        // operation: for altSync "check", {"result":true,"check":"pass"} sets pass.
        auto k = j.find(std::string(kind.Text(), static_cast<size_t>(kind.Length())));
        if (pass && k != j.end() && k->is_string() && k->get_ref<const std::string &>() == "pass")
            *pass = true;
    }

    bool errorText = false;
    // The agent's own text is used only when the reply was well formed and reported failure. It
    // then replaces the result members, which are not copied.
    if (!e->Test() && rc) {
        auto it = j.find("error");
        if (it != j.end() && it->is_string()) {
            e->Set(MsgClient::AltSyncErr) << it->get_ref<const std::string &>().c_str();
            errorText = true;
        }
    }
    if (!errorText && !e->Test() && result && j.is_object()) {
        // Integers become decimal text. Fractions, null and nested values are skipped, and
        // "result" itself is copied like the others.
        for (auto it = j.begin(); it != j.end(); ++it) {
            const nlohmann::json &v = it.value();
            StrRef name(it.key().data(), static_cast<int>(it.key().size()));
            if (v.is_string()) {
                const std::string &s = v.get_ref<const std::string &>();
                result->SetVar(name, StrRef(s.data(), static_cast<int>(s.size())));
            } else if (v.is_boolean()) {
                result->SetVar(name, StrRef(v.get<bool>() ? "true" : "false"));
            } else if (v.is_number_integer()) {
                result->SetVar(name, StrRef(v.dump().c_str()));
            }
        }
    }
    // Drops whatever the agent wrote after its reply line, so that it is not read as the answer to
    // the next request.
    carry.Clear();

    if (!rc && !e->Test() && kind == "check") {
        if (StrPtr *root = client->GetVar("clientRoot"))
            clientRoot.Set(*root);
        // Falls back to 1 first, so a check reply that names no level does not keep the former
        // one.
        protocolLevel = 1;
        auto level = j.find("altSyncProtocol");
        if (level != j.end())
            protocolLevel = static_cast<int>(NumberOf(*level));
        // The size limit is taken only when batching is turned on. Later checks leave it alone
        // until End has switched batching off.
        if (protocolLevel > 1 && !batching) {
            batching = 1;
            maxBatchBytes = DefaultMaxBatchBytes;
            auto most = j.find("altSyncMaxBatchBytes");
            if (most != j.end()) {
                long long n = NumberOf(*most);
                // A limit of 4095 or less is ignored and the default of 786432 stays. 4096 is
                // taken as it is, and anything above 0x7fffffff is cut to that.
                if (n > 4095)
                    maxBatchBytes = n > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(n);
            }
        }
    }

    if (e->Test()) {
        Ui(client)->Message(e);
        e->Clear();
    }
    return rc;
}
