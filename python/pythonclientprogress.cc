// PythonClientProgress: progress slots as calls of the progress object's methods. Leans on the
// Python C API.
#include "python/pythonclientprogress.h"

namespace {

// Holds the interpreter lock and sets aside whatever exception is pending on this thread, which
// is not the progress object's to see, putting it back at the end.
class CallScope
{
public:
    CallScope() : gil(PyGILState_Ensure()) { PyErr_Fetch(&type, &value, &traceback); }
    ~CallScope()
    {
        PyErr_Restore(type, value, traceback);
        PyGILState_Release(gil);
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    PyGILState_STATE gil;
    PyObject *type, *value, *traceback;
};

} // namespace

PythonClientProgress::PythonClientProgress(Owner *u, PyObject *p, int type) : user(u)
{
    CallScope scope;
    progress = Py_NewRef(p ? p : Py_None);
    if (!Skipped())
        Py_XDECREF(Call("init", Py_BuildValue("(i)", type)));
}

PythonClientProgress::~PythonClientProgress()
{
    CallScope scope;
    Py_CLEAR(progress);
    user = nullptr;
}

void PythonClientProgress::Description(const StrPtr *description, int units)
{
    CallScope scope;
    if (Skipped())
        return;
    // A description may quote a file name in any bytes: decoded with replacement, so that it
    // never fails the command by itself.
    PyObject *text =
        description ? PyUnicode_DecodeUTF8(description->Text(), description->Length(), "replace")
                    : PyUnicode_FromString("");
    Py_XDECREF(Call("setDescription", text ? Py_BuildValue("(Ni)", text, units) : nullptr));
}

void PythonClientProgress::Total(long total)
{
    CallScope scope;
    if (Skipped())
        return;
    Py_XDECREF(Call("setTotal", Py_BuildValue("(L)", static_cast<long long>(total))));
}

int PythonClientProgress::Update(long position)
{
    CallScope scope;
    if (Skipped())
        return 1;
    PyObject *result = Call("update", Py_BuildValue("(l)", position));
    if (!result)
        return 1;
    // Only an int (a bool included) asks to stop: a float or a str is ignored.
    if (PyLong_Check(result) && PyObject_IsTrue(result) > 0 && user)
        user->StopCommand(true);
    Py_DECREF(result);
    return 0;
}

void PythonClientProgress::Done(int fail)
{
    CallScope scope;
    if (Skipped())
        return;
    Py_XDECREF(Call("done", Py_BuildValue("(i)", fail)));
}

bool PythonClientProgress::Skipped()
{
    return !progress || progress == Py_None || (user && user->HasPendingException());
}

PyObject *PythonClientProgress::Call(const char *method, PyObject *args)
{
    PyObject *result = nullptr;
    if (args) {
        PyObject *held = Py_NewRef(progress);
        PyObject *fn = PyObject_GetAttrString(held, method);
        if (fn) {
            result = PyObject_Call(fn, args, nullptr);
            Py_DECREF(fn);
        }
        Py_DECREF(held);
        Py_DECREF(args);
    }
    if (result)
        return result;

    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (user) {
        user->SetPendingException(type, value, traceback);
        user->StopCommand(false);
    } else {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
    return nullptr;
}
