// ZVAdapter: translates attribute access, keyword construction and method calls into the settings
// and operations of the instance's PythonClientAPI, with the argument checks and error texts.
#include "python/zvadapter.h"

#include <cstring>
#include <new>
#include <vector>

#include "python/pythonclientapi.h"

namespace {

using Table = PythonClientAPI::Table;

// The cast holds because the interpreter passes these slots and methods only instances of
// ZVAdapterType or its subclasses. The pointer can be null between allocation and the end of
// AdapterNew, which is why the slots that the collector may call test it first.
PythonClientAPI *Api(PyObject *self)
{
    return reinterpret_cast<ZVAdapterObject *>(self)->api;
}

// The names of the settings whose values an error text never shows.
bool IsSecret(const char *name)
{
    // The match is exact and case-sensitive. A new setting whose value must stay out of messages
    // has to be added here, since AdapterSetattro asks this before it formats a refused value.
    return !std::strcmp(name, "password") || !std::strcmp(name, "access_token");
}

// GetPythonString for texts that go on as C strings: an embedded NUL would cut them short
// without notice, so it is refused.
const char *GetText(PyObject *obj)
{
    // The stored length is compared with the C length: for "ab\0c" that is 4 against 2, so
    // ValueError is raised. A null from GetPythonString passes through unchanged. The text belongs
    // to obj, so a caller must keep obj alive while it uses the pointer.
    Py_ssize_t length = 0;
    const char *text = GetPythonString(obj, &length);
    if (text && std::strlen(text) != static_cast<size_t>(length)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    return text;
}

// Subclasses of str and bytes count too. Callers ask this before GetText, so that other types get
// the caller's own TypeError or, in Run, go through str().
bool IsText(PyObject *obj)
{
    return PyUnicode_Check(obj) || PyBytes_Check(obj);
}

// The value of an int object as a 32-bit attribute; false with the exception set.
bool IntValue(PyObject *value, const char *what, const char *name, int &out)
{
    // -1 is both a legal value and the error mark, so only a pending exception tells them apart.
    // An int beyond 64 bits fails here with Python's own OverflowError, while 2147483648 converts
    // and is then refused by the range check with the setting's name.
    long long v = PyLong_AsLongLong(value);
    if (v == -1 && PyErr_Occurred())
        return false;
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "Value out of range for %s : %s", what, name);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// The positional and keyword arguments are ignored here; AdapterInit applies the keywords once the
// object exists. The allocator zeroes the memory, so api reads as null if the collector visits the
// object before the API has been built.
PyObject *AdapterNew(PyTypeObject *type, PyObject *, PyObject *)
{
    auto *self = reinterpret_cast<ZVAdapterObject *>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    try {
        self->api = new PythonClientAPI;
    } catch (const std::bad_alloc &) {
        // No C++ exception may cross into the interpreter.
        self->api = nullptr;
        // Setting the exception is enough here: the check below then drops the object in the same
        // way as for a refused setting.
        PyErr_NoMemory();
    }
    if (PyErr_Occurred()) {
        // Construction refused a setting (an unknown ZVCHARSET): the adapter is dropped and only
        // that exception goes out.
        PyObject *excType, *excValue, *excTraceback;
        // The exception is set aside because dropping the object runs its deallocation, which may
        // run Python code that must not see or replace a pending exception. PyErr_Restore takes
        // the three references back, so they are not released here.
        PyErr_Fetch(&excType, &excValue, &excTraceback);
        Py_DECREF(self);
        PyErr_Restore(excType, excValue, excTraceback);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(self);
}

// Runs when the last reference goes, also for an object that AdapterNew gives up halfway; api is
// then null and deleting it does nothing.
void AdapterDealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<ZVAdapterObject *>(obj);
    // Deleting the API may run Python code and a collection: the collector must not see the
    // instance half gone.
    PyObject_GC_UnTrack(obj);
    delete self->api;
    self->api = nullptr;
    // The free function is taken from the object's actual type, so that an instance of a subclass
    // is released by the function matching its allocation.
    Py_TYPE(obj)->tp_free(obj);
}

int AdapterTraverse(PyObject *obj, visitproc visit, void *arg)
{
    // Tracked from allocation on: the API may not be there yet.
    PythonClientAPI *api = Api(obj);
    // A nonzero result from the visitor must reach the collector unchanged, as it means that the
    // traversal is to stop.
    return api ? api->Traverse(visit, arg) : 0;
}

int AdapterClear(PyObject *obj)
{
    // Only the contents of the API are cleared, to break reference cycles. The API object itself
    // stays until AdapterDealloc, so methods called on the instance after this still find a valid
    // pointer.
    if (PythonClientAPI *api = Api(obj))
        api->Clear();
    return 0;
}

PyObject *AdapterRepr(PyObject *)
{
    return PyUnicode_FromString("ZVAdapter");
}

// The Python type of each value picks the table: an int needs a name in the Int table, a str one
// in the String table. bool is a subclass of int, so True goes in as 1. Keywords are applied one
// at a time, so those before a refused one have already reached the API.
int AdapterInit(PyObject *self, PyObject *, PyObject *kwds)
{
    if (!kwds)
        return 0;
    PythonClientAPI *api = Api(self);
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    // PyDict_Next lends key and value without new references, and the dict must not change size
    // during the loop. The texts taken from them stay valid because kwds holds both.
    while (PyDict_Next(kwds, &pos, &key, &value)) {
        const char *name = IsText(key) ? GetText(key) : nullptr;
        if (!name) {
            // GetText may have set its own error, such as the one for an embedded NUL; the general
            // TypeError is used only when nothing is pending.
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "Keyword name must be a string");
            return -1;
        }
        if (PyLong_Check(value)) {
            if (!api->Has(Table::Int, name, true)) {
                PyErr_Format(PyExc_AttributeError, "No integer keyword with name %s", name);
                return -1;
            }
            int v;
            if (!IntValue(value, "keyword", name, v))
                return -1;
            if (int result = api->SetInt(name, v))
                return result;
        } else if (PyUnicode_Check(value)) {
            if (!api->Has(Table::String, name, true)) {
                PyErr_Format(PyExc_AttributeError, "No string keyword with name %s", name);
                return -1;
            }
            const char *text = GetText(value);
            if (!text)
                return -1;
            if (int result = api->SetString(name, text))
                return result;
        }
    }
    return 0;
}

// Every attribute read comes through here, method lookups included. The tables are asked first, in
// the order Int, String, Object, so a setting hides a method or subclass attribute of the same
// name. Only a name in none of them reaches the generic lookup, which finds the methods.
PyObject *AdapterGetattro(PyObject *self, PyObject *nameObj)
{
    const char *name = GetText(nameObj);
    if (!name)
        return nullptr;
    PythonClientAPI *api = Api(self);
    if (api)
        for (Table table : {Table::Int, Table::String, Table::Object})
            if (api->Has(table, name))
                return api->GetAttribute(table, name);
    return PyObject_GenericGetAttr(self, nameObj);
}

// There is no fallback to PyObject_GenericSetAttr: a name in none of the tables ends in
// AttributeError instead of becoming an instance attribute, for subclasses that inherit this slot
// as well.
int AdapterSetattro(PyObject *self, PyObject *nameObj, PyObject *value)
{
    const char *name = IsText(nameObj) ? GetText(nameObj) : nullptr;
    if (!name) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Attribute name must be a string");
        return -1;
    }
    // The interpreter signals "del adapter.name" by calling this slot with a null value, so this
    // test must come before any use of value.
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "Cannot delete attribute : %s", name);
        return -1;
    }
    PythonClientAPI *api = Api(self);
    // Object settings are tried before the value's type is looked at. Otherwise an int, a str or
    // None meant for one of them would be caught by the branches below and refused as an unknown
    // integer or string attribute.
    if (api->Has(Table::Object, name, true))
        return api->SetObject(name, value);

    if (PyLong_Check(value)) {
        if (!api->Has(Table::Int, name, true)) {
            PyErr_Format(PyExc_AttributeError, "No integer attribute with name %s", name);
            return -1;
        }
        int v;
        if (!IntValue(value, "attribute", name, v))
            return -1;
        return api->SetInt(name, v);
    }
    // None is stored as the empty string, so assigning None and assigning "" have the same effect.
    // AdapterInit has no such rule for keywords.
    if (value == Py_None || PyUnicode_Check(value)) {
        if (!api->Has(Table::String, name, true)) {
            PyErr_Format(PyExc_AttributeError, "No string attribute with name %s", name);
            return -1;
        }
        const char *text = value == Py_None ? "" : GetText(value);
        if (!text)
            return -1;
        return api->SetString(name, text);
    }

    // Values of other types end up here, a float or a list for example; 1.5 gives "with value
    // 1.5". str() or the UTF-8 conversion may itself fail, so its exception is cleared and the
    // shorter message is used. shownText points into shown, which is therefore released only after
    // the message has been built.
    PyObject *shown = IsSecret(name) ? nullptr : PyObject_Str(value);
    const char *shownText = shown ? PyUnicode_AsUTF8(shown) : nullptr;
    PyErr_Clear();
    if (shownText)
        PyErr_Format(PyExc_AttributeError, "Cannot set attribute : %s with value %s", name,
                     shownText);
    else
        PyErr_Format(PyExc_AttributeError, "Cannot set attribute : %s", name);
    Py_XDECREF(shown);
    return -1;
}

// Methods.

PyObject *Connect(PyObject *self, PyObject *)
{
    // Like most wrappers below, this passes the API's result straight back, so the new reference
    // or the null with its exception must come from there.
    return Api(self)->Connect();
}

PyObject *Connected(PyObject *self, PyObject *)
{
    return Api(self)->Connected();
}

PyObject *Disconnect(PyObject *self, PyObject *)
{
    return Api(self)->Disconnect();
}

PyObject *Env(PyObject *self, PyObject *arg)
{
    // The method is registered with METH_O, so arg is the name itself and not a tuple of
    // arguments.
    const char *name = GetText(arg);
    if (!name)
        return nullptr;
    return CreatePythonString(Api(self)->GetEnv(name));
}

PyObject *SetEnv(PyObject *self, PyObject *args)
{
    // value stays null when the argument is left out, and the API receives that null. The "s"
    // format accepts neither None nor a text with an embedded NUL. Both pointers borrow from args,
    // which outlives the call.
    const char *name, *value = nullptr;
    if (!PyArg_ParseTuple(args, "s|s", &name, &value))
        return nullptr;
    return Api(self)->SetEnv(name, value);
}

PyObject *SetVar(PyObject *self, PyObject *args)
{
    const char *name, *value;
    if (!PyArg_ParseTuple(args, "ss", &name, &value))
        return nullptr;
    return Api(self)->SetVar(name, value);
}

PyObject *Run(PyObject *self, PyObject *args)
{
    // With no arguments at all, PyTuple_GetItem sets IndexError and the null is passed on. The
    // reference is borrowed from args.
    PyObject *cmdObj = PyTuple_GetItem(args, 0);
    if (!cmdObj)
        return nullptr;
    const char *cmd = IsText(cmdObj) ? GetText(cmdObj) : nullptr;
    if (!cmd) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Command must be a string");
        return nullptr;
    }

    // The command takes the first place, so run("cmd", 5, "x") gives a count of 2 and an argv of
    // "5" and "x". The count cannot be negative, as the first item was found above.
    Py_ssize_t count = PyTuple_GET_SIZE(args) - 1;
    // The texts point into these objects, which live until the command has run.
    std::vector<PyObject *> kept;
    std::vector<char *> argv;
    // Reserved up front, so that the pushes below cannot throw into the interpreter.
    try {
        kept.reserve(count);
        argv.reserve(count);
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
    PyObject *result = nullptr;
    bool ok = true;
    for (Py_ssize_t i = 1; ok && i <= count; ++i) {
        PyObject *arg = PyTuple_GET_ITEM(args, i);
        // Both branches yield a reference owned here, so the release loop can treat all entries
        // alike. Anything that is not text becomes its str(): None turns into "None", and a list
        // into one single argument.
        PyObject *text = IsText(arg) ? Py_NewRef(arg) : PyObject_Str(arg);
        if (!text) {
            ok = false;
            break;
        }
        // The object is stored before its text is checked, so that it is still released when
        // GetText refuses it.
        kept.push_back(text);
        const char *utf8 = GetText(text);
        if (!utf8)
            ok = false;
        else
            argv.push_back(const_cast<char *>(utf8));
    }
    // After a failed conversion the command is not run, and result stays null with the exception
    // from str() or GetText still set.
    if (ok)
        result = Api(self)->Run(cmd, static_cast<int>(argv.size()),
                                argv.empty() ? nullptr : argv.data());
    for (PyObject *o : kept)
        Py_DECREF(o);
    return result;
}

PyObject *FormatSpec(PyObject *self, PyObject *args)
{
    const char *type;
    PyObject *dict;
    if (!PyArg_ParseTuple(args, "sO", &type, &dict))
        return nullptr;
    // Subclasses of dict pass, but other mapping types are refused before the API sees them.
    if (!PyDict_Check(dict)) {
        PyErr_SetString(PyExc_TypeError, "Second argument needs to be a dictionary");
        return nullptr;
    }
    return Api(self)->FormatSpec(type, dict);
}

PyObject *ParseSpec(PyObject *self, PyObject *args)
{
    const char *type, *form;
    if (!PyArg_ParseTuple(args, "ss", &type, &form))
        return nullptr;
    return Api(self)->ParseSpec(type, form);
}

PyObject *DefineSpec(PyObject *self, PyObject *args)
{
    const char *type, *definition;
    if (!PyArg_ParseTuple(args, "ss", &type, &definition))
        return nullptr;
    return Api(self)->DefineSpec(type, definition);
}

PyObject *Protocol(PyObject *self, PyObject *args)
{
    const char *name, *value = nullptr;
    if (!PyArg_ParseTuple(args, "s|s", &name, &value))
        return nullptr;
    // The presence of the second argument decides, not its content: protocol("x") reads, whereas
    // protocol("x", "") sets an empty value because the pointer is not null.
    return value ? Api(self)->SetProtocol(name, value) : Api(self)->GetProtocol(name);
}

// All arguments are accepted and ignored. The third parameter is there because METH_KEYWORDS
// functions are called with a keyword dict as well.
PyObject *DisableTmpCleanup(PyObject *self, PyObject *, PyObject *)
{
    return Api(self)->DisableTmpCleanup();
}

PyObject *IsIgnored(PyObject *self, PyObject *args)
{
    const char *path;
    if (!PyArg_ParseTuple(args, "s", &path))
        return nullptr;
    return Api(self)->IsIgnored(path);
}

PyObject *SetTunable(PyObject *self, PyObject *args)
{
    const char *name, *value;
    if (!PyArg_ParseTuple(args, "ss", &name, &value))
        return nullptr;
    return Api(self)->SetTunable(name, value);
}

PyObject *GetTunable(PyObject *self, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s", &name))
        return nullptr;
    return Api(self)->GetTunable(name);
}

PyObject *SetBreak(PyObject *self, PyObject *args)
{
    PyObject *callable;
    if (!PyArg_ParseTuple(args, "O", &callable))
        return nullptr;
    // None is let through and handed to the API like a callable. The reference is borrowed from
    // args.
    if (callable != Py_None && !PyCallable_Check(callable)) {
        PyErr_SetString(PyExc_TypeError, "parameter must be callable");
        return nullptr;
    }
    Api(self)->SetBreak(callable);
    Py_RETURN_NONE;
}

PyObject *Convert(PyObject *self, PyObject *args)
{
    const char *charset;
    PyObject *text;
    if (!PyArg_ParseTuple(args, "sO", &charset, &text))
        return nullptr;
    return Api(self)->Convert(charset, text);
}

// The flags must match each function's real signature, since the interpreter chooses how to call
// it by them alone. The double cast on disable_tmp_cleanup lets a three-parameter function sit in
// a PyCFunction field. Python takes the part of each text before "--" as the signature shown by
// help(), and the null entry ends the table.
PyMethodDef adapterMethods[] = {
    {"connect", Connect, METH_NOARGS, "connect($self, /)\n--\n\nConnects to the Zorvane Server"},
    {"connected", Connected, METH_NOARGS,
     "connected($self, /)\n--\n\nChecks whether we are (still) connected"},
    {"disconnect", Disconnect, METH_NOARGS,
     "disconnect($self, /)\n--\n\nCloses the connection to the Zorvane Server"},
    {"env", Env, METH_O, "env($self, name, /)\n--\n\nGet values from the Zorvane environment"},
    {"set_env", SetEnv, METH_VARARGS,
     "set_env($self, name, value=None, /)\n--\n\nSet values in the registry (if available on the "
     "platform) for the Zorvane environment"},
    {"set_var", SetVar, METH_VARARGS,
     "set_var($self, name, value, /)\n--\n\nSet a per-command server variable (e.g. limitMap0) on "
     "the underlying client"},
    {"run", Run, METH_VARARGS, "run($self, command, /, *args)\n--\n\nRuns a command"},
    {"format_spec", FormatSpec, METH_VARARGS,
     "format_spec($self, type, form, /)\n--\n\nConverts a dictionary-based form into a string"},
    {"parse_spec", ParseSpec, METH_VARARGS,
     "parse_spec($self, type, text, /)\n--\n\nConverts a string form into a dictionary"},
    {"define_spec", DefineSpec, METH_VARARGS,
     "define_spec($self, type, definition, /)\n--\n\nSets the internal spec for parsing and "
     "formating"},
    {"protocol", Protocol, METH_VARARGS,
     "protocol($self, name, value=None, /)\n--\n\nSets a server protocol variable to the given "
     "value or gets the protocol level"},
    {"disable_tmp_cleanup",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(DisableTmpCleanup)),
     METH_VARARGS | METH_KEYWORDS,
     "disable_tmp_cleanup($self, /, *args, **kwargs)\n--\n\nMakes ZVPython thread safe by "
     "disabling cleanup of temporary resources"},
    {"is_ignored", IsIgnored, METH_VARARGS,
     "is_ignored($self, path, /)\n--\n\nReturns True if the specified file path will be ignored by "
     "the current ignore file"},
    {"set_tunable", SetTunable, METH_VARARGS,
     "set_tunable($self, name, value, /)\n--\n\nSets a tunable to the specified value"},
    {"get_tunable", GetTunable, METH_VARARGS,
     "get_tunable($self, name, /)\n--\n\nReturns the value for this tunable or 0"},
    {"setbreak", SetBreak, METH_VARARGS,
     "setbreak($self, callback, /)\n--\n\nSet the break callback"},
    {"__convert", Convert, METH_VARARGS,
     "__convert($self, charset, text, /)\n--\n\nConverts a Unicode string into a Zorvane-converted "
     "String"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// PyType_Ready must run before the first instance is made; it fills in the metatype left null here
// and the inherited slots, among them the tp_alloc and tp_free used above. Py_TPFLAGS_HAVE_GC ties
// allocation, traversal, clearing and the untracking in AdapterDealloc together, so none of them
// can be changed alone. Py_TPFLAGS_BASETYPE is what allows Python classes to derive from this
// type.
PyTypeObject ZVAdapterType = {
    // PyVarObject_HEAD_INIT spelt out: its trailing comma does not mix with designators.
    .ob_base = {.ob_base = {.ob_refcnt = 1, .ob_type = nullptr}, .ob_size = 0},
    .tp_name = "ZVAPI.ZVAdapter",
    .tp_basicsize = sizeof(ZVAdapterObject),
    .tp_dealloc = AdapterDealloc,
    .tp_repr = AdapterRepr,
    .tp_getattro = AdapterGetattro,
    .tp_setattro = AdapterSetattro,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "ZVAdapter(**settings)\n--\n\nZVAdapter - base class for ZV",
    .tp_traverse = AdapterTraverse,
    .tp_clear = AdapterClear,
    .tp_methods = adapterMethods,
    .tp_init = AdapterInit,
    .tp_new = AdapterNew,
};
