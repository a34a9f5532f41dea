// The module's personal-server functions dvcs_init and dvcs_clone (python/zvdvcs.cc).
#pragma once

#include <Python.h>

namespace zvpy {

PyObject *DvcsInit(PyObject *module, PyObject *args, PyObject *keywords);
PyObject *DvcsClone(PyObject *module, PyObject *args, PyObject *keywords);

} // namespace zvpy
