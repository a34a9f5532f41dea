// ZVMap: the Python type for view maps, subclassable; the package ZV derives its Map from it.
// Each instance owns one zvpy::ZVMapMaker.
#pragma once

#include "python/pythonstring.h"

namespace zvpy {
class ZVMapMaker;
}

struct ZVMapObject
{
    PyObject_HEAD zvpy::ZVMapMaker *map;
};

extern PyTypeObject ZVMapType;
