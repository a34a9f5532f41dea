// PythonKeepAlive: asks the break callable whether the running command may go on, keeping the
// first exception it raises. Leans on the Python C API.
#include "python/pythonkeepalive.h"

PythonKeepAlive::PythonKeepAlive() : callable(Py_NewRef(Py_None)) {}

PythonKeepAlive::~PythonKeepAlive()
{
    hasCallable.store(false, std::memory_order_release);
    Py_CLEAR(callable);
    ClearException();
}

void PythonKeepAlive::SetCallable(PyObject *c)
{
    if (!c)
        c = Py_None;
    PyObject *old = callable;
    callable = Py_NewRef(c);
    hasCallable.exchange(c != Py_None, std::memory_order_acq_rel);
    Py_XDECREF(old);
}

int PythonKeepAlive::IsAlive()
{
    // The poll runs every few hundred milliseconds during every command: without a callable
    // it must cost no lock.
    if (!HasCallable())
        return 1;

    PyGILState_STATE gil = PyGILState_Ensure();
    int alive = 1;
    if (callable && callable != Py_None) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);

        PyObject *held = Py_NewRef(callable);
        PyObject *result = PyObject_CallNoArgs(held);
        Py_DECREF(held);
        if (!result) {
            KeepException();
            alive = 0;
        } else {
            // Only an int (a bool included) answers; anything else leaves the command running.
            if (PyLong_Check(result)) {
                int truth = PyObject_IsTrue(result);
                if (truth < 0) {
                    KeepException();
                    alive = 0;
                } else {
                    alive = truth;
                }
            }
            Py_DECREF(result);
        }

        PyErr_Restore(type, value, traceback);
    }
    PyGILState_Release(gil);
    return alive;
}

void PythonKeepAlive::KeepException()
{
    if (keptType || keptValue) {
        PyErr_Clear();
        return;
    }
    PyErr_Fetch(&keptType, &keptValue, &keptTraceback);
}

void PythonKeepAlive::ClearException()
{
    Py_CLEAR(keptType);
    Py_CLEAR(keptValue);
    Py_CLEAR(keptTraceback);
}

int PythonKeepAlive::Traverse(visitproc visit, void *arg)
{
    Py_VISIT(callable);
    Py_VISIT(keptType);
    Py_VISIT(keptValue);
    Py_VISIT(keptTraceback);
    return 0;
}

bool PythonKeepAlive::TakeException(PyObject **type, PyObject **value, PyObject **traceback)
{
    bool kept = keptType || keptValue;
    *type = keptType;
    *value = keptValue;
    *traceback = keptTraceback;
    keptType = keptValue = keptTraceback = nullptr;
    return kept;
}
