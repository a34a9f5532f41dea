// PythonClientUser's resolves: the program's resolver gets a merge-data object and answers with
// a decision text; without a resolver the merge's own dialogue reads the program's input.
// Leans on ZVMergeData, ZVActionMergeData, ClientMerge and ClientResolveA.
#include "python/pythonclientuser.h"

#include <cstdio>
#include <cstring>

#include "client/clientmerge.h"
#include "client/clientresolvea.h"
#include "python/pythondebug.h"
#include "python/zvmergedata.h"
#include "support/error.h"

namespace {

// Lets the program decide a resolve, or hands it to the merge's own dialogue. Both Resolve
// overloads take the lock through Gil, then branch on the resolver: None with input left runs the
// dialogue, None without input skips with status 0. Otherwise the merge's automatic suggestion
// becomes a hint, the merge is wrapped in a data object, the resolver's method is called with it,
// and ResolverAnswer turns the returned text into a status. A Python exception is kept as pending
// and the resolve returns 0, so nothing is thrown into the client library.
class Gil
{
public:
    Gil() : state(PyGILState_Ensure()) {}
    ~Gil() { PyGILState_Release(state); }
    Gil(const Gil &) = delete;
    Gil &operator=(const Gil &) = delete;

private:
    PyGILState_STATE state;
};

// These numbers must agree with the answers table in ResolverAnswer: a suggestion of 4 goes out as
// "at", and "at" coming back gives 4.
const char *HintOf(MergeStatus s)
{
    switch (s) {
    case 0:
        return "q";
    case 1:
        return "s";
    case 2:
        return "am";
    case 3:
        return "e";
    case 4:
        return "at";
    case 5:
        return "ay";
    default:
        return nullptr;
    }
}

} // namespace

bool PythonClientUser::HasInput() const
{
    // A value that is neither a tuple nor a list, such as a single str, counts as an answer that
    // is left.
    if (!input || input == Py_None)
        return false;
    if (PyTuple_Check(input))
        return PyTuple_GET_SIZE(input) > 0;
    if (PyList_Check(input))
        return PyList_GET_SIZE(input) > 0;
    return true;
}

PyObject *PythonClientUser::MkMergeInfo(ClientMerge *m, const StrPtr &hint)
{
    return NewZVMergeData(new PythonMergeData(this, m, hint));
}

PyObject *PythonClientUser::MkActionMergeInfo(ClientResolveA *r, const StrPtr &hint)
{
    // LastOutput may give null when nothing has been output, and None then stands in for it.
    PyObject *info = results.LastOutput();
    return NewZVActionMergeData(new PythonActionMergeData(this, r, hint, info ? info : Py_None));
}

// Bytes are accepted for action resolves only, where allowEdit is false. The answer stays owned by
// the caller, and text points into it, so it must outlive this call.
MergeStatus PythonClientUser::ResolverAnswer(PyObject *answer, bool allowEdit)
{
    const char *text = nullptr;
    if (PyUnicode_Check(answer))
        text = PyUnicode_AsUTF8(answer);
    else if (!allowEdit && PyBytes_Check(answer))
        text = PyBytes_AS_STRING(answer);
    if (!text) {
        if (PyErr_Occurred())
            KeepPythonError();
        else
            Warn("[ZV::Resolve] Illegal response : Expected String");
        return 0;
    }
    struct
    {
        const char *text;
        MergeStatus status;
    } const answers[] = {{"ay", 5}, {"at", 4}, {"am", 2}, {"ae", 3}, {"s", 1}, {"q", 0}};
    // With allowEdit false, "ae" matches the text but not the condition, so it falls through to
    // the warning and 0.
    for (auto &a : answers)
        if (!std::strcmp(text, a.text) && (allowEdit || a.status != 3))
            return a.status;
    StrBuf warning;
    warning << "[ZV::Resolve] Illegal response : '" << text << "', skipping resolve";
    Warn(warning.Text());
    return 0;
}

MergeStatus PythonClientUser::Resolve(ClientMerge *m, Error *e)
{
    Gil gil;
    debug->debug(2, "[ZV] Resolve()");

    if (resolver == Py_None) {
        if (!HasInput()) {
            Warn("[ZV::Resolve] Resolve called with no resolver and no input -> skipping resolve");
            return 0;
        }
        resolvePrompts = 0;
        MergeStatus s;
        {
            // The dialogue prompts through this user, which takes the lock itself.
            PyThreadState *saved = PyEval_SaveThread();
            // Needs the lock released around it; s is declared outside the block so that the
            // status survives the restore.
            s = m->Resolve(e);
            PyEval_RestoreThread(saved);
        }
        resolvePrompts = -1;
        return s;
    }

    StrRef hint(HintOf(m->AutoResolve(2)));
    PyObject *data = MkMergeInfo(m, hint);
    if (!data) {
        PyErr_Clear();
        Warn("[ZV::Resolve] Failed to create object in MkMergeInfo");
        return 0;
    }
    PyObject *answer = PyObject_CallMethod(resolver, "resolve", "O", data);
    // The resolver may have stored its own reference, so the release below need not destroy the
    // object. It is cut off from the merge first, while the merge is still there.
    reinterpret_cast<ZVMergeDataObject *>(data)->data->Invalidate();
    Py_DECREF(data);
    if (!answer) {
        KeepPythonError();
        return 0;
    }
    MergeStatus s = ResolverAnswer(answer, true);
    Py_DECREF(answer);
    return s;
}

MergeStatus PythonClientUser::Resolve(ClientResolveA *r, int, Error *e)
{
    Gil gil;
    debug->debug(2, "[ZV] Resolve(Action)");

    if (resolver == Py_None) {
        if (!HasInput()) {
            Warn("[ZV::Resolve] Resolve called with no resolver and no input -> skipping resolve");
            return 0;
        }
        resolvePrompts = 0;
        MergeStatus s;
        {
            // The thread state must be restored before gil is destroyed, since its destructor
            // releases a lock this thread has to hold.
            PyThreadState *saved = PyEval_SaveThread();
            s = r->Resolve(0, e);
            PyEval_RestoreThread(saved);
        }
        resolvePrompts = -1;
        return s;
    }

    MergeStatus suggest = r->AutoResolve(2);
    // A suggestion of 3 is edit, which an action resolve cannot take; it is reported and offered
    // as "q", like an unknown number.
    const char *hintText = suggest == 3 ? nullptr : HintOf(suggest);
    if (!hintText) {
        std::fprintf(stderr, "Unknown autoMerge result %d encountered\n", suggest);
        hintText = "q";
    }
    PyObject *data = MkActionMergeInfo(r, StrRef(hintText));
    if (!data) {
        PyErr_Clear();
        Warn("[ZV::Resolve] Failed to create object in MkMergeInfo");
        return 0;
    }
    PyObject *answer = PyObject_CallMethod(resolver, "actionResolve", "O", data);
    reinterpret_cast<ZVActionMergeDataObject *>(data)->data->Invalidate();
    Py_DECREF(data);
    if (!answer) {
        KeepPythonError();
        return 0;
    }
    MergeStatus s = ResolverAnswer(answer, false);
    Py_DECREF(answer);
    return s;
}
