// PythonClientAPI: the object behind every ZVAdapter. It owns the client library's ClientApi and
// the module's PythonClientUser, keeps the settings that Python reads and writes as attributes,
// and turns connecting, running a command and its outcome into return values or exceptions.
// Leans on ClientApi, Enviro, PythonClientUser, SpecMgr and PythonDebug.
#pragma once

#include "python/pythonstring.h"

#include <memory>

#include "client/clientapi.h"
#include "python/pythonclientuser.h"
#include "python/pythondebug.h"
#include "python/specmgr.h"
#include "support/strbuf.h"

class Enviro;

// Every member is called with the interpreter lock held. Results that are Python objects are new
// references; null means a Python exception is set. Setters return 0, or -1 with an exception.
class PythonClientAPI
{
public:
    PythonClientAPI();
    ~PythonClientAPI();

    PythonClientAPI(const PythonClientAPI &) = delete;
    PythonClientAPI &operator=(const PythonClientAPI &) = delete;

    // The three attribute tables. Lookup tells whether a table has the name (with a setter
    // when asked); the getters and setters are only called for names that it has.
    enum class Table
    {
        Int,
        String,
        Object
    };
    static bool Has(Table table, const char *name, bool needSetter = false);
    PyObject *GetAttribute(Table table, const char *name);
    int SetInt(const char *name, int value);
    int SetString(const char *name, const char *value);
    int SetObject(const char *name, PyObject *value);

    PyObject *Connect();
    PyObject *Connected();
    PyObject *Disconnect();
    PyObject *Run(const char *cmd, int argc, char *const *argv);

    PyObject *FormatSpec(const char *type, PyObject *dict);
    PyObject *ParseSpec(const char *type, const char *form);
    PyObject *DefineSpec(const char *type, const char *definition);
    PyObject *SpecFields(const char *type);

    // The settings store's text, or null when unset.
    const char *GetEnv(const char *name);
    PyObject *SetEnv(const char *name, const char *value);
    PyObject *SetProtocol(const char *name, const char *value);
    PyObject *GetProtocol(const char *name);
    PyObject *SetVar(const char *name, const char *value);
    PyObject *IsIgnored(const char *path);
    PyObject *DisableTmpCleanup();
    void SetBreak(PyObject *callable);
    PyObject *Convert(const char *charset, PyObject *text);

    PyObject *GetTunable(const char *name);
    PyObject *SetTunable(const char *name, const char *value);

    // The adapter's part in cycle collection: every Python object it holds.
    int Traverse(visitproc visit, void *arg);
    void Clear();

private:
    // Attribute rows; the tables themselves are in the source.
    struct IntRow;
    struct StringRow;
    struct ObjectRow;

    enum Flags
    {
        Tagged = 0x01,
        IsConnected = 0x02,
        FactsRead = 0x04,
        ServerUnicode = 0x08,
        ServerNoCase = 0x10,
        Track = 0x20,
        Streams = 0x40,
        Graph = 0x80,
        // What a connection (or its end) clears.
        PerConnection = IsConnected | FactsRead | ServerUnicode | ServerNoCase
    };

    bool Connecting() const { return flags & IsConnected; }
    bool InitConnection(Error *e);
    void FinalConnection();
    // Ends the connection after memory ran out in a command; nothing of it may throw on.
    void DropConnection();
    void UpdateBreak(bool force);
    void RunCommand(const char *cmd, int argc, char *const *argv);
    // The server facts, read with an "info" first when the connection has not told them yet.
    bool ReadFacts();

    // ZVException with the text alone; always null.
    PyObject *Refuse(const char *text);
    // ZVException through the text built of where, message and the command's lists; null.
    PyObject *Except(const char *where, const char *message);
    PyObject *Except(const char *where, const Error *e);
    PyObject *Except(const char *where, const char *message, const StrPtr &cmd);
    // Refusals that are not exceptions at level 0: a UserWarning there, Except above.
    int Fail(const char *where, const char *message);

    // Integer attributes.
    int GetTagged() { return (flags & Tagged) != 0; }
    int SetTagged(int v);
    int GetApiLevel() { return apiLevel; }
    int SetApiLevel(int v);
    int GetMaxResults() { return limits[0]; }
    int SetMaxResults(int v);
    int GetMaxScanRows() { return limits[1]; }
    int SetMaxScanRows(int v);
    int GetMaxLockTime() { return limits[2]; }
    int SetMaxLockTime(int v);
    int GetMaxOpenFiles() { return limits[3]; }
    int SetMaxOpenFiles(int v);
    int GetMaxMemory() { return limits[4]; }
    int SetMaxMemory(int v);
    int GetExceptionLevel() { return exceptionLevel; }
    int SetExceptionLevel(int v);
    int GetDebug() { return debug.getDebug(); }
    int SetDebug(int v);
    int GetTrack() { return (flags & Track) != 0; }
    int SetTrack(int v);
    int GetStreams() { return (flags & Streams) != 0; }
    int SetStreams(int v);
    int GetGraph() { return (flags & Graph) != 0; }
    int SetGraph(int v);
    int GetCaseFolding();
    int SetCaseFolding(int v);
    int GetRpcRetries() { return rpcRetries; }
    int SetRpcRetries(int v);

    // String attributes; null when there is no text.
    const char *GetCharset();
    int SetCharset(const char *v);
    const char *GetClient();
    int SetClient(const char *v);
    const char *GetConfig();
    const char *GetEnviroFile();
    int SetEnviroFile(const char *v);
    const char *GetCwd();
    int SetCwd(const char *v);
    const char *GetHost();
    int SetHost(const char *v);
    const char *GetIgnoreFile();
    int SetIgnoreFile(const char *v);
    const char *GetLanguage();
    int SetLanguage(const char *v);
    const char *GetPort();
    int SetPort(const char *v);
    const char *GetProg() { return prog.Text(); }
    int SetProg(const char *v);
    const char *GetTicketFile() { return ticketFile.Text(); }
    int SetTicketFile(const char *v);
    const char *GetPassword();
    int SetPassword(const char *v);
    const char *GetPassword2();
    const char *GetAccessToken() { return accessToken.Text(); }
    int SetAccessToken(const char *v);
    const char *GetUser();
    int SetUser(const char *v);
    const char *GetVersion() { return version.Text(); }
    int SetVersion(const char *v);
    const char *GetPatchlevel() { return "3176729"; }
    const char *GetOs() { return "DARWIN109X86_64"; }
    const char *GetEncoding() { return specMgr.GetEncoding().Text(); }
    int SetEncoding(const char *v);

    // Object attributes.
    PyObject *GetInput();
    int SetInput(PyObject *v);
    PyObject *GetResolver();
    int SetResolver(PyObject *v);
    PyObject *GetHandler();
    int SetHandler(PyObject *v);
    PyObject *GetProgress();
    int SetProgress(PyObject *v);
    PyObject *GetErrors();
    PyObject *GetWarnings();
    PyObject *GetMessages();
    PyObject *GetConfigFiles();
    PyObject *GetTrackOutput();
    PyObject *GetMembers();
    PyObject *GetServerLevel();
    PyObject *GetServerCaseInsensitive();
    PyObject *GetServerUnicode();
    PyObject *GetLogger();
    int SetLogger(PyObject *v);

    static const IntRow intRows[];
    static const StringRow stringRows[];
    static const ObjectRow objectRows[];

    // The user is built on the debug object and the form manager, so those two come first and
    // go last.
    ClientApi client;
    PythonDebug debug;
    zvpy::SpecMgr specMgr;
    PythonClientUser user;
    // The module's own view of the settings: env, set_env, the enviro and config files.
    std::unique_ptr<Enviro> enviro;
    StrBuf prog;
    StrBuf version;
    StrBuf ticketFile;
    StrBuf accessToken;
    int rpcRetries = 0;
    int depth = 0;
    bool breakInstalled = false;
    int apiLevel = 101;
    int exceptionLevel = 2;
    int serverLevel = 0;
    int flags = Tagged | Streams | Graph;
    // maxResults, maxScanRows, maxLockTime, maxOpenFiles, maxMemory; 0 is not sent.
    int limits[5] = {};
};
