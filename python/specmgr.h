// zvpy::SpecMgr: the form manager of an adapter. It knows a form definition per form type and
// converts between the server's tagged variables and form text on one side and Python dicts and
// form objects (ZV.Spec) on the other, making strings in the encoding the program chose. Leans
// on the support library's Spec, StrBufDict and the Python C API.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "support/strbuf.h"

#include <string>
#include <vector>

class Error;
class PythonDebug;
class StrBufDict;
class StrDict;

namespace zvpy {

// Every member must be called with the interpreter lock held. Results that are Python objects
// are new references; null means a Python exception is set.
class SpecMgr
{
public:
    // The debug object may be null (no conversion lines then); it is borrowed.
    explicit SpecMgr(PythonDebug *debug);
    ~SpecMgr();

    SpecMgr(const SpecMgr &) = delete;
    SpecMgr &operator=(const SpecMgr &) = delete;

    // Empty: UTF-8 with replacement; "raw": bytes; anything else: a codec name, strict.
    void SetEncoding(const char *name) { encoding.Set(name ? name : ""); }
    const StrPtr &GetEncoding() const { return encoding; }

    // Forgets every definition and loads the built-in ones.
    void Reset();
    // Replaces any definition of the type.
    void AddSpecDef(const char *type, const char *definition);
    void AddSpecDef(const char *type, const StrPtr &definition);
    bool HaveSpecDef(const char *type);
    // Null without a definition; valid until the type's definition changes.
    const StrPtr *GetSpecDef(const char *type);

    // Tagged variables into a dict (a new one when null; otherwise the given one, with a new
    // reference). "specdef", "func" and "specFormatted" are left out; indexed names become lists.
    PyObject *StrDictToDict(StrDict *vars, PyObject *dict = nullptr);
    // Tagged variables into a form object; False when the definition or the form text does not
    // parse.
    PyObject *StrDictToSpec(StrDict *vars, const StrPtr &definition);
    // Form text into a form object. The caller makes sure the type has a definition. None when
    // the text does not parse (the error set in e).
    PyObject *StringToSpec(const char *type, const char *form, Error *e);
    // A dict or form object into form text. Fails in e without a definition or with a field that
    // cannot be written; a field of the wrong Python type also leaves TypeError set.
    void SpecToString(const char *type, PyObject *dict, StrBuf &form, Error *e);

    // Lower-cased field name to field name; None without a definition or when it does not parse.
    PyObject *SpecFields(const char *type);
    PyObject *SpecFields(const StrPtr *definition);
    // A new empty form object for the definition (a plain dict when the package is missing).
    PyObject *NewSpec(const StrPtr *definition);

    // depotFile12 gives depotFile and 12, otherOpen0,1 gives otherOpen and 0,1; "attr-" and
    // "openattr-" names and names of digits alone are not split (the index is empty).
    static void SplitKey(const StrPtr &name, StrBuf &base, StrBuf &index);
    // Puts one variable into the dict: a repeated plain name gets an "s"; an indexed one goes to
    // its place in a list (nested for "0,1"). An index nested more than 8 levels deep, or lying
    // too far beyond its list, leaves the variable under its full name (the latter also noted
    // in KeptWhole). Returns false with the exception set when the value cannot be made.
    bool InsertItem(PyObject *dict, const StrPtr &name, const StrPtr *value);

    // The names whose index lay too far beyond its list in the last StrDictToDict or
    // StrDictToSpec, for the command's warnings.
    const std::vector<std::string> &KeptWhole() const { return keptWhole; }

    // Strings in the encoding (None for a null text).
    PyObject *CreatePyString(const char *text);
    PyObject *CreatePyStringAndSize(const char *text, Py_ssize_t length);

private:
    bool InsertItem(PyObject *dict, const StrPtr &name, const StrPtr *value, long long &budget);
    // Stores the item under the full name; takes over the item's reference.
    bool KeepWhole(PyObject *dict, const StrPtr &name, PyObject *item);

    StrBuf encoding;
    PythonDebug *debug;
    StrBufDict *specs;
    std::vector<std::string> keptWhole;
};

} // namespace zvpy
