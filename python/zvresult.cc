// zvpy::ZVResult: the result lists of one command. Every list is an owned reference; a list
// handed out stays the holder's when the results move on to new lists.
#include "python/zvresult.h"

#include <cstdio>

#include "python/pythondebug.h"
#include "python/specmgr.h"
#include "python/zvmessage.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace zvpy {

ZVResult::ZVResult(PythonDebug *debug, SpecMgr *specMgr) : specMgr(specMgr), debug(debug)
{
    Reset();
}

ZVResult::~ZVResult()
{
    Py_CLEAR(output);
    Py_CLEAR(warnings);
    Py_CLEAR(errors);
    Py_CLEAR(messages);
    Py_CLEAR(track);
}

void ZVResult::Reset()
{
    PyObject **lists[] = {&output, &warnings, &errors, &messages, &track};
    bool failed = false;
    for (PyObject **list : lists) {
        Py_CLEAR(*list);
        *list = PyList_New(0);
        if (!*list) {
            // The command runs without the list; its items are dropped.
            PyErr_Clear();
            failed = true;
        }
    }
    if (failed)
        std::fputs("[ZVResult::ZVResult] Error creating lists\n", stderr);
    fatal = 0;
}

PyObject *ZVResult::GetOutput()
{
    PyObject *o = output;
    output = nullptr;
    return o;
}

int ZVResult::Append(PyObject *list, PyObject *item)
{
    if (!item)
        return -1;
    int rc = -1;
    if (list)
        rc = PyList_Append(list, item);
    else
        PyErr_SetString(PyExc_RuntimeError, "result list missing");
    Py_DECREF(item);
    return rc;
}

int ZVResult::AppendString(PyObject *list, const char *text)
{
    return Append(list, specMgr->CreatePyString(text));
}

int ZVResult::AddOutput(const char *text)
{
    return AppendString(output, text);
}

int ZVResult::AddOutput(PyObject *item)
{
    return Append(output, item);
}

int ZVResult::AddTrack(PyObject *item)
{
    return Append(track, item);
}

void ZVResult::ClearTrack()
{
    Py_XSETREF(track, PyList_New(0));
    if (!track)
        PyErr_Clear();
}

int ZVResult::Length(PyObject *list)
{
    return list ? static_cast<int>(PyList_GET_SIZE(list)) : 0;
}

int ZVResult::AddError(Error *e)
{
    StrBuf text;
    e->Fmt(text, EF_PLAIN);

    PyObject *list;
    if (e->GetSeverity() <= E_INFO) {
        list = output;
        debug->info(text.Text());
    } else if (e->GetSeverity() == E_WARN) {
        list = warnings;
        debug->warning(text.Text());
    } else {
        list = errors;
        if (e->IsFatal()) {
            fatal = 1;
            debug->critical(text.Text());
        } else {
            debug->error(text.Text());
        }
    }

    // A text the encoding refuses is skipped, but the message is still recorded; its
    // exception is put back afterwards for the caller to keep.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    if (AppendString(list, text.Text()) < 0)
        PyErr_Fetch(&type, &value, &traceback);

    int rc = Append(messages, NewZVMessage(*e, specMgr));
    if (type) {
        if (rc < 0)
            PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return -1;
    }
    return rc;
}

void ZVResult::Fmt(const char *prefix, PyObject *list, StrBuf &buf)
{
    buf.Clear();
    if (!list)
        return;
    Py_INCREF(list);
    for (int i = 0; i < Length(list); ++i) {
        buf.Append("\n\t");
        buf.Append(prefix);
        // The list is the program's too: an entry's repr() may change it.
        PyObject *entry = Py_NewRef(PyList_GET_ITEM(list, i));
        PyObject *repr = PyObject_Repr(entry);
        Py_DECREF(entry);
        const char *s = repr ? PyUnicode_AsUTF8(repr) : nullptr;
        if (s)
            buf.Append(s);
        else
            PyErr_Clear();
        Py_XDECREF(repr);
    }
    Py_DECREF(list);
}

} // namespace zvpy
