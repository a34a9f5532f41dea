// Client: one connection to the server and the commands run on it. It is an Rpc over its own
// RpcService; its settings come from explicit values, its Enviro, then host facts.
#pragma once

#include <memory>

#include "map/ignore.h"
#include "map/maptable.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "support/handler.h"
#include "support/strbuf.h"
#include "support/strbuftree.h"

class CharSetCvt;
class CharSetCvtCache;
struct ClientPathCache;
class ClientScript;
class ClientUser;
class Enviro;
class Error;
class StrArray;
class StrBufDict;
class TransDict;

// Holds the service so that it exists before the Rpc base is built over it.
struct ClientServiceHolder
{
    RpcService clientService;
};

class Client : private ClientServiceHolder, public Rpc
{
public:
    explicit Client(Enviro *enviro = nullptr);
    ~Client() override;

    // Settings; each returns the explicit value, the setting, a host fact or a default.
    const StrPtr &GetCharset();
    const StrPtr &GetPort();
    const StrPtr &GetClient();
    const StrPtr &GetClientNoHost();
    const StrPtr &GetHost();
    const StrPtr &GetClientPath();
    const StrPtr &GetInitRoot();
    const StrPtr &GetTempPath();
    const StrPtr &GetCwd();
    const StrPtr &GetLanguage();
    const StrPtr &GetLocale();
    const StrPtr &GetOs();
    const StrPtr &GetProg();
    const StrPtr &GetVersion() { return programVersion; }
    // The library's identification string less its "@(#)" marker; the default program name.
    static const StrPtr &GetBuild();
    const StrPtr &GetUser();
    const StrPtr &GetTicketFile();
    const StrPtr &GetTrustFile();
    const StrPtr &GetLoginSSO();
    const StrPtr &GetSyncTrigger();
    const StrPtr &GetAltSyncTrigger();
    const StrPtr &GetIgnoreFile();
    const StrPtr &GetConfig();
    StrArray *GetConfigs();
    // A ticket for the server's reported address, the explicit password, a ticket for the port,
    // then ZVPASSWD.
    const StrPtr &GetPassword(const StrPtr *userName = nullptr, int force = 0);
    const StrPtr &GetPassword2() { return password2; }
    // The name of the per-port charset entry GetCharset looked at last.
    const StrPtr &GetCharsetVar() const { return charsetVar; }
    const StrPtr *GetEnviroFile();
    void SetEnviroFile(const char *path);

    void SetCharset(const char *v) { charset.Set(v); }
    void SetClient(const char *v)
    {
        clientName.Set(v);
        clientFromHost = false;
    }
    void SetClientPath(const char *v)
    {
        clientPath.Set(v);
        clientPathUnset = false;
    }
    void SetHost(const char *v) { host.Set(v); }
    void SetIgnoreFile(const char *v) { ignoreFile.Set(v); }
    void SetInitRoot(const char *v)
    {
        initRoot.Set(v);
        clientPathUnset = false;
    }
    void SetLanguage(const char *v) { language.Set(v); }
    void SetPort(const char *v) { port.Set(v); }
    void SetProg(const char *v) { programName.Set(v); }
    void SetProg(const StrPtr *v) { programName.Set(v); }
    void SetVersion(const char *v);
    void SetVersion(const StrPtr *v) { SetVersion(v->Text()); }
    void SetTicketFile(const char *v) { ticketFile.Set(v); }
    void SetTrustFile(const char *v) { trustFile.Set(v); }
    void SetLoginSSO(const char *v) { loginSSO.Set(v); }
    void SetUser(const char *v);
    void SetPassword(const char *v);
    void SetPassword2(const char *v) { password2.Set(v); }
    void SetAccessToken(const char *v) { accessToken.Set(v); }
    const StrPtr &GetAccessToken() { return accessToken; }
    // The server address the login exchange reports.
    void SetServerAddress(const char *v) { serverAddress.Set(v); }
    const StrPtr &GetServerAddress() { return serverAddress; }
    void SetCwd(const char *v);
    void SetCwd(const StrPtr *v) { SetCwd(v->Text()); }
    void SetCwdNoReload(const char *v) { cwd.Set(v); }
    void SetIgnorePassword() { optionBits |= 8; }
    void SetExecutable(const StrPtr *v) { executablePath.Set(v); }
    const StrPtr &GetExecutable() { return executablePath; }
    void SetAccessToken(const StrPtr *v)
    {
        if (v)
            accessToken.Set(v);
    }

    void DefineCharset(const char *v, Error *e);
    void DefineClient(const char *v, Error *e);
    void DefineHost(const char *v, Error *e);
    void DefineIgnoreFile(const char *v, Error *e);
    void DefineLanguage(const char *v, Error *e);
    void DefinePassword(const char *v, Error *e);
    void DefinePort(const char *v, Error *e);
    void DefineUser(const char *v, Error *e);

    // 1 for the system's own settings files, which never join a workspace's files.
    int CheckSystemIgnore(const StrPtr &path);

    // Charset translation; -2 means the same as output (fnames: the same as content).
    void SetTrans(int output, int content = -2, int fnames = -2, int dialog = -2);
    void CleanupTrans();
    int ContentCharset();
    int GuessCharset();
    int OutputCharset() const { return outputCharset; }
    int IsTranslating() const { return translationOn; }
    // Step 2 of Init for callers that decide the charset themselves.
    void SetupUnicode(Error *e);
    void LateUnicodeSetup(const char *charsetName, Error *e);
    // Where file names are set and read in the user's charsets: the Client itself unless
    // translation is on (GetOutputView, below, for the other variables).
    StrDict *GetFileNameView() { return fnameView; }
    CharSetCvt *GetDialogCvt() { return fromDialogUtf8; }
    CharSetCvt *GetDialogCvtReverse() { return toDialogUtf8; }
    CharSetCvtCache *GetCvtCache() { return cvtCache.get(); }
    Error *GetTransError() { return &transError; }

    // The next command's arguments; the UTF-8 copies stay readable until the next SetArgv.
    void SetArgv(int argc, char *const *argv);
    const StrPtr *GetSendArgv(int i);
    int GetSendArgc();

    // Variables kept by the Client and never sent.
    void SetEVar(const char *name, const char *value);
    const StrPtr *GetEVar(const StrPtr *name);
    const StrPtr *GetEVar(const char *name);

    void EnableExtensions(Error *e);
    void DisableExtensions() { extensionsEnabled = false; }
    bool ExtensionsEnabled() const { return extensionsEnabled; }
    void SetExtension(ClientScript *loader, Error *e, bool callerOwns);
    ClientScript *GetExtension() { return script; }
    void EnableDebugHooks() { debugHooks = true; }
    bool ExtensionsDebugHooksEnabled() const { return debugHooks; }

    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using Rpc::VSetVar;

    Enviro *GetEnviro() { return enviro; }
    Ignore *GetIgnore() { return ignore.get(); }
    int GetProtocolLevel() { return serverProtocolLevel; }
    void SetServerProtocolLevel(int level) { serverProtocolLevel = level; }
    int CanPipeline() const { return pipeliningAllowed; }

    int GetRpcType() override { return 0; }

    // Connection and commands.
    void Init(Error *e);
    int Final(Error *e);
    int Dropped();
    // Whether the connection has failed (what Dropped reports).
    int ConnectionFailed();
    // The send error when it is at least a warning, else the receive error.
    Error *ConnectionError();
    void Run(const char *cmd, ClientUser *ui);
    void RunTag(const char *cmd, ClientUser *ui);
    void WaitTag(ClientUser *ui = nullptr);
    void SetProtocol(const char *var, const char *value);
    void SetProtocolV(const char *text);
    const StrPtr *GetProtocol(const char *var);
    void SetRPCRetries(int n) { maxRetries = n; }
    void SetRateLimitPending(long long seconds)
    {
        rateLimitPending = true;
        rateLimitWait = seconds < 0 ? 0 : seconds > 300 ? 300 : static_cast<int>(seconds);
    }
    // The wait the last rate-limit message asked for, as clamped.
    int GetRateLimitWait() const { return rateLimitWait; }
    int GetErrors() const { return errors; }
    int GetFatals() const { return fatals; }
    int GetApiLevel() const { return apiLevel; }
    int &GetAPI() { return apiLevel; }
    // The server's protocol values; the "protocol" handler hands them over here.
    void SetServerValues(int nocase, int security, int unicode, int extensions)
    {
        serverNocase = nocase;
        serverSecurity = security;
        serverUnicode = unicode;
        serverExtensionsEnabled = extensions;
    }

private:
    // The environment sent with a command; "progress" asks the command's own user (during
    // dispatch, the user at the read position).
    void GetEnv() { GetEnv(ring[readPos]); }
    void GetEnv(ClientUser *forUser);
    void LearnUnicode(Error *e);
    // Looks the name up and applies it with SetTrans, else MsgClient::UnknownCharset.
    void ApplyCharset(const char *name, Error *e);
    // Sets a value through a view; when the view could not convert it and differs from the
    // Client, sets it again through the output view.
    void SetThroughView(StrDict *view, const char *name, const StrPtr &value);

    // The setting named ZV_<port>_<suffix>, with '=' in the port replaced by '@'.
    void PortSettingName(const char *suffix, StrBuf &name);
    const StrPtr &Lookup(StrBuf &buf, const char *name, const char *dflt);
    void BuildSystemIgnore();

    StrBuf charset, locale, clientName, clientPath, tempPath, cwd, host, os, programName,
        programVersion, port, serverAddress, user, password, password2, accessToken, ticketServer,
        ticketUser, language, ticketFile, trustFile, loginSSO, syncTrigger, altSyncTrigger,
        ignoreFile, executablePath, charsetVar, initRoot, configName, clientNoHost;
    // The client name came from the host name, not from a setting.
    bool clientFromHost = false;
    // GetClientPath found no setting: not looked for again in this command while the config
    // files and the server's level stay as they were.
    bool clientPathUnset = false;
    uint64_t clientPathLoads = 0;
    int clientPathLevel = 0;

    Enviro *enviro;
    bool ownEnviro = false;
    int optionBits = 0;
    int pipeliningAllowed = 0;
    int cwdNotExplicit = 1;
    int serverProtocolLevel = 0;
    ClientScript *script = nullptr;
    bool ownScript = true;
    bool debugHooks = false;

    std::unique_ptr<CharSetCvtCache> cvtCache;
    StrDict *outputView = this;
    StrDict *fnameView = this;
    TransDict *outputTrans = nullptr;
    TransDict *fnameTrans = nullptr;
    CharSetCvt *fromDialogUtf8 = nullptr;
    CharSetCvt *toDialogUtf8 = nullptr;
    int translationOn = 0;
    int contentCharset = 0;
    int outputCharset = 0;
    Error transError;
    std::unique_ptr<StrArray> sendArgs;
    std::unique_ptr<StrBufDict> extraVars;
    std::unique_ptr<Ignore> ignore = std::make_unique<Ignore>();

    // Commands sent and not yet finished; one slot of the ring is always free.
    int Outstanding() const { return (writePos - readPos + 4) % 4; }
    ClientUser *ring[4] = {};
    int readPos = 0;
    int writePos = 0;
    int fatalSlot = -1; // the ring slot whose user has been told of the fatal error
    int errors = 0;
    int fatals = 0;
    int firstCommand = 0;
    int hostKeyVerified = 0;
    int charsetUndetermined = 1;
    int serverNocase = 0;
    int serverSecurity = 0;
    int serverUnicode = 0;
    int serverExtensionsEnabled = 0;
    int apiLevel = 101;
    bool apiSet = false;
    int maxRetries = 0;
    int retriesDone = 0;
    bool rateLimitPending = false;
    int rateLimitWait = 0;
    bool insideRun = false;
    bool finalized = false;
    bool initialized = false;
    bool extensionsEnabled = false;
    StrBuf protocolAnswer;
    std::unique_ptr<MapTable> systemIgnore;
    uint64_t systemIgnoreLoads = 0;
    std::unique_ptr<ClientPathCache> pathCache;

    // ---- Services for the server-to-client handlers (client/clienthandlersupport.cc) ----
public:
    // The user of the command whose messages are being dispatched.
    ClientUser *GetUi() { return ring[readPos]; }
    Handlers *GetHandlers() { return &handlers; }
    // Where handlers read converted variables: the Client itself until translation is on.
    StrDict *GetOutputView();
    // Output charset to UTF-8, null without translation.
    CharSetCvt *GetOutputToUtf8();

    void NewHandler();
    // What the path rule keeps within one command (ClientSvc::CheckFilePath).
    ClientPathCache &GetPathCache();
    void Confirm(const StrPtr *func);
    void ConditionalInvokeStats();
    // Reports a failure to the user and lets the handler go on with an empty Error.
    void OutputError(Error *e);
    void FstatPartialAppend(StrDict *vars);
    void FstatPartialClear();
    StrBufTreeIdx *GetFstatPartial() { return fstatPartial.get(); }

    StrBuf &GetLastPromptResponse() { return lastPromptResponse; }
    StrBuf &GetLastPasswordDigest() { return lastPasswordDigest; }
    // Whether the stored response was first sent digested or scrambled; such an answer is
    // never reused as clear text.
    bool GetLastPromptProtected() const { return lastPromptProtected; }
    void SetLastPromptProtected(bool on) { lastPromptProtected = on; }
    // Wiped, not only emptied: they may be a password and its digest.
    void ClearPromptAnswers()
    {
        lastPromptResponse.Wipe();
        lastPasswordDigest.Wipe();
        lastPromptProtected = false;
    }
    void CountError() { ++errors; }
    void CountFatal() { ++fatals; }
    // After a fatal error reported to the command's user: the connection goes, and it reads
    // as failed (Dropped) from now on, without a second report to that command.
    void DisconnectAfterFatal();
    int GetServerSecurity() const { return serverSecurity; }
    int GetServerNocase() const { return serverNocase; }
    // A ticket just stored for the server and user: the next command uses it without reading
    // the ticket file.
    void RememberTicket(const StrPtr &server, const StrPtr &name, const StrPtr &ticket)
    {
        password.Set(ticket);
        ticketServer.Set(server);
        ticketUser.Set(name);
    }

    // The "protocol" values that only handlers read.
    void SetFileTypeLevel(int level) { fileTypeLevel = level; }
    int GetFileTypeLevel() const { return fileTypeLevel; }
    void SetStatsFunc(const StrPtr *func) { statsFunc.Set(func ? func->Text() : ""); }
    const StrPtr &GetStatsFunc() const { return statsFunc; }
    void SetAccessTokenFlag(int on) { accessTokenFlag = on; }
    int GetAccessTokenFlag() const { return accessTokenFlag; }
    void SetDeltaStatsFlag(int on) { deltaStatsFlag = on; }
    int GetDeltaStatsFlag() const { return deltaStatsFlag; }

    // Transfer statistics, raised by the file handlers.
    void CountSendFile(long long bytes)
    {
        ++sendFileCount;
        sendFileBytes += bytes;
    }
    void CountSendBytes(long long bytes) { sendFileBytes += bytes; }
    // A file received and bytes received are counted apart: bytes arrive in several messages.
    void CountRecvFile() { ++recvFileCount; }
    void CountRecvBytes(long long bytes) { recvFileBytes += bytes; }

    // The modification time of the file last written, which "client-Ack" returns as "syncTime".
    void SetLastModTime(long long t) { lastModTime = t; }
    long long GetLastModTime() const { return lastModTime; }

private:
    Handlers handlers;
    std::unique_ptr<StrBufTreeIdx> fstatPartial;
    StrBuf lastPromptResponse;
    StrBuf lastPasswordDigest;
    bool lastPromptProtected = false;
    int fileTypeLevel = -1;
    int sendFileCount = 0;
    int recvFileCount = 0;
    long long sendFileBytes = 0;
    long long recvFileBytes = 0;
    long long lastModTime = 0;
    StrBuf statsFunc;
    int accessTokenFlag = 0;
    int deltaStatsFlag = 0;
    // ---- end of the handler services ----
};
