// The Client's connection and command runner: Init with the discover exchange, Run with retries,
// RunTag and WaitTag over a ring of four ClientUser slots, and the environment sent per command.
#include "client/client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client/clientscript.h"
#include "client/clientuser.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "msgs/msgrpc.h"
#include "msgs/msgserver.h"
#include "support/error.h"
#include "sys/enviro.h"
#include "sys/signaler.h"

namespace {

const int MsgRpcSubsystem = 3;

int ConnectionFailed(Rpc *rpc)
{
    return rpc->GetRecvError()->GetSeverity() >= E_WARN ||
           rpc->GetSendError()->GetSeverity() >= E_WARN;
}

Error *ConnectionError(Rpc *rpc)
{
    return rpc->GetSendError()->GetSeverity() >= E_WARN ? rpc->GetSendError() : rpc->GetRecvError();
}

void DevErr(ClientUser *ui, const char *text)
{
    Error e;
    e.Set(MsgClient::DevErr) << text;
    if (ui)
        ui->HandleError(&e);
}

} // namespace

void Client::Init(Error *e)
{
    finalized = false;
    errors = 0;
    firstCommand = 0;
    hostKeyVerified = 0;

    if (charsetUndetermined && GetCharset().Length())
        charsetUndetermined = 0;

    if (e->GetSeverity() < E_WARN) {
        clientService.SetEndpoint(GetPort().Text(), e);
        if (e->GetSeverity() < E_WARN)
            Connect(e);
    }
    if (e->GetSeverity() >= E_WARN) {
        e->Set(MsgClient::Connect);
        return;
    }
    initialized = true;
    DoHandshake(e);
    if (e->GetSeverity() >= E_WARN)
        return;

    if (!charsetUndetermined && !(extensionsEnabled && script->CanLoad()))
        return;

    ClientUserNULL quietUser(e);
    SetVar("prog", GetProg());
    bool savedExtensions = extensionsEnabled;
    int savedPipelining = pipeliningAllowed;
    extensionsEnabled = false;
    pipeliningAllowed = 0;
    Run("discover", &quietUser);
    extensionsEnabled = savedExtensions;
    pipeliningAllowed = savedPipelining;

    if (e->CheckIds(MsgServer::BadCommand)) {
        e->Clear();
        errors = 0;
    }
    if (e->CheckIds(MsgRpc::HostKeyMismatch) || e->CheckIds(MsgRpc::HostKeyUnknown) ||
        e->CheckIds(MsgRpc::SslCertBad) || e->CheckIds(MsgRpc::SslCertBadChain)) {
        e->Clear();
        errors = 0;
    } else if (e->GetSeverity() < E_WARN) {
        if (extensionsEnabled && serverExtensionsEnabled)
            script->LoadScripts(true, e);
        if (charsetUndetermined)
            LearnUnicode(e);
    }
    if (e->GetSeverity() >= E_WARN)
        Final(e);
}

void Client::LearnUnicode(Error *e)
{
    const char *value = serverUnicode ? "auto" : "none";
    charset.Set(value);
    if (charsetVar.Length())
        enviro->Set(charsetVar.Text(), value, e);
    e->Clear();
    errors = 0;
    charsetUndetermined = 0;
}

int Client::Final(Error *e)
{
    finalized = true;
    initialized = false;
    if (IsConnected())
        ReleaseFinal();
    Disconnect();
    if (e->GetSeverity() == E_EMPTY) {
        if (GetSendError()->GetSeverity() >= E_WARN)
            *e = *GetSendError();
        else if (GetRecvError()->GetSeverity() != E_EMPTY)
            *e = *GetRecvError();
    }
    return e->GetSeverity() >= E_WARN || errors;
}

int Client::Dropped()
{
    return ConnectionFailed(this);
}

void Client::Run(const char *cmd, ClientUser *ui)
{
    if (finalized) {
        DevErr(ui, "Run() after Final()");
        ++errors;
        return;
    }
    bool nested = insideRun;
    insideRun = true;
    int errorsBefore = errors;
    if (!nested) {
        retriesDone = 0;
        rateLimitPending = false;
        rateLimitWait = 0;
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
        WaitTag(nullptr);
    };
    send();
    if (nested)
        return;

    while (maxRetries > 0 && retriesDone < maxRetries) {
        int wait = 0;
        if (rateLimitPending) {
            wait = rateLimitWait;
        } else {
            if (!ConnectionFailed(this))
                break;
            Error *ce = ConnectionError(this);
            bool rpcFailure = false;
            for (int i = ce->GetErrorCount() - 1; i >= 0 && !rpcFailure; --i)
                rpcFailure = ce->GetId(i)->Subsystem() == MsgRpcSubsystem;
            if (!rpcFailure)
                break;
        }
        ++retriesDone;
        rateLimitPending = false;
        ReleaseFinal();
        Disconnect();
        std::this_thread::sleep_for(std::chrono::seconds(std::clamp(wait, 0, 300)));
        Error ie;
        Init(&ie);
        errors += errorsBefore;
        if (ie.GetSeverity() >= E_WARN) {
            ++errors;
            if (ui)
                ui->Message(&ie);
            break;
        }
        RestoreSendBuffer();
        send();
    }
    rateLimitPending = false;
    insideRun = false;
}

void Client::RunTag(const char *cmd, ClientUser *ui)
{
    if (finalized || !initialized) {
        DevErr(ui, finalized ? "RunTag() after Final()" : "RunTag() before Init()");
        ++errors;
        return;
    }
    if (!firstCommand) {
        firstCommand = 1;
        if (!GetInitRoot().Length())
            SetProtocolDynamic("host", StrRef(GetHost().Text()));
        SetProtocolDynamic("port", StrRef(GetPort().Text()));
    }
    ring[writePos] = ui;
    if (ui) {
        ui->SetVarList(this);
        ui->SetEnviro(enviro);
    }
    if (!hostKeyVerified) {
        Error e;
        CheckKnownHost(&e, StrRef(GetTrustFile().Text()));
        if (e.GetSeverity() >= E_WARN) {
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
    func << "user-" << (cmd ? cmd : "help");
    GetEnv();
    Invoke(func.Text());
    writePos = (writePos + 1) % 4;
    ++outstanding;
    // A full ring has equal positions; the count tells it from an empty one.
    if (outstanding == 4)
        WaitTag(ring[readPos]);
    if (!pipeliningAllowed)
        WaitTag(nullptr);
}

void Client::WaitTag(ClientUser *ui)
{
    if (finalized) {
        DevErr(ui, "WaitTag() after Final()");
        ++errors;
        return;
    }
    while (outstanding > 0) {
        Dispatch();
        pipeliningAllowed = 1;
        ClientUser *done = ring[readPos];
        if (ConnectionFailed(this) && done) {
            Error *ce = ConnectionError(this);
            if (!ce->CheckId(MsgRpc::Break))
                done->Message(ce);
        }
        if (done)
            done->Finished();
        readPos = (readPos + 1) % 4;
        --outstanding;
        if (ui && done == ui)
            break;
    }
}

void Client::GetEnv()
{
    SetVar("client", GetClient());
    SetVar("cwd", GetCwd());
    if (GetInitRoot().Length())
        SetVar("initroot", GetInitRoot());
    else
        SetVar("host", GetHost());
    if (GetLanguage().Length())
        SetVar("language", GetLanguage());
    SetVar("os", GetOs());
    SetVar("locale", GetLocale());
    SetVar("user", GetUser());
    int progress = ring[readPos] ? ring[readPos]->ProgressIndicator() : 0;
    SetVar("clientCase", StrPtr::caseUse);
    if (progress)
        SetVar("progress", progress);
}

void Client::SetProtocol(const char *var, const char *value)
{
    clientService.SetProtocol(var, StrRef(value));
    if (!apiSet && !std::strcmp(var, "api")) {
        apiLevel = std::atoi(value);
        apiSet = true;
    }
}

void Client::SetProtocolV(const char *text)
{
    clientService.SetProtocolV(text);
    const char *eq = std::strchr(text, '=');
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
    protocolAnswer.Clear();
    protocolAnswer << value;
    return &protocolAnswer;
}
