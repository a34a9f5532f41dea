// PythonKeepAlive: the KeepAlive holding the program's break callable; the transport's poll asks
// it whether the command may go on. Leans on KeepAlive and the Python C API.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>

#include "net/keepalive.h"

class PythonKeepAlive : public KeepAlive
{
public:
    // Construct and destroy with the interpreter lock held.
    PythonKeepAlive();
    ~PythonKeepAlive() override;

    PythonKeepAlive(const PythonKeepAlive &) = delete;
    PythonKeepAlive &operator=(const PythonKeepAlive &) = delete;

    // Any object; None (or null) removes the callable. The lock must be held.
    void SetCallable(PyObject *callable);
    // Read without the interpreter lock.
    bool HasCallable() const { return hasCallable.load(std::memory_order_acquire); }

    // Called from any thread without the interpreter lock; takes it only when a callable is
    // set. The callable's False (or a falsy int) or a raised exception means stop (0).
    int IsAlive() override;

    // The lock must be held for these. The first exception raised by the callable is kept;
    // TakeException hands its three references to the caller and forgets it.
    void ClearException();
    bool TakeException(PyObject **type, PyObject **value, PyObject **traceback);

    // The collector's view of the callable and the kept exception.
    int Traverse(visitproc visit, void *arg);

private:
    void KeepException();

    PyObject *callable;
    std::atomic<bool> hasCallable{false};
    PyObject *keptType = nullptr;
    PyObject *keptValue = nullptr;
    PyObject *keptTraceback = nullptr;
};
