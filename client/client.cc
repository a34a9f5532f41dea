// The Client's connection and command runner: Init with the discover exchange, Run with retries,
// RunTag and WaitTag over a ring of four ClientUser slots, and the environment sent per command.
#include "client/client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client/clientscript.h"
#include "client/clientsvc.h"
#include "client/clienttrust.h"
#include "client/clientuser.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "msgs/msgrpc.h"
#include "msgs/msgscript.h"
#include "msgs/msgserver.h"
#include "net/keepalive.h"
#include "support/error.h"
#include "support/zvtunable.h"
#include "sys/enviro.h"
#include "sys/signaler.h"

namespace {

// Init opens the connection and, if the charset or extensions are still unsettled, asks the server
// with a quiet command before the caller's first one. Run sends through RunTag and drains through
// WaitTag; after a connection failure or a rate limit it disconnects, calls Init again and resends
// the saved arguments. RunTag stores the command's user at writePos, and WaitTag dispatches
// replies and finishes commands at readPos, oldest first. RunTag needs a prior Init, and after
// Final the command calls report a usage error until Init runs again.
const int MsgRpcSubsystem = 3;

void DevErr(ClientUser *ui, const char *text)
{
    Error e;
    e.Set(MsgClient::DevErr) << text;
    if (ui)
        ui->HandleError(&e);
}

// Sleeps the seconds, asking the break between steps of its polling interval; false when it
// answered stop.
bool WaitUnlessBroken(int seconds, KeepAlive *breakCallback)
{
    if (seconds <= 0)
        return true;
    // The steady clock keeps the deadline unaffected by changes to the system time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (breakCallback && !breakCallback->IsAlive())
            return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        // With 2 s left and a PollMs of 500 the thread sleeps 500 ms and asks again; the minimum
        // of 1 ms keeps a zero interval from spinning. Without a callback it sleeps the whole
        // remainder.
        auto step = until - now;
        if (breakCallback)
            step = std::min<std::chrono::steady_clock::duration>(
                step, std::chrono::milliseconds(std::max(breakCallback->PollMs(), 1)));
        std::this_thread::sleep_for(step);
    }
}

bool TrustError(Error *e)
{
    return e->CheckIds(MsgRpc::HostKeyMismatch) || e->CheckIds(MsgRpc::HostKeyUnknown) ||
           e->CheckIds(MsgRpc::SslCertBad) || e->CheckIds(MsgRpc::SslCertBadChain);
}

} // namespace

// A receive error is enough on its own, but a send error counts only when GetForwardUnacked
// returns zero.
int Client::ConnectionFailed()
{
    return GetRecvError()->Test() || (GetSendError()->Test() && !GetForwardUnacked());
}

Error *Client::ConnectionError()
{
    return GetSendError()->Test() ? GetSendError() : GetRecvError();
}

void Client::Init(Error *e)
{
    // These resets make a second Init start afresh: the host key is checked again and the "host"
    // and "port" values are set again. Zeroing errors is why Run adds its earlier count back after
    // reconnecting.
    finalized = false;
    errors = 0;
    firstCommand = 0;
    hostKeyVerified = 0;

    SetupUnicode(e);

    if (GetEVar("ipaddr") && GetEVar("svrname"))
        SetProtocolDynamic("ipaddr", StrRef(GetEVar("ipaddr")->Text()));
    if (zvtunable.Value(ZVT_NET_DELTA_TRANSFER_MINSIZE))
        SetProtocolDynamic("chunking", StrRef(""));

    if (!e->Test()) {
        clientService.SetEndpoint(GetPort().Text(), e);
        if (!e->Test())
            Connect(e);
    }
    if (e->Test()) {
        e->Set(MsgClient::Connect);
        return;
    }
    // Connecting empties the outgoing message, so a version set before Init would never be sent.
    if (programVersion.Length())
        SetVar("version", programVersion);
    // Must be set before the discover run below, because RunTag refuses commands while it is
    // false.
    initialized = true;
    DoHandshake(e);
    if (e->Test())
        return;

    if (!charsetUndetermined && !(extensionsEnabled && script->CanLoad()))
        return;

    // RunTag sets "prog" for every command, discover included.
    ClientUserNULL quietUser(e);
    // With extensions off no hook runs around discover, and with pipelining off RunTag waits for
    // the reply. The old values are put back afterwards, which also undoes the 1 that WaitTag
    // stores in pipeliningAllowed.
    bool savedExtensions = extensionsEnabled;
    int savedPipelining = pipeliningAllowed;
    extensionsEnabled = false;
    pipeliningAllowed = 0;
    Run("discover", &quietUser);
    extensionsEnabled = savedExtensions;
    pipeliningAllowed = savedPipelining;

    // A server that does not know discover is not a failure. Clearing the error lets the chain
    // below reach its last branch, so the charset is still settled.
    if (e->CheckIds(MsgServer::BadCommand)) {
        e->Clear();
        errors = 0;
    }
    if (TrustError(e)) {
        // Left to the trust check of the first real command, which names the remedy.
        e->Clear();
        errors = 0;
    } else if (!e->Test()) {
        if (extensionsEnabled && serverExtensionsEnabled)
            script->LoadScripts(true, e);
        if (charsetUndetermined)
            LearnUnicode(e);
    }
    // A remaining error closes the connection through Final, so later commands are refused until
    // another Init.
    if (e->Test())
        Final(e);
}

int Client::Final(Error *e)
{
    finalized = true;
    initialized = false;
    if (IsConnected())
        ReleaseFinal();
    Disconnect();
    // An error the caller already holds is kept. Otherwise a send error of at least warning level
    // is copied, or failing that any non-empty receive error.
    if (e->GetSeverity() == E_EMPTY) {
        if (GetSendError()->GetSeverity() >= E_WARN)
            *e = *GetSendError();
        else if (GetRecvError()->GetSeverity() != E_EMPTY)
            *e = *GetRecvError();
    }
    return e->GetSeverity() >= E_WARN || errors;
}

void Client::DisconnectAfterFatal()
{
    Disconnect();
    // ConnectionFailed tests this error, so setting it is what makes the closed connection read as
    // failed.
    if (!GetRecvError()->Test())
        GetRecvError()->Set(MsgClient::Fatal);
    // WaitTag skips its own report for this slot; other commands still in the ring are told of the
    // failure.
    fatalSlot = readPos;
}

int Client::Dropped()
{
    return ConnectionFailed();
}

void Client::Run(const char *cmd, ClientUser *ui)
{
    if (finalized) {
        DevErr(ui, "Run() after Final()");
        ++errors;
        return;
    }
    // A Run started from inside another one sends its command but leaves the retry state and the
    // retry loop to the outer call.
    bool nested = insideRun;
    insideRun = true;
    // Restored however Run ends: memory running out midway unwinds through here.
    struct RunScope
    {
        Client *client;
        bool nested;
        ~RunScope()
        {
            client->insideRun = nested;
            if (!nested)
                client->rateLimitPending = false;
        }
    } scope{this, nested};
    int errorsBefore = errors;
    if (!nested) {
        retriesDone = 0;
        rateLimitPending = false;
        rateLimitWait = 0;
        // Saved before sending, since a retry needs the arguments again after the message has been
        // emptied.
        if (maxRetries)
            SaveSendBuffer();
    }
    bool sync = cmd && !std::strcmp(cmd, "sync");
    auto send = [&] {
        if (sync)
            signaler.Mask();
        RunTag(cmd, ui);
        if (sync)
            signaler.Unmask();
        // A null user drains the whole ring, so commands sent earlier with RunTag finish here too.
        WaitTag(nullptr);
    };
    send();
    if (nested)
        return;

    // maxRetries counts the extra attempts: a value of 2 allows three sends in all.
    while (maxRetries > 0 && retriesDone < maxRetries) {
        int wait = 0;
        if (rateLimitPending) {
            wait = rateLimitWait;
        } else {
            if (!ConnectionFailed())
                break;
            Error *ce = ConnectionError();
            bool rpcFailure = false;
            // Searches the stacked errors from the last to the first; a failure with no message
            // from the Rpc subsystem is not retried.
            for (int i = ce->GetErrorCount() - 1; i >= 0 && !rpcFailure; --i)
                rpcFailure = ce->GetId(i)->Subsystem() == MsgRpcSubsystem;
            if (!rpcFailure)
                break;
        }
        ++retriesDone;
        rateLimitPending = false;
        ReleaseFinal();
        Disconnect();
        // The wait stays 0 after a connection failure, so that retry starts at once; a rate limit
        // uses its requested seconds.
        if (!WaitUnlessBroken(std::clamp(wait, 0, 300), GetBreak()))
            break;
        Error ie;
        Init(&ie);
        // Init zeroed the count, so the errors from before this Run are restored while those of
        // the abandoned attempt are dropped.
        errors += errorsBefore;
        if (ie.GetSeverity() >= E_WARN) {
            ++errors;
            if (ui)
                ui->Message(&ie);
            break;
        }
        // Must follow Init, whose connection and discover command use the same outgoing message.
        RestoreSendBuffer();
        send();
    }
}

void Client::RunTag(const char *cmd, ClientUser *ui)
{
    if (finalized || !initialized) {
        DevErr(ui, finalized ? "RunTag() after Final()" : "RunTag() before Init()");
        ++errors;
        return;
    }
    clientPathUnset = false; // a setting made between commands counts for the next one
    if (pathCache)
        pathCache->Clear();
    if (!firstCommand) {
        firstCommand = 1;
        if (!GetInitRoot().Length())
            SetProtocolDynamic("host", StrRef(GetHost().Text()));
        SetProtocolDynamic("port", StrRef(GetPort().Text()));
    }

    bool trust = cmd && !std::strcmp(cmd, "trust");
    // The local command reports to the user at the read position: let the ring drain first so
    // that position is this command's. Any other command waits for the oldest when three are
    // outstanding, so a slot is never reused while its command is pending.
    if (trust && Outstanding())
        WaitTag(nullptr);
    else if (Outstanding() == 3)
        WaitTag(ring[readPos]);

    // The slot is filled now but counts as outstanding only once writePos moves after Invoke. Each
    // early return below therefore leaves it free for the next command to overwrite.
    ring[writePos] = ui;
    if (ui) {
        ui->SetVarList(this);
        ui->SetEnviro(enviro);
        if (outputCharset)
            ui->SetOutputCharset(outputCharset);
    }

    Error e;
    // Handled before the host key check, which would otherwise block the very command it tells the
    // user to run.
    if (trust) {
        Loopback(&e);
        if (!e.Test())
            clientTrust(this, &e);
        if (e.Test() && ui)
            ui->Message(&e);
        return;
    }

    // Checked once per Init. A failure leaves the flag at 0, so the next command checks again, and
    // VClear keeps this command's arguments from going out with that one.
    if (!hostKeyVerified) {
        CheckKnownHost(&e, StrRef(GetTrustFile().Text()));
        if (e.Test()) {
            if (ui) {
                e << "zv trust";
                ui->Message(&e);
            }
            ++errors;
            VClear();
            return;
        }
        hostKeyVerified = 1;
    }

    SetVar("prog", GetProg());
    StrBuf func;
    // "sync" becomes "user-sync", and a null command becomes "user-help".
    func << "user-" << (cmd ? cmd : "help");
    // The user is passed explicitly because, with commands still outstanding, the read position
    // belongs to an older one.
    GetEnv(ui);

    if (extensionsEnabled) {
        // A failing hook counts as an error and a fatal; a replacing hook counts as neither. Both
        // drop the arguments and send nothing.
        int action = static_cast<int>(script->Run("preCommand", cmd, ui, false, &e));
        if (e.Test() || action == CSA_FAIL) {
            ++errors;
            ++fatals;
            if (ui && e.GetSeverity() != E_EMPTY)
                ui->Message(&e);
            VClear();
            return;
        }
        if (action == CSA_REPLACE) {
            VClear();
            return;
        }
    }

    Invoke(func.Text());
    // Wraps from 3 to 0. With readPos at 3 and writePos at 0, Outstanding gives (0 - 3 + 4) % 4 =
    // 1. Four pending commands would read as zero, hence the limit of three.
    writePos = (writePos + 1) % 4;
    if (!pipeliningAllowed)
        WaitTag(nullptr);

    if (extensionsEnabled) {
        int action = static_cast<int>(script->Run("postCommand", cmd, ui, true, &e));
        if (e.Test() || action == CSA_FAIL) {
            ++errors;
            ++fatals;
            if (ui && e.GetSeverity() != E_EMPTY)
                ui->Message(&e);
        }
    }
}

// Each pass finishes the command at the read position. With users A, B and C queued, waiting for B
// finishes A and B and leaves C pending; null finishes all three.
void Client::WaitTag(ClientUser *ui)
{
    if (finalized) {
        DevErr(ui, "WaitTag() after Final()");
        ++errors;
        return;
    }
    while (Outstanding() > 0) {
        Dispatch();
        // From the first dispatch on, RunTag may return without waiting for its reply.
        pipeliningAllowed = 1;
        ClientUser *done = ring[readPos];
        if (ConnectionFailed() && done && readPos != fatalSlot) {
            Error *ce = ConnectionError();
            if (!ce->CheckId(MsgRpc::Break))
                done->Message(ce);
        }
        // Cleared so that a later command in the same slot gets its own failure report.
        if (readPos == fatalSlot)
            fatalSlot = -1;
        // Called before readPos moves, so GetUi still returns this user during the callback.
        if (done)
            done->Finished();
        readPos = (readPos + 1) % 4;
        if (ui && done == ui)
            break;
    }
}

void Client::GetEnv(ClientUser *forUser)
{
    outputView->SetVar("client", GetClient());
    SetThroughView(fnameView, "cwd", GetCwd());
    if (GetInitRoot().Length())
        SetThroughView(fnameView, "initroot", GetInitRoot());
    else
        SetVar("host", GetHost());
    if (GetLanguage().Length())
        outputView->SetVar("language", GetLanguage());
    SetVar("os", GetOs());
    SetVar("locale", GetLocale());
    outputView->SetVar("user", GetUser());
    // With translation on, the known charset is sent along with the "unicode" flag; otherwise a
    // guess is sent only when it is non-zero.
    if (translationOn) {
        SetVar("unicode", "");
        SetVar("charset", contentCharset);
    } else if (int guess = GuessCharset()) {
        SetVar("charset", guess);
    }
    SetVar("utf8bom", zvtunable.Value(ZVT_FILESYS_UTF8BOM));
    SetVar("clientCase", StrPtr::caseUse);
    if (forUser)
        if (int progress = forUser->ProgressIndicator())
            SetVar("progress", progress);
}

void Client::EnableExtensions(Error *e)
{
    if (script->BuildCheck())
        extensionsEnabled = true;
    else
        e->Set(MsgScript::ExtScriptNotInBuild);
}

void Client::SetExtension(ClientScript *loader, Error *e, bool callerOwns)
{
    // The loader asked is the one that is to run the hooks.
    if (!loader->BuildCheck()) {
        e->Set(MsgScript::ExtScriptNotInBuild);
        return;
    }
    extensionsEnabled = true;
    // The old loader is deleted only if the Client owned it, so this must come before ownScript
    // takes its new value.
    if (ownScript)
        delete script;
    script = loader;
    ownScript = !callerOwns;
}

void Client::SetProtocol(const char *var, const char *value)
{
    clientService.SetProtocol(var, StrRef(value));
    // The first "api" value fixes apiLevel: after "80", a later "90" still reaches the service but
    // leaves the level at 80.
    if (!apiSet && !std::strcmp(var, "api")) {
        apiLevel = std::atoi(value);
        apiSet = true;
    }
}

void Client::SetProtocolV(const char *text)
{
    clientService.SetProtocolV(text);
    const char *eq = std::strchr(text, '=');
    // The offset test demands a name of exactly three letters: "api=99" gives 99, while "apix=99"
    // is passed on without touching the level.
    if (!apiSet && eq && eq - text == 3 && !std::strncmp(text, "api", 3)) {
        apiLevel = std::atoi(eq + 1);
        apiSet = true;
    }
}

const StrPtr *Client::GetProtocol(const char *var)
{
    int value;
    if (!std::strcmp(var, "server2") || !std::strcmp(var, "server"))
        value = GetServerProtocol();
    else if (!std::strcmp(var, "nocase")) {
        // Zero gives null here, whereas the other known names answer "0".
        if (!serverNocase)
            return nullptr;
        value = serverNocase;
    } else if (!std::strcmp(var, "security"))
        value = serverSecurity;
    else if (!std::strcmp(var, "unicode"))
        value = serverUnicode;
    else if (!std::strcmp(var, "extensionsEnabled"))
        value = serverExtensionsEnabled;
    else
        return nullptr;
    // The answer lives in one member buffer, so the next successful call overwrites the text
    // behind an earlier pointer.
    protocolAnswer.Clear();
    protocolAnswer << value;
    return &protocolAnswer;
}
