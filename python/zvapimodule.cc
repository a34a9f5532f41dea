// ZVAPI's start-up: readies the module's types, creates the module with its functions and its own
// exception class, and takes the classes of the companion package ZV that the module relies on.
#include "python/pythonstring.h"

#include <iterator>

#include "python/zvadapter.h"
#include "python/zvdvcs.h"
#include "python/zvmap.h"
#include "python/zvmergedata.h"
#include "python/zvmessage.h"
#include "python/zvpackage.h"
#include "support/ident.h"
#include "support/strbuf.h"

namespace zvpy {
// Null until TakePackageClasses succeeds; after that each holds a strong reference. They are
// process globals, not module state, so ModuleTraverse and ModuleClear do not touch them.
PyObject *zvException = nullptr;
PyObject *outputHandlerClass = nullptr;
PyObject *progressClass = nullptr;
} // namespace zvpy

namespace {

const Ident moduleIdent("@(#)ZVPYTHON/DARWIN109X86_64/2026.2/3176729 (2026.2/3151160 API)",
                        "2026/12/10");

// Python allocates this with the module, using the size in moduleDef, and zero-fills it, so error
// is null until start-up sets it.
struct ModuleState
{
    PyObject *error;
};

// Yields null while the module has no state block. The collector's callbacks below therefore test
// the result, whereas start-up uses it directly once the module exists.
ModuleState *State(PyObject *module)
{
    return static_cast<ModuleState *>(PyModule_GetState(module));
}

PyObject *Identify(PyObject *, PyObject *)
{
    StrBuf text;
    moduleIdent.GetMessage(&text, 0);
    return CreatePythonStringAndSize(text.Text(), text.Length());
}

// Py_VISIT needs the parameter names visit and arg, and returns from this function early when the
// visitor gives a non-zero result.
int ModuleTraverse(PyObject *module, visitproc visit, void *arg)
{
    ModuleState *state = State(module);
    if (state)
        Py_VISIT(state->error);
    return 0;
}

// Py_CLEAR nulls the field before dropping the reference, so code run by that release, or a second
// call, finds no stale pointer.
int ModuleClear(PyObject *module)
{
    ModuleState *state = State(module);
    if (state)
        Py_CLEAR(state->error);
    return 0;
}

// Python picks the call signature from the flags, so they must agree with the function:
// METH_KEYWORDS ones take a third argument, hence the casts.
PyMethodDef moduleMethods[] = {
    {"identify", Identify, METH_NOARGS, "identify($module, /)\n--\n\nIdentify module version"},
    {"dvcs_init", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(zvpy::DvcsInit)),
     METH_VARARGS | METH_KEYWORDS,
     "dvcs_init($module, /, user=None, client=None, directory=None, port=None, casesensitive=None, "
     "unicode=None)\n--\n\nInitialize local server"},
    {"dvcs_clone", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(zvpy::DvcsClone)),
     METH_VARARGS | METH_KEYWORDS,
     "dvcs_clone($module, /, user=None, client=None, directory=None, depth=0, verbose=None, "
     "port=None, remote=None, file=None, noarchive=None, progress=None)\n--\n\nClone local server"},
    {nullptr, nullptr, 0, nullptr},
};

// Creating the module in a single step, as PyInit_ZVAPI does, requires m_slots to be null.
PyModuleDef moduleDef = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "ZVAPI",
    .m_doc = "ZV Python Adapter Module",
    .m_size = sizeof(ModuleState),
    .m_methods = moduleMethods,
    .m_slots = nullptr,
    .m_traverse = ModuleTraverse,
    .m_clear = ModuleClear,
    .m_free = nullptr,
};

struct PackageClass
{
    const char *name;
    const char *missing;
    // Receives the class, and owns a reference to it, once every lookup has succeeded.
    PyObject **ref;
};

const PackageClass packageClasses[] = {
    {"ZVException", "Could not find ZV.ZVException.", &zvpy::zvException},
    {"OutputHandler", "Could not find ZV.OutputHandler.", &zvpy::outputHandlerClass},
    {"Progress", "Could not find ZV.Progress.", &zvpy::progressClass},
};

// Takes the package's classes; nothing is kept unless all of them are found, so a failed start
// leaves no half-set references behind.
bool TakePackageClasses(PyObject *module)
{
    // If ZV is itself still being imported, this returns the partly run module, so its three
    // classes must be defined before it imports ZVAPI.
    PyObject *package = PyImport_ImportModule("ZV");
    if (!package)
        return false;
    // Starts as all nulls, so the release loop can pass over lookups never made. With
    // OutputHandler missing, only entry 0 is filled; it is released and the globals stay as they
    // were.
    PyObject *found[std::size(packageClasses)] = {};
    bool ok = true;
    for (size_t i = 0; ok && i < std::size(packageClasses); ++i) {
        found[i] = PyObject_GetAttrString(package, packageClasses[i].name);
        if (!found[i]) {
            ok = false;
            // Only a missing attribute gets the friendlier text; another exception from the lookup
            // passes through unchanged.
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                PyErr_SetString(State(module)->error, packageClasses[i].missing);
            }
        }
    }
    Py_DECREF(package);
    for (size_t i = 0; i < std::size(packageClasses); ++i) {
        // Moves the new reference into the global and releases the one held before, so running
        // start-up again does not leak.
        if (ok)
            Py_XSETREF(*packageClasses[i].ref, found[i]);
        else
            Py_XDECREF(found[i]);
    }
    return ok;
}

} // namespace

PyMODINIT_FUNC PyInit_ZVAPI()
{
    // A static type must be readied before it is published or instantiated; on failure the
    // exception is already set.
    if (PyType_Ready(&ZVAdapterType) < 0)
        return nullptr;
    if (PyType_Ready(&ZVMapType) < 0)
        return nullptr;
    if (PyType_Ready(&ZVMergeDataType) < 0)
        return nullptr;
    if (PyType_Ready(&ZVActionMergeDataType) < 0)
        return nullptr;
    if (PyType_Ready(&ZVMessageType) < 0)
        return nullptr;

    PyObject *module = PyModule_Create2(&moduleDef, 1013);
    if (!module)
        return nullptr;
    // The module takes its own reference here, so after a failure dropping the module is enough to
    // undo the earlier additions.
    if (PyModule_AddObjectRef(module, "ZVAdapter", reinterpret_cast<PyObject *>(&ZVAdapterType)) <
        0) {
        Py_DECREF(module);
        return nullptr;
    }
    if (PyModule_AddObjectRef(module, "ZVMergeData",
                              reinterpret_cast<PyObject *>(&ZVMergeDataType)) < 0 ||
        PyModule_AddObjectRef(module, "ZVActionMergeData",
                              reinterpret_cast<PyObject *>(&ZVActionMergeDataType)) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    if (PyModule_AddObjectRef(module, "ZVMap", reinterpret_cast<PyObject *>(&ZVMapType)) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    if (PyModule_AddObjectRef(module, "ZVMessage", reinterpret_cast<PyObject *>(&ZVMessageType)) <
        0) {
        Py_DECREF(module);
        return nullptr;
    }

    // Has to exist before TakePackageClasses runs, which raises it when a class is missing. The
    // state owns the new reference.
    State(module)->error = PyErr_NewException("ZVAPI.Error", nullptr, nullptr);
    if (!State(module)->error) {
        Py_DECREF(module);
        return nullptr;
    }
    if (!TakePackageClasses(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
