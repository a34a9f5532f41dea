// ZVMergeData and ZVActionMergeData: attribute look-up by table, the description texts, and the
// merge tool run with the interpreter lock released.
#include "python/zvmergedata.h"

#include <cstring>

#include "client/clientmerge.h"
#include "client/clientresolvea.h"
#include "client/clientuser.h"
#include "python/zvpackage.h"
#include "support/error.h"
#include "sys/filesys.h"

namespace {

// Bytes that are not valid UTF-8 become replacement characters, so an odd name or path does not
// raise.
PyObject *Text(const StrPtr &s)
{
    return PyUnicode_DecodeUTF8(s.Text(), s.Length(), "replace");
}

PyObject *Text(const Error &e, int flags = EF_PLAIN)
{
    // An Error without messages skips Fmt and gives an empty str.
    StrBuf s;
    if (e.GetErrorCount() > 0)
        e.Fmt(s, flags);
    return Text(s);
}

PyObject *PathOf(FileSys *f)
{
    // An absent file, such as the base of a two-way merge, reads as None and not as an error.
    if (!f)
        Py_RETURN_NONE;
    return Text(*f->Path());
}

// Sets the exception and returns null, so a getter can return the call directly. RuntimeError
// stands in while the package's exception class has not been looked up.
PyObject *Invalid(const char *type)
{
    StrBuf text;
    text << type << " is only valid during its resolve";
    PyErr_SetString(zvpy::zvException ? zvpy::zvException : PyExc_RuntimeError, text.Text());
    return nullptr;
}

} // namespace

// The merge must not be null, since its names are read here. They are held in StrBuf members, so
// the name getters and GetRepr still work after Invalidate has cleared merge.
PythonMergeData::PythonMergeData(ClientUser *u, ClientMerge *m, const StrPtr &h)
    : ui(u), hint(h), merge(m), yourName(m->GetYourName()), theirName(m->GetTheirName()),
      baseName(m->GetBaseName())
{
}

PyObject *PythonMergeData::GetYourName() const
{
    return Text(yourName);
}

PyObject *PythonMergeData::GetTheirName() const
{
    return Text(theirName);
}

PyObject *PythonMergeData::GetBaseName() const
{
    return Text(baseName);
}

PyObject *PythonMergeData::GetYourPath() const
{
    // The file is reached through the merge, so after Invalidate the path getters raise instead of
    // following a stale pointer.
    return merge ? PathOf(merge->GetYourFile()) : Invalid("ZVMergeData");
}

PyObject *PythonMergeData::GetTheirPath() const
{
    return merge ? PathOf(merge->GetTheirFile()) : Invalid("ZVMergeData");
}

PyObject *PythonMergeData::GetBasePath() const
{
    return merge ? PathOf(merge->GetBaseFile()) : Invalid("ZVMergeData");
}

PyObject *PythonMergeData::GetResultPath() const
{
    return merge ? PathOf(merge->GetResultFile()) : Invalid("ZVMergeData");
}

PyObject *PythonMergeData::GetMergeHint() const
{
    return Text(hint);
}

PyObject *PythonMergeData::RunMerge()
{
    if (!merge)
        return Invalid("ZVMergeData");
    FileSys *base = merge->GetBaseFile();
    FileSys *theirs = merge->GetTheirFile();
    FileSys *yours = merge->GetYourFile();
    FileSys *result = merge->GetResultFile();
    // A two-way merge has neither a base nor a result: there is nothing to run the tool on.
    if (!base || !theirs || !yours || !result)
        Py_RETURN_FALSE;
    Error e;
    // Until PyEval_RestoreThread this thread must not touch Python objects, while other Python
    // threads may run. The returned bools are therefore made only after the lock is back.
    PyThreadState *saved = PyEval_SaveThread(); // the tool may run for long
    ui->Merge(base, theirs, yours, result, &e);
    PyEval_RestoreThread(saved);
    // The outcome is read from e and no exception is raised: a warning or anything worse gives
    // False, while no message or an informational one gives True.
    if (e.GetSeverity() > E_INFO)
        Py_RETURN_FALSE;
    Py_RETURN_TRUE;
}

PyObject *PythonMergeData::GetRepr() const
{
    StrBuf s;
    s << "ZVMergeData\n";
    if (yourName.Length())
        s << "\tyourName: " << yourName << "\n";
    if (theirName.Length())
        s << "\ttheirName: " << theirName << "\n";
    if (baseName.Length())
        s << "\tbaseName: " << baseName << "\n";
    // The file lines need the live merge, so after Invalidate only the names are shown. Files that
    // are null are skipped.
    if (merge) {
        struct
        {
            const char *label;
            FileSys *f;
        } files[] = {{"\tyourFile: ", merge->GetYourFile()},
                     {"\ttheirFile: ", merge->GetTheirFile()},
                     {"\tbaseFile: ", merge->GetBaseFile()},
                     {"\tresultFile: ", merge->GetResultFile()}};
        for (auto &f : files)
            if (f.f)
                s << f.label << *f.f->Path() << "\n";
    }
    return Text(s);
}

// A null info is replaced by None, so the member is non-null from here on and GetInfo can add a
// reference without a test.
PythonActionMergeData::PythonActionMergeData(ClientUser *u, ClientResolveA *r, const StrPtr &h,
                                             PyObject *i)
    : ui(u), hint(h), resolve(r), info(Py_NewRef(i ? i : Py_None))
{
}

PythonActionMergeData::~PythonActionMergeData()
{
    // Releases the reference taken by the constructor, so the interpreter lock must be held when
    // this object is deleted.
    Py_XDECREF(info);
}

PyObject *PythonActionMergeData::GetMergeAction() const
{
    // The action comes as an Error used as a message; Text formats it in the plain form.
    return resolve ? Text(resolve->GetMergeAction()) : Invalid("ZVActionMergeData");
}

PyObject *PythonActionMergeData::GetYoursAction() const
{
    return resolve ? Text(resolve->GetYoursAction()) : Invalid("ZVActionMergeData");
}

PyObject *PythonActionMergeData::GetTheirAction() const
{
    return resolve ? Text(resolve->GetTheirAction()) : Invalid("ZVActionMergeData");
}

PyObject *PythonActionMergeData::GetType() const
{
    return resolve ? Text(resolve->GetType()) : Invalid("ZVActionMergeData");
}

PyObject *PythonActionMergeData::GetMergeHint() const
{
    return Text(hint);
}

PyObject *PythonActionMergeData::GetInfo() const
{
    // Does not depend on resolve, so it works after Invalidate; the caller gets a reference of its
    // own.
    return Py_NewRef(info);
}

PyObject *PythonActionMergeData::GetRepr() const
{
    StrBuf s;
    s << "ZVActionMergeData\n";
    if (resolve) {
        // A label is printed even when its message is empty, unlike the name lines of ZVMergeData.
        auto line = [&s](const char *label, const Error &e) {
            StrBuf t;
            if (e.GetErrorCount() > 0)
                e.Fmt(t, EF_INDENT);
            s << label << t << "\n";
        };
        line("\tmergeAction: ", resolve->GetMergeAction());
        line("\ttheirAction: ", resolve->GetTheirAction());
        line("\tyoursAction: ", resolve->GetYoursAction());
        line("\ttype: ", resolve->GetType());
    }
    // The hint is stored in this object, so after Invalidate the text is the heading and this
    // line.
    s << "\thint: " << hint << "\n";
    return Text(s);
}

namespace {

// Dereferences data without a test: NewZVMergeData fills it before handing the object out, and
// only the dealloc deletes it.
PythonMergeData &MergeOf(PyObject *self)
{
    return *reinterpret_cast<ZVMergeDataObject *>(self)->data;
}

PythonActionMergeData &ActionOf(PyObject *self)
{
    return *reinterpret_cast<ZVActionMergeDataObject *>(self)->data;
}

// Pairs an attribute name with the getter that answers it, which returns a new reference, or null
// with an exception set. A further attribute needs only a row in the table.
struct MergeAttribute
{
    const char *name;
    // Accepts const getters only; RunMerge is not const and is offered through the method table
    // instead.
    PyObject *(PythonMergeData::*get)() const;
};

const MergeAttribute mergeAttributes[] = {
    {"your_name", &PythonMergeData::GetYourName},
    {"their_name", &PythonMergeData::GetTheirName},
    {"base_name", &PythonMergeData::GetBaseName},
    {"your_path", &PythonMergeData::GetYourPath},
    {"their_path", &PythonMergeData::GetTheirPath},
    {"base_path", &PythonMergeData::GetBasePath},
    {"result_path", &PythonMergeData::GetResultPath},
    {"merge_hint", &PythonMergeData::GetMergeHint},
};

// Pointers to members of the two data classes are different types, so each class has its own
// struct and table.
struct ActionAttribute
{
    const char *name;
    PyObject *(PythonActionMergeData::*get)() const;
};

const ActionAttribute actionAttributes[] = {
    {"merge_action", &PythonActionMergeData::GetMergeAction},
    {"yours_action", &PythonActionMergeData::GetYoursAction},
    {"their_action", &PythonActionMergeData::GetTheirAction},
    {"type", &PythonActionMergeData::GetType},
    {"merge_hint", &PythonActionMergeData::GetMergeHint},
    {"info", &PythonActionMergeData::GetInfo},
};

// The table is searched first and the getter runs at each access, so a path read after Invalidate
// raises even if an earlier read worked. Other names, such as run_merge, go to the generic
// look-up.
PyObject *ZVMergeData_getattro(PyObject *self, PyObject *name)
{
    if (PyUnicode_Check(name)) {
        // The text belongs to the str object and is not freed here; null means it could not be
        // encoded, with the exception already set.
        const char *n = PyUnicode_AsUTF8(name);
        if (!n)
            return nullptr;
        for (const MergeAttribute &a : mergeAttributes)
            if (!std::strcmp(n, a.name))
                return (MergeOf(self).*a.get)();
    }
    return PyObject_GenericGetAttr(self, name);
}

// Searches the action table in the same way. The name type is answered with the resolve's type
// text; the Python class stays reachable as __class__.
PyObject *ZVActionMergeData_getattro(PyObject *self, PyObject *name)
{
    if (PyUnicode_Check(name)) {
        const char *n = PyUnicode_AsUTF8(name);
        if (!n)
            return nullptr;
        for (const ActionAttribute &a : actionAttributes)
            if (!std::strcmp(n, a.name))
                return (ActionOf(self).*a.get)();
    }
    return PyObject_GenericGetAttr(self, name);
}

PyObject *ZVMergeData_repr(PyObject *self)
{
    return MergeOf(self).GetRepr();
}

PyObject *ZVActionMergeData_repr(PyObject *self)
{
    return ActionOf(self).GetRepr();
}

PyObject *ZVMergeData_run_merge(PyObject *self, PyObject *)
{
    return MergeOf(self).RunMerge();
}

void ZVMergeData_dealloc(PyObject *self)
{
    // The data goes first, since tp_free releases the memory that holds the pointer to it.
    delete reinterpret_cast<ZVMergeDataObject *>(self)->data;
    Py_TYPE(self)->tp_free(self);
}

void ZVActionMergeData_dealloc(PyObject *self)
{
    delete reinterpret_cast<ZVActionMergeDataObject *>(self)->data;
    Py_TYPE(self)->tp_free(self);
}

// The type keeps a pointer to this array, so it must last as long as the type does; the null row
// marks its end.
PyMethodDef mergeDataMethods[] = {
    {"run_merge", ZVMergeData_run_merge, METH_NOARGS,
     "run_merge($self, /)\n--\n\nRuns the merge tool with this data"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

PyTypeObject ZVMergeDataType = [] {
    // Filled field by field: every slot not named here stays zero, so the type has no
    // constructor and cannot be subclassed.
    PyTypeObject t{};
    // Starts at one, as PyVarObject_HEAD_INIT would set it: a static type is not allocated, so no
    // call sets its count.
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "ZVAPI.ZVMergeData";
    t.tp_basicsize = sizeof(ZVMergeDataObject);
    t.tp_dealloc = ZVMergeData_dealloc;
    t.tp_repr = ZVMergeData_repr;
    t.tp_getattro = ZVMergeData_getattro;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "ZVMergeData - contains merge information for resolve";
    t.tp_methods = mergeDataMethods;
    return t;
}();

// PyType_Ready must run on the type before its first use, because it fills inherited slots such as
// tp_free, which the dealloc calls.
PyTypeObject ZVActionMergeDataType = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "ZVAPI.ZVActionMergeData";
    t.tp_basicsize = sizeof(ZVActionMergeDataObject);
    t.tp_dealloc = ZVActionMergeData_dealloc;
    t.tp_repr = ZVActionMergeData_repr;
    t.tp_getattro = ZVActionMergeData_getattro;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "ZVActionMergeData - contains action merge information for resolve";
    return t;
}();

// Takes over data in both outcomes: on failure it is deleted here, so the caller must not touch it
// after a null return. On success the pointer is good only while the object lives, which matters
// to a caller that keeps it to call Invalidate.
PyObject *NewZVMergeData(PythonMergeData *data)
{
    ZVMergeDataObject *self = PyObject_New(ZVMergeDataObject, &ZVMergeDataType);
    if (!self) {
        delete data;
        return nullptr;
    }
    // PyObject_New sets up only the object header, so data is indeterminate until this line.
    self->data = data;
    return reinterpret_cast<PyObject *>(self);
}

// Follows the ownership rule of NewZVMergeData; deleting the data on failure also gives back its
// reference to info.
PyObject *NewZVActionMergeData(PythonActionMergeData *data)
{
    ZVActionMergeDataObject *self = PyObject_New(ZVActionMergeDataObject, &ZVActionMergeDataType);
    if (!self) {
        delete data;
        return nullptr;
    }
    self->data = data;
    return reinterpret_cast<PyObject *>(self);
}
