// dvcs_init and dvcs_clone: create a personal server in a local directory, or clone one, through
// ServerHelperApi, with a user object of their own; failures raise RuntimeError.
#include "python/zvdvcs.h"

#include <memory>
#include <string>
#include <unistd.h>

#include "client/serverhelperapi.h"
#include "msgs/msgsubsystem.h"
#include "python/pythonclientuser.h"
#include "python/pythondebug.h"
#include "python/specmgr.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// The server whose settings a new personal server copies when the caller names none.
const char defaultServer[] = "localhost:1666";

PyObject *Raise(const char *text)
{
    PyErr_SetString(PyExc_RuntimeError, text);
    return nullptr;
}

PyObject *Raise(const Error &e)
{
    StrBuf text;
    e.Fmt(text, EF_NEWLINE);
    return Raise(text.Text());
}

// The functions' user: error text that the personal server's commands report (which reaches
// a user as text only) counts as an error of the operation, as a message would.
class DvcsUser : public PythonClientUser
{
public:
    using PythonClientUser::OutputError;
    using PythonClientUser::PythonClientUser;
    void OutputError(const char *text) override
    {
        static const ErrorId reported = {ErrorOf(ES_CLIENT, 0, E_FAILED, 0, 1), "%text%"};
        StrBuf trimmed(text);
        trimmed.TrimBlanks();
        Error e;
        e.Set(reported) << trimmed;
        HandleError(&e);
    }
};

// What one call builds and drops: the user object with its debug object and form manager, and
// the process's working directory, which creating a personal server changes, put back at the end.
struct Session
{
    Session() : specMgr(&debug), user(&debug, &specMgr)
    {
        char buf[4096];
        if (getcwd(buf, sizeof buf))
            cwd = buf;
        user.Reset();
    }
    ~Session()
    {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            PyErr_WarnEx(PyExc_RuntimeWarning, "could not return to the working directory", 1);
    }
    // Raises what the operation left: a Python exception of a callback, a cancel, or an error it
    // reported to the user. Null when there is nothing to raise.
    PyObject *Failure(const char *what)
    {
        PyObject *type, *value, *traceback;
        if (user.GetPendingException(&type, &value, &traceback)) {
            PyErr_Restore(type, value, traceback);
            return Py_None;
        }
        if (user.IsCancelled()) {
            std::string text = std::string(what) + " cancelled.";
            Raise(text.c_str());
            return Py_None;
        }
        PyObject *errors = user.GetResults().GetErrors();
        if (user.GetResults().ErrorCount() && errors) {
            PyObject *sep = PyUnicode_FromString("\n");
            PyObject *text = sep ? PyUnicode_Join(sep, errors) : nullptr;
            Py_XDECREF(sep);
            if (text) {
                PyErr_SetObject(PyExc_RuntimeError, text);
                Py_DECREF(text);
            }
            return Py_None;
        }
        return nullptr;
    }
    PyObject *Output()
    {
        PyObject *out = user.GetResults().GetOutput();
        return out ? out : PyList_New(0);
    }

    PythonDebug debug;
    zvpy::SpecMgr specMgr;
    DvcsUser user;
    std::string cwd;
};

// The personal server: created, pointed at the directory, and checked to be new there.
std::unique_ptr<ServerHelperApi> CreatePersonalServer(const char *user, const char *client,
                                                      const char *directory, Session &s)
{
    Error e;
    auto server = std::make_unique<ServerHelperApi>(&e);
    if (e.Test()) {
        Raise(e);
        return nullptr;
    }
    server->SetDvcsDir(directory, &e);
    if (e.Test()) {
        Raise(e);
        return nullptr;
    }
    if (user)
        server->SetUser(user);
    if (client)
        server->SetClient(client);
    int exists;
    Py_BEGIN_ALLOW_THREADS;
    exists = server->Exists(&s.user, &e);
    Py_END_ALLOW_THREADS;
    if (exists) {
        std::string text = std::string("Personal Server already exists at path '") +
                           (directory ? directory : ".") + "'";
        Raise(text.c_str());
        return nullptr;
    }
    if (e.Test()) {
        Raise(e);
        return nullptr;
    }
    return server;
}

// A second object for the remote server at port.
std::unique_ptr<ServerHelperApi> RemoteServer(const char *port)
{
    Error e;
    auto remote = std::make_unique<ServerHelperApi>(&e);
    if (!e.Test())
        remote->SetPort(port, &e);
    if (e.Test()) {
        Raise(e);
        return nullptr;
    }
    return remote;
}

bool CopyConfig(ServerHelperApi &server, const char *port, Session &s)
{
    auto remote = RemoteServer(port);
    if (!remote)
        return false;
    Error e;
    Py_BEGIN_ALLOW_THREADS;
    server.CopyConfiguration(remote.get(), &s.user, &e);
    Py_END_ALLOW_THREADS;
    if (e.Test()) {
        Raise(e);
        return false;
    }
    return true;
}

} // namespace

namespace zvpy {

PyObject *DvcsInit(PyObject *, PyObject *args, PyObject *keywords)
{
    static const char *names[] = {"user",          "client",  "directory", "port",
                                  "casesensitive", "unicode", nullptr};
    const char *user = nullptr, *client = nullptr, *directory = nullptr, *port = nullptr;
    PyObject *caseSensitive = nullptr, *unicode = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "|zzzzO!O!", const_cast<char **>(names), &user,
                                     &client, &directory, &port, &PyBool_Type, &caseSensitive,
                                     &PyBool_Type, &unicode))
        return nullptr;
    Session s;
    auto server = CreatePersonalServer(user, client, directory ? directory : ".", s);
    if (!server)
        return nullptr;
    Error e;
    if (port) {
        if (!CopyConfig(*server, port, s))
            return nullptr;
    } else if (caseSensitive && unicode) {
        server->SetCaseFlag(caseSensitive == Py_True ? "0" : "1", &e);
        server->SetUnicode(unicode == Py_True ? 1 : 0, &e);
    } else if (!CopyConfig(*server, defaultServer, s)) {
        return nullptr;
    }
    if (!e.Test()) {
        Py_BEGIN_ALLOW_THREADS;
        server->InitLocalServer(&s.user, &e);
        Py_END_ALLOW_THREADS;
    }
    if (e.Test())
        return Raise(e);
    if (s.Failure("Initialisation"))
        return nullptr;
    return s.Output();
}

PyObject *DvcsClone(PyObject *, PyObject *args, PyObject *keywords)
{
    static const char *names[] = {"user",   "client", "directory", "depth",    "verbose", "port",
                                  "remote", "file",   "noarchive", "progress", nullptr};
    const char *user = nullptr, *client = nullptr, *directory = nullptr, *verbose = nullptr,
               *port = nullptr, *remote = nullptr, *file = nullptr;
    int depth = 0;
    PyObject *noArchive = nullptr, *progress = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "|zzziO!zzzO!O", const_cast<char **>(names),
                                     &user, &client, &directory, &depth, &PyBool_Type, &verbose,
                                     &port, &remote, &file, &PyBool_Type, &noArchive, &progress))
        return nullptr;
    (void)verbose;
    // The argument checks come before anything is created or contacted.
    if (!port)
        return Raise("Need to specify ZVPORT to clone");
    if (remote && file)
        return Raise("Only specify one of (remote | file)");
    if (!remote && !file)
        return Raise("Need to specify one of (remote | file)");
    Session s;
    if (progress) {
        PyObject *ok = s.user.SetProgress(progress);
        if (!ok)
            return nullptr;
        Py_DECREF(ok);
    }
    auto server = CreatePersonalServer(user, client, directory ? directory : ".", s);
    if (!server)
        return nullptr;
    auto source = RemoteServer(port);
    if (!source)
        return nullptr;
    Error e;
    Py_BEGIN_ALLOW_THREADS;
    if (remote)
        server->PrepareToCloneRemote(source.get(), remote, &s.user, &e);
    else
        server->PrepareToCloneFilepath(source.get(), file, &s.user, &e);
    Py_END_ALLOW_THREADS;
    if (e.Test())
        return Raise(e);
    Py_BEGIN_ALLOW_THREADS;
    server->InitLocalServer(&s.user, &e);
    if (!e.Test())
        server->CloneFromRemote(depth, noArchive == Py_True ? 1 : 0,
                                static_cast<const char *>(nullptr), &s.user, &e);
    Py_END_ALLOW_THREADS;
    if (s.Failure("Clone"))
        return nullptr;
    if (e.Test())
        return Raise(e);
    return s.Output();
}

} // namespace zvpy
