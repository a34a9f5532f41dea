// ZVMergeData and ZVActionMergeData: what a Python resolver is handed for one content merge or
// action resolve. They refer to the client library's merge only while the resolver runs; the
// names, the hint and the info object stay readable afterwards. Leans on ClientMerge and
// ClientResolveA.
#pragma once

#include "python/pythonstring.h"

#include "support/strbuf.h"

class ClientMerge;
class ClientResolveA;
class ClientUser;

class PythonMergeData
{
public:
    // The names are those of the open message that started the merge, kept with it.
    PythonMergeData(ClientUser *ui, ClientMerge *merge, const StrPtr &hint);

    PyObject *GetYourName() const;
    PyObject *GetTheirName() const;
    PyObject *GetBaseName() const;
    PyObject *GetYourPath() const;
    PyObject *GetTheirPath() const;
    PyObject *GetBasePath() const;
    PyObject *GetResultPath() const;
    PyObject *GetMergeHint() const;
    PyObject *RunMerge();
    PyObject *GetRepr() const;

    void Invalidate() { merge = nullptr; }

private:
    ClientUser *ui;
    StrBuf hint;
    ClientMerge *merge;
    StrBuf yourName, theirName, baseName;
};

class PythonActionMergeData
{
public:
    // Keeps a new reference to info.
    PythonActionMergeData(ClientUser *ui, ClientResolveA *resolve, const StrPtr &hint,
                          PyObject *info);
    ~PythonActionMergeData();
    PythonActionMergeData(const PythonActionMergeData &) = delete;
    PythonActionMergeData &operator=(const PythonActionMergeData &) = delete;

    PyObject *GetMergeAction() const;
    PyObject *GetYoursAction() const;
    PyObject *GetTheirAction() const;
    PyObject *GetType() const;
    PyObject *GetMergeHint() const;
    PyObject *GetInfo() const;
    PyObject *GetRepr() const;

    void Invalidate() { resolve = nullptr; }

private:
    ClientUser *ui;
    StrBuf hint;
    ClientResolveA *resolve;
    PyObject *info;
};

struct ZVMergeDataObject
{
    PyObject_HEAD PythonMergeData *data;
};

struct ZVActionMergeDataObject
{
    PyObject_HEAD PythonActionMergeData *data;
};

extern PyTypeObject ZVMergeDataType;
extern PyTypeObject ZVActionMergeDataType;

// New instances (null with an exception set); the object owns the data.
PyObject *NewZVMergeData(PythonMergeData *data);
PyObject *NewZVActionMergeData(PythonActionMergeData *data);
