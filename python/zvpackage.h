// The classes of the companion package ZV that the module raises and checks against. The module's
// start-up looks them up once; the references are held for the life of the process.
#pragma once

#include "python/pythonstring.h"

namespace zvpy {

// ZV.ZVException: raised for every refusal and command failure.
extern PyObject *zvException;
// ZV.OutputHandler: what an adapter's handler must be an instance of.
extern PyObject *outputHandlerClass;
// ZV.Progress: what a progress object must be an instance of.
extern PyObject *progressClass;

} // namespace zvpy
