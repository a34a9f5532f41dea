// ZVMap: method calls of a Python view map turned into calls of its ZVMapMaker, with the
// argument checks and conversions; join builds its result through the package's Map class.
#include "python/zvmap.h"

#include <cstring>
#include <memory>
#include <new>

#include "python/zvmapmaker.h"
#include "python/zvpackage.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

using zvpy::ZVMapMaker;

// The cast is unchecked: self must be a ZVMapType instance or a subclass instance. Python ensures
// that for methods and slots, and Join checks its own arguments. The object keeps ownership of the
// maker.
ZVMapMaker *Maker(PyObject *self)
{
    return reinterpret_cast<ZVMapObject *>(self)->map;
}

// The UTF-8 text of a str argument. An embedded NUL would end the pattern early without notice,
// so it is refused.
bool TextOf(PyObject *obj, StrRef &out)
{
    Py_ssize_t length = 0;
    const char *text = GetPythonString(obj, &length);
    if (!text)
        return false;
    // Searches the whole reported length, not up to the first terminator: a three-byte "a", NUL,
    // "b" is found at index 1 and raises ValueError, while an empty string passes.
    if (std::memchr(text, '\0', static_cast<size_t>(length))) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return false;
    }
    out = StrRef(text, static_cast<int>(length));
    return true;
}

// Builds a new list with one str per line, in the array's order. An empty array gives an empty
// list.
PyObject *ListOf(const StrArray &lines)
{
    PyObject *list = PyList_New(lines.Count());
    if (!list)
        return nullptr;
    for (int i = 0; i < lines.Count(); ++i) {
        const StrBuf *line = lines.Get(i);
        PyObject *item = CreatePythonStringAndSize(line->Text(), line->Length());
        if (!item) {
            // Slots not yet filled are null, which list deallocation accepts, so a half-built list
            // can simply be dropped.
            Py_DECREF(list);
            return nullptr;
        }
        // Hands the item's reference to the list, so it is not released here.
        PyList_SET_ITEM(list, i, item);
    }
    return list;
}

// The maker is created here, not in init, so a Python subclass that forgets to call the base
// __init__ still has one. Constructor arguments are ignored, leaving subclasses free to define
// their own.
PyObject *MapNew(PyTypeObject *type, PyObject *, PyObject *)
{
    auto *self = reinterpret_cast<ZVMapObject *>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    // The nothrow form reports failure as null, because a C++ exception must not travel through
    // the interpreter's C frames. The allocator zeroed map, so the release below deletes a null
    // pointer, which does nothing.
    self->map = new (std::nothrow) ZVMapMaker;
    if (!self->map) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject *>(self);
}

// Accepts any arguments and leaves the map alone, so calling __init__ again does not lose entries.
int MapInit(PyObject *, PyObject *, PyObject *)
{
    return 0;
}

// The object is the sole owner of its maker. Memory goes back through the actual type's tp_free,
// since a subclass may be allocated differently from the base.
void MapDealloc(PyObject *self)
{
    delete Maker(self);
    Py_TYPE(self)->tp_free(self);
}

PyObject *MapRepr(PyObject *self)
{
    StrBuf text;
    Maker(self)->Inspect(text);
    return CreatePythonStringAndSize(text.Text(), text.Length());
}

PyObject *Insert(PyObject *self, PyObject *args)
{
    PyObject *first, *second = nullptr;
    // The U format admits only str objects and lends them without a new reference, so nothing
    // needs releasing on the way out.
    if (!PyArg_ParseTuple(args, "U|U", &first, &second))
        return nullptr;
    StrRef left, right;
    // Both texts are converted before the maker is touched, so a bad second argument leaves the
    // map unchanged.
    if (!TextOf(first, left) || (second && !TextOf(second, right)))
        return nullptr;
    // Leaving out the right side selects the maker's one-argument overload; an empty string as
    // second argument still takes the two-argument one.
    if (second)
        Maker(self)->Insert(left, right);
    else
        Maker(self)->Insert(left);
    Py_RETURN_NONE;
}

PyObject *Clear(PyObject *self, PyObject *)
{
    Maker(self)->Clear();
    Py_RETURN_NONE;
}

PyObject *Translate(PyObject *self, PyObject *args)
{
    PyObject *pathObj;
    // The b format stores an unsigned char and raises OverflowError outside 0 to 255. Zero selects
    // one direction and every other value the other, so 2 acts like the default 1.
    unsigned char direction = 1;
    StrRef path;
    if (!PyArg_ParseTuple(args, "U|b", &pathObj, &direction) || !TextOf(pathObj, path))
        return nullptr;
    StrBuf out;
    // A false result from the maker becomes None, not an exception, so callers must test for it.
    if (!Maker(self)->Translate(path, out, direction != 0))
        Py_RETURN_NONE;
    return CreatePythonStringAndSize(out.Text(), out.Length());
}

PyObject *TranslateArray(PyObject *self, PyObject *args)
{
    PyObject *pathObj;
    unsigned char direction = 1;
    StrRef path;
    if (!PyArg_ParseTuple(args, "U|b", &pathObj, &direction) || !TextOf(pathObj, path))
        return nullptr;
    // Passing a StrArray picks the overload that can give several results. As in Translate, a
    // false return becomes None, not an empty list.
    StrArray out;
    if (!Maker(self)->Translate(path, out, direction != 0))
        Py_RETURN_NONE;
    return ListOf(out);
}

PyObject *Count(PyObject *self, PyObject *)
{
    return PyLong_FromLong(Maker(self)->Count());
}

// A new instance of the receiver's own type, made without its init, over a reversed copy.
PyObject *Reverse(PyObject *self, PyObject *)
{
    PyTypeObject *type = Py_TYPE(self);
    auto *reversed = reinterpret_cast<ZVMapObject *>(type->tp_alloc(type, 0));
    if (!reversed)
        return nullptr;
    // Reversal is applied to the copy, leaving the receiver as it was. Going straight to tp_alloc
    // skipped MapNew, so map was still null and there is no earlier maker to delete.
    reversed->map = Maker(self)->Copy();
    reversed->map->Reverse();
    return reinterpret_cast<PyObject *>(reversed);
}

PyObject *Lhs(PyObject *self, PyObject *)
{
    StrArray lines;
    Maker(self)->Lhs(lines);
    return ListOf(lines);
}

PyObject *Rhs(PyObject *self, PyObject *)
{
    StrArray lines;
    Maker(self)->Rhs(lines);
    return ListOf(lines);
}

// The list is built afresh on each call, so changing it in Python does not alter the map; the same
// holds for lhs and rhs.
PyObject *AsArray(PyObject *self, PyObject *)
{
    StrArray lines;
    Maker(self)->AsArray(lines);
    return ListOf(lines);
}

// A class method that ignores the class it is called on: the result comes from ZV.Map even when
// called through another subclass. The O! checks make the later Maker casts valid.
PyObject *Join(PyObject *, PyObject *args)
{
    PyObject *first, *second;
    if (!PyArg_ParseTuple(args, "O!O!", &ZVMapType, &first, &ZVMapType, &second))
        return nullptr;
    PyObject *package = PyImport_ImportModule("ZV");
    if (!package)
        return nullptr;
    PyObject *mapClass = PyObject_GetAttrString(package, "Map");
    Py_DECREF(package);
    if (!mapClass) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_AttributeError, "Could not find class ZV.Map");
        }
        return nullptr;
    }
    // An ordinary call, so the package class's own __init__ runs, unlike in Reverse.
    PyObject *result = PyObject_CallNoArgs(mapClass);
    Py_DECREF(mapClass);
    if (!result)
        return nullptr;
    // ZV.Map is looked up by name and could be any callable; without this check the map field
    // below might be read from an unrelated object.
    if (!PyObject_TypeCheck(result, &ZVMapType)) {
        Py_DECREF(result);
        PyErr_SetString(PyExc_TypeError, "ZV.Map() did not return a ZV.Map object");
        return nullptr;
    }
    Error e;
    // The smart pointer frees whatever the join produced if the error branch returns early.
    std::unique_ptr<ZVMapMaker> joined(ZVMapMaker::Join(Maker(first), Maker(second), &e));
    if (e.Test()) {
        // Only part of the join would come back: no answer at all rather than a wrong one.
        Py_DECREF(result);
        StrBuf text;
        e.Fmt(text, EF_PLAIN);
        PyObject *value = CreatePythonStringAndSize(text.Text(), text.Length());
        // If the message cannot be converted, the exception from that failure is left set instead.
        if (value) {
            PyErr_SetObject(zvpy::zvException, value);
            Py_DECREF(value);
        }
        return nullptr;
    }
    auto *target = reinterpret_cast<ZVMapObject *>(result);
    // MapNew already gave the result a maker, which must go before the joined one takes its place;
    // release then passes ownership to the object.
    delete target->map;
    target->map = joined.release();
    return result;
}

PyObject *SetCaseSensitivity(PyObject *self, PyObject *args)
{
    PyObject *flag;
    // Only True and False are accepted; an int such as 1 raises TypeError. As both are singletons,
    // comparing with Py_True suffices.
    if (!PyArg_ParseTuple(args, "O!", &PyBool_Type, &flag))
        return nullptr;
    Maker(self)->SetCaseSensitivity(flag == Py_True);
    Py_RETURN_NONE;
}

PyMethodDef mapMethods[] = {
    {"insert", Insert, METH_VARARGS,
     "insert($self, left, right=None, /)\n--\n\nInsert left hand, right hand, and the maptype ('', "
     "'+', '-')"},
    {"clear", Clear, METH_NOARGS, "clear($self, /)\n--\n\nClears out the map."},
    {"translate", Translate, METH_VARARGS,
     "translate($self, path, direction=1, /)\n--\n\nTranslates the passed arguments using the map "
     "and returns a string"},
    {"translate_array", TranslateArray, METH_VARARGS,
     "translate_array($self, path, direction=1, /)\n--\n\nTranslates the passed arguments using "
     "the map and returns an array"},
    {"count", Count, METH_NOARGS, "count($self, /)\n--\n\nReturns number of entries in the maps"},
    {"reverse", Reverse, METH_NOARGS,
     "reverse($self, /)\n--\n\nSwap the left and right sides of the map"},
    {"lhs", Lhs, METH_NOARGS, "lhs($self, /)\n--\n\nReturns a list containing the LHS"},
    {"rhs", Rhs, METH_NOARGS, "rhs($self, /)\n--\n\nReturns a list containing the RHS"},
    {"as_array", AsArray, METH_NOARGS,
     "as_array($self, /)\n--\n\nReturns the map contents as a list"},
    {"join", Join, METH_VARARGS | METH_CLASS,
     "join($type, first, second, /)\n--\n\nJoins two maps together and returns a third"},
    {"set_case_sensitivity", SetCaseSensitivity, METH_VARARGS,
     "set_case_sensitivity($self, sensitive, /)\n--\n\nSets whether the map is case sensitive "
     "(True) or case insensitive (False)"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// The null ob_type is filled in by PyType_Ready during module start-up. BASETYPE permits
// subclassing, which Join relies on when ZV.Map is a Python class derived from this type.
PyTypeObject ZVMapType = {
    // PyVarObject_HEAD_INIT spelt out: its trailing comma does not mix with designators.
    .ob_base = {.ob_base = {.ob_refcnt = 1, .ob_type = nullptr}, .ob_size = 0},
    .tp_name = "ZVAPI.ZVMap",
    .tp_basicsize = sizeof(ZVMapObject),
    .tp_dealloc = MapDealloc,
    .tp_repr = MapRepr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "ZVMap()\n--\n\nZVMap - client mapping interface",
    .tp_methods = mapMethods,
    .tp_init = MapInit,
    .tp_new = MapNew,
};
