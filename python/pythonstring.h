// Text between Python objects and the client library: str or bytes read as bytes, and the
// library's texts made into str (or bytes) in the encoding a program chose.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The UTF-8 text of a str or the bytes of a bytes object, valid as long as the object lives, with
// its length in *length when asked. Anything else gives null with TypeError "expected str or
// bytes, not <type>"; a str holding lone surrogates gives null with the UnicodeEncodeError.
const char *GetPythonString(PyObject *obj, Py_ssize_t *length = nullptr);

// A new object for a text of the library: None for a null text; with an empty encoding a str
// decoded as UTF-8 with replacement, with "raw" bytes, with any other encoding a str decoded by
// that codec strictly (null with the decoding error when the bytes do not fit).
PyObject *CreatePythonString(const char *text, const char *encoding = "");
PyObject *CreatePythonStringAndSize(const char *text, Py_ssize_t length, const char *encoding = "");
