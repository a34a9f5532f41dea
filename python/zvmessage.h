// ZVMessage: the Python type wrapping one message of the client library (severity, generic
// code, message id, arguments, text). Its PythonMessage owns a copy of the Error, so the object
// stays valid after the command, the results and even the adapter are gone.
#pragma once

#include "python/pythonstring.h"

#include "support/error.h"
#include "support/strbuf.h"

namespace zvpy {
class SpecMgr;
}

class PythonMessage
{
public:
    // The encoding of the form manager is copied: the message may outlive the adapter.
    PythonMessage(const Error &e, zvpy::SpecMgr *specMgr);

    PyObject *getSeverity() const;
    PyObject *getGeneric() const;
    PyObject *getMsgid() const;
    PyObject *getText() const;
    PyObject *getDict();
    PyObject *getRepr() const;

private:
    Error err;
    StrBuf encoding;
};

struct ZVMessageObject
{
    PyObject_HEAD PythonMessage *msg;
};

extern PyTypeObject ZVMessageType;

// A new ZVMessage holding a copy of the error; null with an exception set on failure.
PyObject *NewZVMessage(const Error &e, zvpy::SpecMgr *specMgr);
