// PythonClientAPI: settings, connection and run logic behind every ZVAdapter.
#include "python/pythonclientapi.h"

#include <cstring>
#include <iterator>
#include <new>

#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "map/ignore.h"
#include "msgs/errorid.h"
#include "python/zvpackage.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strptr.h"
#include "support/zvtunable.h"
#include "sys/enviro.h"
#include "sys/hostenv.h"

namespace {

// Run adds this to the results when a command was cancelled and its connection dropped, so that
// the cancellation is reported along with the command's other errors.
const ErrorId commandCancelled = {ErrorOf(0, 0, E_FAILED, 0, 0), "Command cancelled."};

// The interpreter, module and client library versions in the program text of every command.
const char progSuffix[] = " [PY" PY_VERSION "/ZVPY2026.2/API2026.2/3151160]";

// Texts of the settings rows: a null getter result stands for "no text".
const char *TextOf(const StrPtr &s)
{
    return s.Text();
}

// Holds the current Python exception aside while calls that may run Python code happen, and
// puts it back afterwards (any exception those calls raised is dropped).
class SavedException
{
public:
    // PyErr_Fetch hands over the three references and clears the indicator, so calls made
    // meanwhile start with no exception set. With nothing pending all three are null.
    SavedException() { PyErr_Fetch(&type, &value, &traceback); }
    ~SavedException()
    {
        PyErr_Clear();
        // PyErr_Restore takes over the three references, so nothing is released here. Three nulls
        // simply leave the indicator clear.
        PyErr_Restore(type, value, traceback);
    }
    // A copy would give the same three references back twice.
    SavedException(const SavedException &) = delete;
    SavedException &operator=(const SavedException &) = delete;

private:
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
};

// The interpreter lock is given up for the life of the object, around blocking library calls.
class ReleasedLock
{
public:
    // The creating thread must hold the lock. Until the destructor has run, the code in this scope
    // must not touch Python objects or call the Python API without taking the lock again.
    ReleasedLock() : state(PyEval_SaveThread()) {}
    ~ReleasedLock() { PyEval_RestoreThread(state); }
    ReleasedLock(const ReleasedLock &) = delete;
    ReleasedLock &operator=(const ReleasedLock &) = delete;

private:
    PyThreadState *state;
};

// Turns a borrowed reference, or null, into one the caller owns: null becomes a new reference to
// None. The object getters use it on what the user and its results lend out.
PyObject *NewRef(PyObject *o)
{
    if (!o)
        Py_RETURN_NONE;
    Py_INCREF(o);
    return o;
}

} // namespace

// A row ties an attribute name to its accessors. The getter returns a plain int and so has no way
// to report failure; the setter returns 0, or -1 with a Python exception set.
struct PythonClientAPI::IntRow
{
    const char *name;
    int (PythonClientAPI::*get)();
    int (PythonClientAPI::*set)(int);
};

// A null setter marks the attribute as read-only. The getter may return null, and the text it
// points to is not for the caller to free.
struct PythonClientAPI::StringRow
{
    const char *name;
    const char *(PythonClientAPI::*get)();
    int (PythonClientAPI::*set)(const char *);
};

// Here the getter returns an object reference, or null with an exception set, and GetAttribute
// passes either straight on. A null setter means read-only, as in the string rows.
struct PythonClientAPI::ObjectRow
{
    const char *name;
    PyObject *(PythonClientAPI::*get)();
    int (PythonClientAPI::*set)(PyObject *);
};

// Find returns the first match, so a name must appear once per table. The row order is also the
// order in which GetMembers lists the names.
const PythonClientAPI::IntRow PythonClientAPI::intRows[] = {
    {"tagged", &PythonClientAPI::GetTagged, &PythonClientAPI::SetTagged},
    {"api_level", &PythonClientAPI::GetApiLevel, &PythonClientAPI::SetApiLevel},
    {"maxresults", &PythonClientAPI::GetMaxResults, &PythonClientAPI::SetMaxResults},
    {"maxscanrows", &PythonClientAPI::GetMaxScanRows, &PythonClientAPI::SetMaxScanRows},
    {"maxlocktime", &PythonClientAPI::GetMaxLockTime, &PythonClientAPI::SetMaxLockTime},
    {"maxopenfiles", &PythonClientAPI::GetMaxOpenFiles, &PythonClientAPI::SetMaxOpenFiles},
    {"maxmemory", &PythonClientAPI::GetMaxMemory, &PythonClientAPI::SetMaxMemory},
    {"exception_level", &PythonClientAPI::GetExceptionLevel, &PythonClientAPI::SetExceptionLevel},
    {"debug", &PythonClientAPI::GetDebug, &PythonClientAPI::SetDebug},
    {"track", &PythonClientAPI::GetTrack, &PythonClientAPI::SetTrack},
    {"streams", &PythonClientAPI::GetStreams, &PythonClientAPI::SetStreams},
    {"graph", &PythonClientAPI::GetGraph, &PythonClientAPI::SetGraph},
    {"case_folding", &PythonClientAPI::GetCaseFolding, &PythonClientAPI::SetCaseFolding},
    {"rpc_retries", &PythonClientAPI::GetRpcRetries, &PythonClientAPI::SetRpcRetries},
};

const PythonClientAPI::StringRow PythonClientAPI::stringRows[] = {
    {"charset", &PythonClientAPI::GetCharset, &PythonClientAPI::SetCharset},
    {"client", &PythonClientAPI::GetClient, &PythonClientAPI::SetClient},
    {"zvconfig_file", &PythonClientAPI::GetConfig, nullptr},
    {"zvenviro_file", &PythonClientAPI::GetEnviroFile, &PythonClientAPI::SetEnviroFile},
    {"cwd", &PythonClientAPI::GetCwd, &PythonClientAPI::SetCwd},
    {"host", &PythonClientAPI::GetHost, &PythonClientAPI::SetHost},
    {"ignore_file", &PythonClientAPI::GetIgnoreFile, &PythonClientAPI::SetIgnoreFile},
    {"language", &PythonClientAPI::GetLanguage, &PythonClientAPI::SetLanguage},
    {"port", &PythonClientAPI::GetPort, &PythonClientAPI::SetPort},
    {"prog", &PythonClientAPI::GetProg, &PythonClientAPI::SetProg},
    {"ticket_file", &PythonClientAPI::GetTicketFile, &PythonClientAPI::SetTicketFile},
    {"password", &PythonClientAPI::GetPassword, &PythonClientAPI::SetPassword},
    {"_password2", &PythonClientAPI::GetPassword2, nullptr},
    {"access_token", &PythonClientAPI::GetAccessToken, &PythonClientAPI::SetAccessToken},
    {"user", &PythonClientAPI::GetUser, &PythonClientAPI::SetUser},
    {"version", &PythonClientAPI::GetVersion, &PythonClientAPI::SetVersion},
    {"PATCHLEVEL", &PythonClientAPI::GetPatchlevel, nullptr},
    {"OS", &PythonClientAPI::GetOs, nullptr},
    {"encoding", &PythonClientAPI::GetEncoding, &PythonClientAPI::SetEncoding},
};

// Some of these getters do more than read a field: the three server_ rows need a connection and
// may run a command through ReadFacts.
const PythonClientAPI::ObjectRow PythonClientAPI::objectRows[] = {
    {"input", &PythonClientAPI::GetInput, &PythonClientAPI::SetInput},
    {"resolver", &PythonClientAPI::GetResolver, &PythonClientAPI::SetResolver},
    {"handler", &PythonClientAPI::GetHandler, &PythonClientAPI::SetHandler},
    {"progress", &PythonClientAPI::GetProgress, &PythonClientAPI::SetProgress},
    {"errors", &PythonClientAPI::GetErrors, nullptr},
    {"warnings", &PythonClientAPI::GetWarnings, nullptr},
    {"messages", &PythonClientAPI::GetMessages, nullptr},
    {"zvconfig_files", &PythonClientAPI::GetConfigFiles, nullptr},
    {"track_output", &PythonClientAPI::GetTrackOutput, nullptr},
    {"__members__", &PythonClientAPI::GetMembers, nullptr},
    {"server_level", &PythonClientAPI::GetServerLevel, nullptr},
    {"server_case_insensitive", &PythonClientAPI::GetServerCaseInsensitive, nullptr},
    {"server_unicode", &PythonClientAPI::GetServerUnicode, nullptr},
    {"logger", &PythonClientAPI::GetLogger, &PythonClientAPI::SetLogger},
};

namespace {

// The array length is deduced from the table, so a new row needs no count changed. The comparison
// is exact and case-sensitive, and an unknown name gives null.
template <typename Row, size_t N> const Row *Find(const Row (&rows)[N], const char *name)
{
    for (const Row &row : rows)
        if (!std::strcmp(row.name, name))
            return &row;
    return nullptr;
}

} // namespace

// The steps depend on each other: the working directory goes to enviro first, and the ZVTICKETS
// and ZVCHARSET lookups come after it, so they see the settings as they stand once Config has run.
PythonClientAPI::PythonClientAPI()
    : specMgr(&debug), user(&debug, &specMgr), enviro(std::make_unique<Enviro>()),
      prog("unnamed zv-python script")
{
    user.SetClientApi(&client);
    client.SetProtocol("specstring");

    HostEnv host;
    StrBuf cwd;
    host.GetCwd(cwd, enviro.get());
    if (cwd.Length())
        enviro->Config(cwd);

    // The host's ticket file is only the default. ZVTICKETS, when set, replaces it, which is why
    // it is read second.
    host.GetTicketFile(ticketFile, enviro.get());
    if (const char *tickets = enviro->Get("ZVTICKETS"))
        ticketFile.Set(tickets);

    // An unknown charset here raises as the attribute does; the adapter then fails to construct.
    if (const char *charset = enviro->Get("ZVCHARSET"))
        SetCharset(charset);
}

// Must run with the interpreter lock held, because FinalConnection gives it up around the blocking
// call and takes it back.
PythonClientAPI::~PythonClientAPI()
{
    debug.printDebug(4, "Destructor PythonClientAPI::~PythonClientAPI called");
    // The user goes before the client: the client must not keep it as its break, connected or
    // not (a fatal disconnect leaves the break in place).
    client.SetBreak(nullptr);
    if (Connecting())
        FinalConnection();
}

// The attribute tables.

bool PythonClientAPI::Has(Table table, const char *name, bool needSetter)
{
    // With needSetter a read-only row counts as missing. For example, "OS" in the string table is
    // found when needSetter is false and not found when it is true, since its setter is null.
    switch (table) {
    case Table::Int: {
        const IntRow *row = Find(intRows, name);
        return row && (!needSetter || row->set);
    }
    case Table::String: {
        const StringRow *row = Find(stringRows, name);
        return row && (!needSetter || row->set);
    }
    case Table::Object: {
        const ObjectRow *row = Find(objectRows, name);
        return row && (!needSetter || row->set);
    }
    }
    return false;
}

namespace {

// For a name the caller did not look up first.
void NoSuchRow(const char *name)
{
    PyErr_Format(PyExc_AttributeError, "No attribute with name %s", name);
}

} // namespace

// Looks the name up in the given table and converts the getter's result: an int becomes a Python
// int, text a Python string, and an object is returned as the getter gave it. An unknown name
// leaves the switch and raises AttributeError.
PyObject *PythonClientAPI::GetAttribute(Table table, const char *name)
{
    switch (table) {
    case Table::Int:
        if (const IntRow *row = Find(intRows, name))
            return PyLong_FromLong((this->*row->get)());
        break;
    case Table::String:
        if (const StringRow *row = Find(stringRows, name))
            return CreatePythonString((this->*row->get)());
        break;
    case Table::Object:
        if (const ObjectRow *row = Find(objectRows, name))
            return (this->*row->get)();
        break;
    }
    NoSuchRow(name);
    return nullptr;
}

// Returns what the setter returns, 0 or -1 with an exception set. An unknown name and a read-only
// one end in the same AttributeError; SetString and SetObject work alike.
int PythonClientAPI::SetInt(const char *name, int value)
{
    const IntRow *row = Find(intRows, name);
    if (row && row->set)
        return (this->*row->set)(value);
    NoSuchRow(name);
    return -1;
}

int PythonClientAPI::SetString(const char *name, const char *value)
{
    const StringRow *row = Find(stringRows, name);
    if (row && row->set)
        return (this->*row->set)(value);
    NoSuchRow(name);
    return -1;
}

int PythonClientAPI::SetObject(const char *name, PyObject *value)
{
    const ObjectRow *row = Find(objectRows, name);
    if (row && row->set)
        return (this->*row->set)(value);
    NoSuchRow(name);
    return -1;
}

// Exceptions.

PyObject *PythonClientAPI::Refuse(const char *text)
{
    // Raises whatever exceptionLevel is, for misuse such as changing the port while connected. The
    // null result lets methods that return an object write "return Refuse(...)"; the int setters
    // call it and return -1 themselves.
    PyErr_SetString(zvpy::zvException, text);
    return nullptr;
}

// Builds the exception text from the place, the message and the formatted results of the current
// command, then raises it. It returns null on every path, so callers can return its result
// directly. It reads the user's results, so it has to run before anything resets them.
PyObject *PythonClientAPI::Except(const char *where, const char *message)
{
    StrBuf text;
    text << "[" << where << "] " << message;

    zvpy::ZVResult &results = user.GetResults();
    StrBuf errors, warnings;
    results.FmtErrors(errors);
    results.FmtWarnings(warnings);
    if (errors.Length())
        text << "\n" << errors;
    // Warnings join the text from level 2 on; errors are included at any level. Whichever comes
    // last is followed by a blank line.
    if (exceptionLevel >= 2 && warnings.Length())
        text << "\n" << warnings << "\n\n";
    else if (errors.Length())
        text << "\n\n";

    PyObject *value = CreatePythonStringAndSize(text.Text(), text.Length());
    // Above API level 67 the exception carries a list of four items: the text, then the error,
    // warning and message lists. At 67 or below it carries the text alone.
    if (value && apiLevel > 67) {
        PyObject *lists[] = {results.GetErrors(), results.GetWarnings(), results.GetMessages()};
        PyObject *list = PyList_New(4);
        if (list) {
            // PyList_SET_ITEM takes over the reference to value, so value is released by hand only
            // when the list could not be made. The three result lists are borrowed and get a
            // reference of their own from NewRef.
            PyList_SET_ITEM(list, 0, value);
            for (int i = 0; i < 3; ++i)
                PyList_SET_ITEM(list, i + 1, NewRef(lists[i]));
        } else {
            Py_DECREF(value);
        }
        value = list;
    }
    // When value is null, creating the string or the list failed, and the exception which that set
    // is left to go out instead. PyErr_SetObject takes its own reference, so ours is dropped.
    if (value) {
        PyErr_SetObject(zvpy::zvException, value);
        Py_DECREF(value);
    }
    return nullptr;
}

PyObject *PythonClientAPI::Except(const char *where, const Error *e)
{
    StrBuf text;
    e->Fmt(text, EF_NEWLINE);
    return Except(where, text.Text());
}

// Puts the command after the message. For Run("info", 0, nullptr) that fails, the first line
// reads: [ZV#run] Errors during command execution( "zv info" )
PyObject *PythonClientAPI::Except(const char *where, const char *message, const StrPtr &cmd)
{
    StrBuf text;
    text << message << "( " << cmd << " )";
    return Except(where, text.Text());
}

// Reports a problem that level 0 tolerates. At level 0 it issues a warning and returns 0, so the
// caller carries on without having applied the change. It returns -1 when an exception is set,
// which at level 0 happens if the warning filters turn the warning into an error.
int PythonClientAPI::Fail(const char *where, const char *message)
{
    if (exceptionLevel) {
        Except(where, message);
        return -1;
    }
    return PyErr_WarnEx(PyExc_UserWarning, message, 1) < 0 ? -1 : 0;
}

// Integer attributes.

int PythonClientAPI::SetTagged(int v)
{
    // The on/off settings share the flags word with the connection state, so each setter changes
    // its own bit and keeps the rest.
    flags = v ? flags | Tagged : flags & ~Tagged;
    return 0;
}

// The level goes to three places: the client as the "api" protocol text, the user, and apiLevel
// here, which Except and RunCommand compare with their thresholds.
int PythonClientAPI::SetApiLevel(int v)
{
    apiLevel = v;
    StrBuf text;
    text << v;
    client.SetProtocol("api", text.Text());
    user.SetApiLevel(v);
    return 0;
}

int PythonClientAPI::SetMaxResults(int v)
{
    // The slots of limits follow the order of limitNames in RunCommand: 0 maxResults, 1
    // maxScanRows, 2 maxLockTime, 3 maxOpenFiles, 4 maxMemory. Change both together. A slot of 0
    // means the limit is not sent.
    limits[0] = v;
    return 0;
}

int PythonClientAPI::SetMaxScanRows(int v)
{
    limits[1] = v;
    return 0;
}

int PythonClientAPI::SetMaxLockTime(int v)
{
    limits[2] = v;
    return 0;
}

int PythonClientAPI::SetMaxOpenFiles(int v)
{
    limits[3] = v;
    return 0;
}

int PythonClientAPI::SetMaxMemory(int v)
{
    limits[4] = v;
    return 0;
}

// At 0 failures come back as False, None or a warning; from 1 on errors raise; from 2 on a command
// that gave only warnings raises too.
int PythonClientAPI::SetExceptionLevel(int v)
{
    exceptionLevel = v;
    return 0;
}

int PythonClientAPI::SetDebug(int v)
{
    debug.setDebug(v);
    return 0;
}

int PythonClientAPI::SetTrack(int v)
{
    // InitConnection announces tracking to the client just before it connects, so a later change
    // would not reach the open connection.
    if (Connecting()) {
        Refuse("Can't change tracking once you've connected.");
        return -1;
    }
    flags = v ? flags | Track : flags & ~Track;
    user.SetTrack(v != 0);
    return 0;
}

int PythonClientAPI::SetStreams(int v)
{
    // Stored at any API level. RunCommand checks the level when it sends the variable, so streams,
    // graph and api_level can be set in any order.
    flags = v ? flags | Streams : flags & ~Streams;
    return 0;
}

int PythonClientAPI::SetGraph(int v)
{
    flags = v ? flags | Graph : flags & ~Graph;
    return 0;
}

// The value belongs to StrPtr and not to this object, so it is shared by every PythonClientAPI in
// the process.
int PythonClientAPI::GetCaseFolding()
{
    return StrPtr::CaseUsage();
}

int PythonClientAPI::SetCaseFolding(int v)
{
    StrPtr::SetCaseFolding(v);
    return 0;
}

int PythonClientAPI::SetRpcRetries(int v)
{
    if (v < 0) {
        Refuse("rpc_retries can't be negative.");
        return -1;
    }
    // Takes effect with the next command: Run passes the count to the client and tells the user
    // whether it is above zero.
    rpcRetries = v;
    return 0;
}

// String attributes.

const char *PythonClientAPI::GetCharset()
{
    return TextOf(client.GetCharset());
}

// Checks the name before anything is changed. An unknown one goes to Fail, so at level 0 the
// caller gets a warning, a return of 0 and the old charset still in place.
int PythonClientAPI::SetCharset(const char *v)
{
    StrBuf line;
    line << "[ZV] Setting charset: " << v;
    debug.debug(1, line.Text());
    if (*v && CharSetApi::Lookup(v) < 0) {
        StrBuf message;
        message << "Unknown or unsupported charset: " << v;
        return Fail("ZV.charset", message.Text());
    }
    client.SetCharset(v);
    // An empty name or "none" turns translation off with four zeros. Otherwise the second of the
    // four sets is the chosen one and the other three stay UTF-8.
    if (*v && std::strcmp(v, "none"))
        client.SetTrans(CharSetApi::UTF_8, CharSetApi::Lookup(v), CharSetApi::UTF_8,
                        CharSetApi::UTF_8);
    else
        client.SetTrans(0, 0, 0, 0);
    return 0;
}

const char *PythonClientAPI::GetClient()
{
    return TextOf(client.GetClient());
}

int PythonClientAPI::SetClient(const char *v)
{
    client.SetClient(v);
    return 0;
}

const char *PythonClientAPI::GetConfig()
{
    return TextOf(client.GetConfig());
}

const char *PythonClientAPI::GetEnviroFile()
{
    const StrPtr *file = enviro->GetEnviroFile();
    return file ? file->Text() : nullptr;
}

// The file must be set before Reload, which rereads the settings with the new file in place.
int PythonClientAPI::SetEnviroFile(const char *v)
{
    StrRef file(v);
    enviro->SetEnviroFile(&file);
    enviro->Reload();
    return 0;
}

const char *PythonClientAPI::GetCwd()
{
    return TextOf(client.GetCwd());
}

// The client and enviro both depend on the directory, so both are told; otherwise the settings
// would still be those found for the old one.
int PythonClientAPI::SetCwd(const char *v)
{
    client.SetCwd(v);
    enviro->Config(StrRef(v));
    return 0;
}

const char *PythonClientAPI::GetHost()
{
    return TextOf(client.GetHost());
}

int PythonClientAPI::SetHost(const char *v)
{
    client.SetHost(v);
    return 0;
}

const char *PythonClientAPI::GetIgnoreFile()
{
    return TextOf(client.GetIgnoreFile());
}

int PythonClientAPI::SetIgnoreFile(const char *v)
{
    client.SetIgnoreFile(v);
    return 0;
}

const char *PythonClientAPI::GetLanguage()
{
    return TextOf(client.GetLanguage());
}

int PythonClientAPI::SetLanguage(const char *v)
{
    client.SetLanguage(v);
    return 0;
}

const char *PythonClientAPI::GetPort()
{
    return TextOf(client.GetPort());
}

int PythonClientAPI::SetPort(const char *v)
{
    // An open connection already uses the old port, so the change is refused at any exception
    // level. After a disconnect it is accepted again.
    if (Connecting()) {
        Refuse("Can't change port once you've connected.");
        return -1;
    }
    client.SetPort(v);
    return 0;
}

int PythonClientAPI::SetProg(const char *v)
{
    // Kept here and not sent at once: RunCommand joins it with progSuffix for each command, so a
    // new text shows from the next command on.
    prog.Set(v);
    return 0;
}

int PythonClientAPI::SetTicketFile(const char *v)
{
    client.SetTicketFile(v);
    ticketFile.Set(v);
    return 0;
}

const char *PythonClientAPI::GetPassword()
{
    return TextOf(client.GetPassword());
}

int PythonClientAPI::SetPassword(const char *v)
{
    client.SetPassword(v);
    return 0;
}

const char *PythonClientAPI::GetPassword2()
{
    return TextOf(client.GetPassword2());
}

int PythonClientAPI::SetAccessToken(const char *v)
{
    // The client is given the address of the member, not of a local, so the pointer stays good for
    // the life of this object.
    accessToken.Set(v);
    client.SetAccessToken(&accessToken);
    return 0;
}

const char *PythonClientAPI::GetUser()
{
    return TextOf(client.GetUser());
}

int PythonClientAPI::SetUser(const char *v)
{
    client.SetUser(v);
    return 0;
}

int PythonClientAPI::SetVersion(const char *v)
{
    // RunCommand sends the version with each command, and leaves it out while it is empty.
    version.Set(v);
    return 0;
}

int PythonClientAPI::SetEncoding(const char *v)
{
    specMgr.SetEncoding(v);
    return 0;
}

// Object attributes.

PyObject *PythonClientAPI::GetInput()
{
    return NewRef(user.GetInput());
}

int PythonClientAPI::SetInput(PyObject *v)
{
    debug.debug(1, "[ZV] Received input for next command");
    // The user returns an object to be released on success and null on failure. After the release
    // done is merely compared with null, so nothing is read through it.
    PyObject *done = user.SetInput(v);
    Py_XDECREF(done);
    return done ? 0 : -1;
}

PyObject *PythonClientAPI::GetResolver()
{
    return NewRef(user.GetResolver());
}

int PythonClientAPI::SetResolver(PyObject *v)
{
    debug.debug(1, "[ZV] Received resolver used for resolve");
    PyObject *done = user.SetResolver(v);
    Py_XDECREF(done);
    return done ? 0 : -1;
}

PyObject *PythonClientAPI::GetHandler()
{
    return NewRef(user.GetHandler());
}

int PythonClientAPI::SetHandler(PyObject *v)
{
    debug.debug(1, "[ZV] Received iterator object");
    PyObject *done = user.SetHandler(v);
    if (!done)
        return -1;
    Py_DECREF(done);
    // Whether the client needs a break depends on the handler, so the choice is made again once
    // the user has accepted the new one. SetProgress does the same for the progress object.
    UpdateBreak(false);
    return 0;
}

PyObject *PythonClientAPI::GetProgress()
{
    return NewRef(user.GetProgress());
}

int PythonClientAPI::SetProgress(PyObject *v)
{
    debug.debug(1, "[ZV] Received progress object");
    PyObject *done = user.SetProgress(v);
    if (!done)
        return -1;
    Py_DECREF(done);
    UpdateBreak(false);
    return 0;
}

PyObject *PythonClientAPI::GetErrors()
{
    return NewRef(user.GetResults().GetErrors());
}

PyObject *PythonClientAPI::GetWarnings()
{
    return NewRef(user.GetResults().GetWarnings());
}

PyObject *PythonClientAPI::GetMessages()
{
    return NewRef(user.GetResults().GetMessages());
}

// Returns a new list of the client's configuration file paths, which is empty when the client has
// none.
PyObject *PythonClientAPI::GetConfigFiles()
{
    debug.debug(1, "[ZV] GetConfigFiles");
    StrArray *configs = client.GetConfigs();
    int count = configs ? configs->Count() : 0;
    PyObject *list = PyList_New(count);
    for (int i = 0; list && i < count; ++i) {
        const StrBuf *path = configs->Get(i);
        PyObject *item = CreatePythonStringAndSize(path->Text(), path->Length());
        if (!item) {
            // Dropping the half-filled list also releases the items stored so far; list slots not
            // yet filled are null, which Python allows here. The null list is then returned with
            // the exception set.
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, i, item);
    }
    return list;
}

PyObject *PythonClientAPI::GetTrackOutput()
{
    return NewRef(user.GetResults().GetTrack());
}

PyObject *PythonClientAPI::GetMembers()
{
    debug.debug(1, "[ZV] GetMembers");
    PyObject *list = PyList_New(0);
    // Once anything fails, list is null and the remaining calls do nothing, so the loops need no
    // checks. PyList_Append takes its own reference, which is why item is released in each case.
    auto add = [&list](const char *name) {
        PyObject *item = list ? PyUnicode_FromString(name) : nullptr;
        if (!item || PyList_Append(list, item) < 0)
            Py_CLEAR(list);
        Py_XDECREF(item);
    };
    for (const IntRow &row : intRows)
        add(row.name);
    for (const StringRow &row : stringRows)
        add(row.name);
    for (const ObjectRow &row : objectRows)
        add(row.name);
    return list;
}

// Makes sure the server facts are known before a getter reads them. RunCommand collects them with
// the first command on a connection; if none has run yet, "info" is run for that purpose and its
// output dropped. Like any command it resets the user first. False means an exception is set.
bool PythonClientAPI::ReadFacts()
{
    if (!Connecting()) {
        Refuse("Not connected to a Zorvane server");
        return false;
    }
    if (!(flags & FactsRead)) {
        PyObject *out = Run("info", 0, nullptr);
        if (!out)
            return false;
        Py_DECREF(out);
    }
    return true;
}

PyObject *PythonClientAPI::GetServerLevel()
{
    return ReadFacts() ? PyLong_FromLong(serverLevel) : nullptr;
}

PyObject *PythonClientAPI::GetServerCaseInsensitive()
{
    if (!ReadFacts())
        return nullptr;
    // Any nonzero value becomes True, so the bit needs no shifting.
    return PyBool_FromLong(flags & ServerNoCase);
}

PyObject *PythonClientAPI::GetServerUnicode()
{
    if (!ReadFacts())
        return nullptr;
    return PyBool_FromLong(flags & ServerUnicode);
}

PyObject *PythonClientAPI::GetLogger()
{
    return debug.getLogger();
}

int PythonClientAPI::SetLogger(PyObject *v)
{
    debug.setLogger(v);
    return 0;
}

// Connection.

bool PythonClientAPI::InitConnection(Error *e)
{
    // The protocol setting has to be in place before Init. The caller must hold the interpreter
    // lock, and on failure finds the per-connection flags cleared and the reason in e.
    if (flags & Track)
        client.SetProtocol("track");
    flags &= ~PerConnection;
    {
        // The inner scope takes the lock back before the flags change and UpdateBreak looks at
        // Python objects.
        ReleasedLock unlocked;
        client.Init(e);
    }
    if (e->Test())
        return false;
    flags |= IsConnected;
    // Forced, because breakInstalled may still describe the previous connection and would make
    // UpdateBreak skip the call.
    UpdateBreak(true);
    return true;
}

void PythonClientAPI::DropConnection()
{
    // Running out of memory while closing must not keep the flags from being cleared, or this
    // object would go on treating the connection as open.
    try {
        FinalConnection();
    } catch (const std::bad_alloc &) {
    }
    flags &= ~PerConnection;
}

// Closes the connection and ignores any error from doing so. The flags are left alone: callers
// clear them, or reconnect through InitConnection, which does it.
void PythonClientAPI::FinalConnection()
{
    Error e;
    ReleasedLock unlocked;
    client.Final(&e);
}

// Installs the user as the client's break while a handler, a progress object or a keep-alive
// callable is set, and removes it when none is. Without a connection it does nothing, since
// InitConnection calls it again with force.
void PythonClientAPI::UpdateBreak(bool force)
{
    if (!Connecting())
        return;
    bool wanted =
        user.GetHandler() != Py_None || user.GetProgress() != Py_None || user.HasKeepAlive();
    // A running command keeps its break until it ends.
    if (depth && !wanted)
        return;
    if (!force && wanted == breakInstalled)
        return;
    client.SetBreak(wanted ? static_cast<KeepAlive *>(&user) : nullptr);
    breakInstalled = wanted;
}

PyObject *PythonClientAPI::Connect()
{
    debug.debug(1, "[ZV] Connecting to Zorvane");
    if (depth)
        return Refuse("Can't connect while a command is running.");
    // A second connect is harmless: it warns and returns None, unless the warning filters turn the
    // warning into an exception.
    if (Connecting()) {
        if (PyErr_WarnEx(PyExc_UserWarning, "ZV.connect() - Zorvane client already connected!", 1) <
            0)
            return nullptr;
        Py_RETURN_NONE;
    }
    Error e;
    if (InitConnection(&e))
        Py_RETURN_NONE;
    if (!exceptionLevel)
        Py_RETURN_FALSE;
    return Except("ZV.connect()", &e);
}

// Asking can change state: when the client reports a dropped connection and no command is running,
// it is closed through Disconnect. While a command runs the answer is just False, and Run deals
// with the connection when the command ends.
PyObject *PythonClientAPI::Connected()
{
    if (!Connecting())
        Py_RETURN_FALSE;
    if (!client.Dropped())
        Py_RETURN_TRUE;
    if (!depth) {
        PyObject *done = Disconnect();
        if (!done)
            return nullptr;
        Py_DECREF(done);
    }
    Py_RETURN_FALSE;
}

PyObject *PythonClientAPI::Disconnect()
{
    debug.debug(1, "[ZV] Disconnect");
    if (depth)
        return Refuse("Can't disconnect while a command is running.");
    if (!Connecting()) {
        if (PyErr_WarnEx(PyExc_UserWarning, "ZV.disconnect() - Not connected!", 1) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    // The spec definitions and the user's state are reset along with the connection, so a caller
    // that still needs the results must use them first, as Run does.
    FinalConnection();
    flags &= ~PerConnection;
    specMgr.Reset();
    user.Reset();
    Py_RETURN_NONE;
}

// Running commands.

PyObject *PythonClientAPI::Run(const char *cmd, int argc, char *const *argv)
{
    // Runs one command from start to finish: resets the user, runs, repairs or closes the
    // connection, then picks one outcome. It returns the output, False, or null with an exception
    // set.
    StrBuf cmdString;
    cmdString << "\"zv " << cmd;
    for (int i = 0; i < argc; ++i)
        cmdString << " " << argv[i];
    cmdString << "\"";
    StrBuf line;
    line << "[ZV] Executing " << cmdString;
    debug.info(line.Text());

    // Python callbacks run during a command and can call back into this object. A nested run would
    // disturb the command in progress, so it gets a warning and False, whatever exceptionLevel is.
    if (depth) {
        if (PyErr_WarnEx(PyExc_UserWarning, "ZV.run() - Can't execute nested Zorvane commands.",
                         1) < 0)
            return nullptr;
        Py_RETURN_FALSE;
    }

    // Done before the connection check, so that "not connected." does not go out with the errors
    // of an earlier command attached by Except.
    user.Reset();
    user.SetCommand(cmd);
    if (!Connecting()) {
        if (!exceptionLevel)
            Py_RETURN_FALSE;
        return Except("ZV.run()", "not connected.");
    }

    // Taken before the command, so that a different count afterwards shows a fatal error that came
    // up during this run.
    int fatals = client.GetFatals();
    ++depth;
    client.SetRPCRetries(rpcRetries);
    user.StartRun(rpcRetries > 0);
    bool outOfMemory = false;
    // The catch only notes the failure, so that EndRun and the decrement of depth happen on both
    // paths. If depth stayed raised, each later run, connect or disconnect would be turned away.
    try {
        RunCommand(cmd, argc, argv);
    } catch (const std::bad_alloc &) {
        outOfMemory = true;
    }
    user.EndRun();
    --depth;
    if (outOfMemory) {
        // The stream stopped at an unknown point: the connection goes with the command.
        DropConnection();
        return PyErr_NoMemory();
    }
    // Comes after depth is back down, so a handler removed during the command now gives up its
    // break.
    UpdateBreak(false);

    zvpy::ZVResult &results = user.GetResults();
    // Two different endings. If the user stopped the command, the connection is closed and opened
    // again. If the command met a fatal error instead, the connection is closed and stays closed.
    // In both cases the results are kept for the report below.
    if (client.Dropped() && !user.Alive()) {
        // The caller stopped the command: the connection is repaired at once.
        SavedException saved;
        if (user.IsCancelled()) {
            Error cancelled;
            cancelled.Set(commandCancelled);
            results.AddError(&cancelled);
        }
        FinalConnection();
        Error e;
        // A failed reconnect is added to the command's errors, and this object is then left
        // unconnected.
        if (!InitConnection(&e))
            results.AddError(&e);
    } else if (fatals != client.GetFatals() && Connecting()) {
        FinalConnection();
        flags &= ~PerConnection;
        specMgr.Reset();
    }

    // The checks from here on set the precedence: an exception that is current now, then the one
    // the user holds as pending, then the command's errors, then its warnings, and last the
    // output.
    user.TakeKeepAliveException();
    if (PyErr_Occurred()) {
        // Raised by the handler's own machinery; it goes out in place of a pending one.
        user.ClearPendingException();
        return nullptr;
    }
    PyObject *type, *value, *traceback;
    if (user.GetPendingException(&type, &value, &traceback)) {
        // PyErr_Restore takes over the three references, so they are not released here.
        PyErr_Restore(type, value, traceback);
        return nullptr;
    }

    // At level 0 errors do not raise: the output is returned and the caller finds them in the
    // errors attribute.
    if (results.ErrorCount() && exceptionLevel) {
        // The exception is built before Disconnect, which resets the user. It is then set aside,
        // because Disconnect logs and may run Python code that must not start with an exception
        // set.
        Except("ZV#run", "Errors during command execution", cmdString);
        if (results.FatalError() && Connecting()) {
            SavedException saved;
            PyObject *done = Disconnect();
            Py_XDECREF(done);
        }
        return nullptr;
    }
    if (results.WarningCount() && exceptionLevel >= 2)
        return Except("ZV#run", "Warnings during command execution", cmdString);

    PyObject *out = results.GetOutput();
    // Python requires an exception with every null result, so a bare null from GetOutput is
    // reported as lack of memory.
    if (!out && !PyErr_Occurred())
        PyErr_NoMemory();
    return out;
}

void PythonClientAPI::RunCommand(const char *cmd, int argc, char *const *argv)
{
    // Sets up the program text, version and variables afresh for each command, runs it without the
    // interpreter lock, and reads the server facts after the first one. Run does the bookkeeping
    // around it and catches std::bad_alloc.
    StrBuf progText;
    progText << prog << progSuffix;
    client.SetProg(progText.Text());
    if (version.Length())
        client.SetVersion(version.Text());

    if (flags & Tagged)
        client.SetVar("tag");
    // The stored switches count only from a certain API level. With both on at level 80,
    // enableStreams is sent (80 >= 70) and enableGraph is not (80 < 82).
    if ((flags & Streams) && apiLevel >= 70)
        client.SetVar("enableStreams");
    if ((flags & Graph) && apiLevel >= 82)
        client.SetVar("enableGraph");
    // Same order as the slots of limits, which the loop below walks by index.
    static const char *const limitNames[] = {"maxResults", "maxScanRows", "maxLockTime",
                                             "maxOpenFiles", "maxMemory"};
    for (size_t i = 0; i < std::size(limitNames); ++i)
        if (limits[i])
            client.SetVar(limitNames[i], limits[i]);
    if (user.GetProgress() != Py_None)
        client.SetVar("progress", 1);

    {
        // Every callback of the user takes the lock itself.
        ReleasedLock unlocked;
        client.SetArgv(argc, argv);
        client.Run(cmd, &user);
    }

    // Runs once per set of facts. For "nocase" it is enough that the value is present, while
    // "unicode" must also be a nonzero number.
    if (!(flags & FactsRead)) {
        if (const StrPtr *level = client.GetProtocol("server2"))
            serverLevel = level->Atoi();
        if (client.GetProtocol("nocase"))
            flags |= ServerNoCase;
        if (const StrPtr *unicode = client.GetProtocol("unicode"))
            if (unicode->Atoi())
                flags |= ServerUnicode;
        flags |= FactsRead;
    }
}

// Forms.

PyObject *PythonClientAPI::ParseSpec(const char *type, const char *form)
{
    // Without a definition for the type the form cannot be parsed; that gives False at level 0 and
    // an exception otherwise.
    if (!specMgr.HaveSpecDef(type)) {
        if (!exceptionLevel)
            Py_RETURN_FALSE;
        StrBuf message;
        message << "No spec definition for " << type << " objects.";
        return Except("ZV.parse_spec()", message.Text());
    }
    Error e;
    PyObject *spec = specMgr.StringToSpec(type, form, &e);
    // Null means that a Python exception is already set, so e is not consulted.
    if (!spec)
        return nullptr;
    // Anything below a warning still returns the result. From E_WARN up the parsed object is
    // dropped, and e is raised or, at level 0, replaced by False.
    if (e.GetSeverity() < E_WARN)
        return spec;
    Py_DECREF(spec);
    if (!exceptionLevel)
        Py_RETURN_FALSE;
    return Except("ZV.parse_spec()", &e);
}

PyObject *PythonClientAPI::FormatSpec(const char *type, PyObject *dict)
{
    if (!specMgr.HaveSpecDef(type)) {
        if (!exceptionLevel)
            Py_RETURN_FALSE;
        StrBuf message;
        message << "No spec definition for " << type << " objects.";
        return Except("ZV.format_spec()", message.Text());
    }
    Error e;
    StrBuf form;
    specMgr.SpecToString(type, dict, form, &e);
    // Python errors from reading the dict come first; e covers problems with the form itself.
    if (PyErr_Occurred())
        return nullptr;
    if (e.GetSeverity() < E_WARN)
        return CreatePythonStringAndSize(form.Text(), form.Length());
    // Returns None here, while a missing definition above returns False.
    if (!exceptionLevel)
        Py_RETURN_NONE;
    // Fmt fills its buffer afresh: the reason is formatted apart and follows the fixed text.
    StrBuf reason, message;
    e.Fmt(reason, EF_PLAIN);
    message << "Error converting hash to a string." << reason;
    return Except("ZV.format_spec()", message.Text());
}

PyObject *PythonClientAPI::DefineSpec(const char *type, const char *definition)
{
    specMgr.AddSpecDef(type, definition);
    Py_RETURN_TRUE;
}

PyObject *PythonClientAPI::SpecFields(const char *type)
{
    if (!specMgr.HaveSpecDef(type)) {
        if (!exceptionLevel)
            Py_RETURN_FALSE;
        StrBuf message;
        message << "No spec definition for " << type << " objects.";
        return Except("ZV.spec_fields()", message.Text());
    }
    return specMgr.SpecFields(type);
}

// Settings store, protocol and variables.

const char *PythonClientAPI::GetEnv(const char *name)
{
    return enviro->Get(name);
}

PyObject *PythonClientAPI::SetEnv(const char *name, const char *value)
{
    Error e;
    enviro->Set(name, value, &e);
    // Messages up to E_INFO count as success. Above that the result is False at level 0 and an
    // exception otherwise.
    if (e.GetSeverity() <= E_INFO)
        Py_RETURN_TRUE;
    if (!exceptionLevel)
        Py_RETURN_FALSE;
    return Except("ZV.set_env()", &e);
}

PyObject *PythonClientAPI::SetProtocol(const char *name, const char *value)
{
    client.SetProtocol(name, value);
    Py_RETURN_NONE;
}

PyObject *PythonClientAPI::GetProtocol(const char *name)
{
    const StrPtr *value = client.GetProtocol(name);
    // None tells a value that is not set from one that is set but empty.
    if (!value)
        Py_RETURN_NONE;
    return CreatePythonStringAndSize(value->Text(), value->Length());
}

PyObject *PythonClientAPI::SetVar(const char *name, const char *value)
{
    client.SetVar(name, value);
    Py_RETURN_NONE;
}

PyObject *PythonClientAPI::IsIgnored(const char *path)
{
    Ignore *ignore = client.GetIgnore();
    if (!ignore)
        Py_RETURN_FALSE;
    StrBuf file(client.GetIgnoreFile());
    return PyBool_FromLong(ignore->Reject(StrRef(path), file, nullptr));
}

PyObject *PythonClientAPI::DisableTmpCleanup()
{
    user.DisableTmpCleanup();
    Py_RETURN_NONE;
}

void PythonClientAPI::SetBreak(PyObject *callable)
{
    debug.debug(1, "[ZV] Establish the callback");
    // The user must hold the callable first, because UpdateBreak asks it whether there is one.
    user.SetKeepAlive(callable);
    UpdateBreak(false);
}

PyObject *PythonClientAPI::Convert(const char *charset, PyObject *text)
{
    debug.debug(1, "[ZV] Convert");
    // Converts Python text to bytes in the given charset. Charset and conversion problems go
    // through Fail, so the result is null with an exception set, or None after a mere warning at
    // level 0.
    StrBuf message;
    int cs = CharSetApi::Lookup(charset);
    if (cs < 0) {
        message << "Unknown or unsupported charset: " << charset;
        return Fail("ZV.__convert", message.Text()) < 0 ? nullptr : Py_NewRef(Py_None);
    }

    Py_ssize_t length = 0;
    const char *utf8 = GetPythonString(text, &length);
    if (!utf8)
        return nullptr;
    // The text is already UTF-8 at this point, so no converter is needed.
    if (cs == CharSetApi::UTF_8)
        return PyBytes_FromStringAndSize(utf8, length);

    // The converter belongs to this function. From here on there is one way out, through the
    // delete at the end, so a new early return would leak it.
    CharSetCvt *cvt = CharSetCvt::FindCvt(CharSetApi::UTF_8, cs);
    if (!cvt) {
        message << "Cannot convert to charset: " << charset;
        return Fail("ZV.__convert", message.Text()) < 0 ? nullptr : Py_NewRef(Py_None);
    }
    int outLength = 0;
    const char *out = cvt->FastCvt(utf8, static_cast<int>(length), &outLength);
    PyObject *result = nullptr;
    if (out) {
        // Copies the bytes while the converter still exists, so the result does not depend on a
        // buffer that may belong to it.
        result = PyBytes_FromStringAndSize(out, outLength);
    } else {
        switch (cvt->LastErr()) {
        case CharSetCvt::NOMAPPING:
            message << "Translation of file content failed";
            break;
        case CharSetCvt::PARTIALCHAR:
            message << "Partial character in translation";
            break;
        default:
            message << "Cannot convert to charset: " << charset;
            break;
        }
        // If Fail returns -1, result stays null and goes out with the exception that Fail set.
        if (Fail("ZV.__convert", message.Text()) == 0)
            result = Py_NewRef(Py_None);
    }
    delete cvt;
    return result;
}

// Cycle collection.

int PythonClientAPI::Traverse(visitproc visit, void *arg)
{
    // A nonzero result from a visit has to stop the walk and be returned at once, as Python's
    // cycle collector requires. Objects held by debug and by the user are both reported.
    if (int rc = debug.Traverse(visit, arg))
        return rc;
    return user.Traverse(visit, arg);
}

// Breaks reference cycles by letting go of the Python objects that the user and debug hold. The
// logger is replaced by None instead of null.
void PythonClientAPI::Clear()
{
    user.ReleaseObjects();
    debug.setLogger(Py_None);
}

// Tunables.

PyObject *PythonClientAPI::GetTunable(const char *name)
{
    // zvtunable is one object for the whole process, so tunables are not specific to this
    // connection. Unknown names and tunables holding strings raise TypeError.
    int index = zvtunable.GetIndex(name);
    if (index < 0)
        return PyErr_Format(PyExc_TypeError, "Unknown tunable '%s'", name);
    if (zvtunable.IsStringTunable(index))
        return PyErr_Format(PyExc_TypeError, "Tunable '%s' holds a string, not a number", name);
    int value = zvtunable.Value(index);
    int own = zvtunable.Override(index);
    // For indexes below DebugCount the larger of value and override is returned, and an override
    // of -1 is skipped. With a value of 10, an override of 20 gives 20 and an override of 5 gives
    // 10.
    if (index < ZVTunable::DebugCount && own != -1 && own > value)
        value = own;
    return PyLong_FromLong(value);
}

PyObject *PythonClientAPI::SetTunable(const char *name, const char *value)
{
    // Reading the old value first also rejects unknown and string tunables, so nothing is set for
    // them. On success the caller gets this earlier value, not the new one.
    PyObject *before = GetTunable(name);
    if (!before)
        return nullptr;
    // The text goes into a "name=value,..." list, which would read anything else as 0 or, after
    // a comma, as a further setting.
    if (!ZVTunable::IsNumeric(value)) {
        Py_DECREF(before);
        return PyErr_Format(PyExc_ValueError, "Value for tunable '%s' is not a number", name);
    }
    StrBuf item;
    // For the value 5 the text is the tunable's name followed by "=5", a list with a single entry.
    item << name << "=" << value;
    zvtunable.Set(item.Text());
    return before;
}
