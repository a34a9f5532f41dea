// Text between Python objects and the client library.
#include "python/pythonstring.h"

#include <cstring>

// Reads Python text as bytes and builds Python text from bytes. Reading lends a pointer into the
// object, while the two creating functions return new references and share one choice of decoding.
const char *GetPythonString(PyObject *obj, Py_ssize_t *length)
{
    Py_ssize_t size = 0;
    const char *text = nullptr;
    if (PyUnicode_Check(obj)) {
        text = PyUnicode_AsUTF8AndSize(obj, &size);
    } else if (PyBytes_Check(obj)) {
        char *bytes = nullptr;
        // Asking for the size lets bytes with embedded zeros through; without it Python raises
        // ValueError.
        if (PyBytes_AsStringAndSize(obj, &bytes, &size) == 0)
            text = bytes;
    } else {
        PyErr_Format(PyExc_TypeError, "expected str or bytes, not %.200s", Py_TYPE(obj)->tp_name);
    }
    // On failure *length keeps its old value.
    if (text && length)
        *length = size;
    return text;
}

PyObject *CreatePythonString(const char *text, const char *encoding)
{
    if (!text)
        Py_RETURN_NONE;
    return CreatePythonStringAndSize(text, static_cast<Py_ssize_t>(std::strlen(text)), encoding);
}

PyObject *CreatePythonStringAndSize(const char *text, Py_ssize_t length, const char *encoding)
{
    if (!text)
        Py_RETURN_NONE;
    if (!encoding || !*encoding)
        return PyUnicode_DecodeUTF8(text, length, "replace");
    if (std::strcmp(encoding, "raw") == 0)
        return PyBytes_FromStringAndSize(text, length);
    // Unlike the default, bad bytes raise here.
    return PyUnicode_Decode(text, length, encoding, "strict");
}
