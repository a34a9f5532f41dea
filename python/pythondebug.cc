// PythonDebug: debug lines to standard error or to the logger object's methods. Leans on the
// Python C API and ZVDebug.
#include "python/pythondebug.h"

#include <cstdio>
#include <cstring>

#include "support/zvdebug.h"

PythonDebug::PythonDebug() : logger(Py_NewRef(Py_None)) {}

PythonDebug::~PythonDebug()
{
    Py_CLEAR(logger);
}

void PythonDebug::setDebug(int l)
{
    level = l;
    zvdebug.SetLevel(level > 8 ? "rpc=5" : "rpc=0");
}

void PythonDebug::setLogger(PyObject *l)
{
    PyObject *old = logger;
    logger = Py_NewRef(l ? l : Py_None);
    Py_XDECREF(old);
}

PyObject *PythonDebug::getLogger()
{
    return Py_NewRef(logger ? logger : Py_None);
}

void PythonDebug::debug(int atLevel, const char *text)
{
    if (level < atLevel)
        return;
    Log("debug", text);
}

void PythonDebug::info(const char *text)
{
    if (level > 0)
        Log("info", text);
}

void PythonDebug::warning(const char *text)
{
    if (level > 0)
        Log("warning", text);
}

void PythonDebug::error(const char *text)
{
    if (level > 0)
        Log("error", text);
}

void PythonDebug::critical(const char *text)
{
    if (level > 0)
        Log("critical", text);
}

void PythonDebug::printDebug(const char *text)
{
    std::fputs(text ? text : "", stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void PythonDebug::printDebug(int atLevel, const char *text)
{
    if (level >= atLevel)
        printDebug(text);
}

void PythonDebug::Log(const char *method, const char *text)
{
    if (!text)
        text = "";
    PyGILState_STATE gil = PyGILState_Ensure();
    if (!logger || logger == Py_None) {
        PyGILState_Release(gil);
        printDebug(text);
        return;
    }

    // The line may be written while a callback's exception waits to be raised: the logger
    // must neither see it nor lose it.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);

    // Decoded with replacement: a line that quotes server data must not fail to log.
    PyObject *held = Py_NewRef(logger);
    PyObject *line =
        PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
    PyObject *result = nullptr;
    if (line) {
        PyObject *name = PyUnicode_FromString(method);
        if (name) {
            result = PyObject_CallMethodOneArg(held, name, line);
            Py_DECREF(name);
        }
        Py_DECREF(line);
    }
    if (result)
        Py_DECREF(result);
    else
        PyErr_WriteUnraisable(held);
    Py_DECREF(held);

    PyErr_Restore(type, value, traceback);
    PyGILState_Release(gil);
}
