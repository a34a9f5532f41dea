// zvpy::ZVResult: what one command produced for the Python program: the output list that run
// returns, warning and error texts, one ZVMessage per message and the tracking lines. Leans on
// Error, the form manager (texts in the chosen encoding) and PythonDebug (each message logged).
#pragma once

#include "python/pythonstring.h"

class Error;
class PythonDebug;
class StrBuf;

namespace zvpy {

class SpecMgr;

class ZVResult
{
public:
    ZVResult(PythonDebug *debug, SpecMgr *specMgr);
    ~ZVResult();

    ZVResult(const ZVResult &) = delete;
    ZVResult &operator=(const ZVResult &) = delete;

    // New empty lists; lists handed out earlier keep their contents.
    void Reset();

    // The output list, now the caller's; null after a failed Reset or an earlier GetOutput.
    PyObject *GetOutput();

    // The newest item of the output list, borrowed; null when there is none.
    PyObject *LastOutput() const
    {
        return output && PyList_GET_SIZE(output)
                   ? PyList_GET_ITEM(output, PyList_GET_SIZE(output) - 1)
                   : nullptr;
    }

    // The current lists, borrowed (the adapter's attributes hand out new references to them).
    PyObject *GetErrors() const { return errors; }
    PyObject *GetWarnings() const { return warnings; }
    PyObject *GetMessages() const { return messages; }
    PyObject *GetTrack() const { return track; }

    // Each returns 0, or -1 with a Python exception set. The object forms take over the
    // caller's reference, whether or not the append succeeds.
    int AddOutput(const char *text);
    int AddOutput(PyObject *item);
    int AddTrack(PyObject *item);
    void ClearTrack();
    // The text to the output, warnings or errors list by severity and a ZVMessage to the
    // messages list. When the text cannot be made in the encoding, the message is still added
    // and the decoding exception is left set.
    int AddError(Error *e);

    int ErrorCount() const { return Length(errors); }
    int WarningCount() const { return Length(warnings); }
    // Each entry as newline, tab, "[Error]: " (or "[Warning]: ") and its repr().
    void FmtErrors(StrBuf &buf) const { Fmt("[Error]: ", errors, buf); }
    void FmtWarnings(StrBuf &buf) const { Fmt("[Warning]: ", warnings, buf); }

    int AppendString(PyObject *list, const char *text);
    static int Length(PyObject *list);

    void SetApiLevel(int level) { apiLevel = level; }
    int GetApiLevel() const { return apiLevel; }
    // 1 once a fatal message was added since the last Reset.
    int FatalError() const { return fatal; }

    int Traverse(visitproc visit, void *arg)
    {
        Py_VISIT(output);
        Py_VISIT(warnings);
        Py_VISIT(errors);
        Py_VISIT(messages);
        Py_VISIT(track);
        return 0;
    }

private:
    static void Fmt(const char *prefix, PyObject *list, StrBuf &buf);
    static int Append(PyObject *list, PyObject *item);

    PyObject *output = nullptr;
    PyObject *warnings = nullptr;
    PyObject *errors = nullptr;
    PyObject *messages = nullptr;
    PyObject *track = nullptr;
    SpecMgr *specMgr;
    PythonDebug *debug;
    int apiLevel = 101;
    int fatal = 0;
};

} // namespace zvpy
