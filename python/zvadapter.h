// ZVAdapter: the Python type through which a program uses the client; the package ZV derives its
// client class from it. Each instance owns one PythonClientAPI.
#pragma once

#include "python/pythonstring.h"

class PythonClientAPI;

struct ZVAdapterObject
{
    PyObject_HEAD PythonClientAPI *api;
};

extern PyTypeObject ZVAdapterType;
