// PythonDebug: an adapter's debug level and optional logger. The module's diagnostic lines go by
// level to the logger's methods or to standard error. Leans on the Python C API and ZVDebug.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

class PythonDebug
{
public:
    // Construct and destroy with the interpreter lock held.
    PythonDebug();
    ~PythonDebug();

    PythonDebug(const PythonDebug &) = delete;
    PythonDebug &operator=(const PythonDebug &) = delete;

    // Above 8 also turns on the process-wide RPC tracing, otherwise turns it off.
    void setDebug(int level);
    int getDebug() const { return level; }

    // Any object (null counts as None); kept by an owned reference. The lock must be held.
    void setLogger(PyObject *logger);
    // A new reference.
    PyObject *getLogger();
    int Traverse(visitproc visit, void *arg)
    {
        Py_VISIT(logger);
        return 0;
    }

    // The text goes out as given, without a level check by the caller. These may be called with
    // or without the interpreter lock; they take it themselves around a logger call, and a
    // Python exception pending on the calling thread is set aside for the call and put back.
    void debug(int atLevel, const char *text);
    void info(const char *text);
    void warning(const char *text);
    void error(const char *text);
    void critical(const char *text);

    // Standard error only, never the logger: for lines written while the owner is going away.
    void printDebug(const char *text);
    void printDebug(int atLevel, const char *text);

private:
    void Log(const char *method, const char *text);

    int level = 0;
    PyObject *logger;
};
