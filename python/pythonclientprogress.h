// PythonClientProgress: the ClientProgress that forwards one progress indicator to the program's
// progress object (a ZV.Progress), whose update may stop the command. Leans on ClientProgress
// and the Python C API.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "client/clientprogress.h"

class PythonClientProgress : public ClientProgress
{
public:
    // What an indicator needs of the client user that made it. Called with the interpreter
    // lock held.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // Once a callback's exception waits to be raised, no progress method is called.
        virtual bool HasPendingException() = 0;
        // Takes over the three references (as PyErr_Fetch hands them out).
        virtual void SetPendingException(PyObject *type, PyObject *value, PyObject *traceback) = 0;
        // The command must end at the next poll; cancelled marks a stop the program asked for
        // (the command then reports "Command cancelled."), not a failure.
        virtual void StopCommand(bool cancelled) = 0;
    };

    // Calls the object's init(type). The client library creates and deletes indicators while
    // the interpreter lock is released: every member takes the lock itself.
    PythonClientProgress(Owner *user, PyObject *progress, int type);
    ~PythonClientProgress() override;

    PythonClientProgress(const PythonClientProgress &) = delete;
    PythonClientProgress &operator=(const PythonClientProgress &) = delete;

    void Description(const StrPtr *description, int units) override;
    void Total(long total) override;
    // 0 after a call that returned, 1 after one that raised or was skipped.
    int Update(long position) override;
    void Done(int fail) override;

private:
    // No call without an object, nor once the user holds a pending exception.
    bool Skipped();
    // Calls the method with the arguments (a new tuple, consumed; null when it could not be
    // built); returns the new result, or null after handing the exception to the user.
    PyObject *Call(const char *method, PyObject *args);

    Owner *user;
    PyObject *progress; // owned: the program may replace its progress object mid-command
};
