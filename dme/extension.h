// Extension: one loaded script with what its caller lends it: a zvscript that owns the caller's
// data and an implementation part that installs the caller's bindings and runs the script's
// callbacks by name, converting their results to plain C++ values.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "script/zvscript.h"

// The caller's hooks, each with a default that does nothing of note. The client calls only
// SetExtExecError (when a callback fails).
class ExtensionCallerData
{
public:
    ExtensionCallerData();
    virtual ~ExtensionCallerData();

    std::function<void(const char *)> SetClientMsg;
    std::function<bool(const char *, long, long)> ProgressSet;
    std::function<std::pair<const bool, std::string>(const char *,
                                                     std::function<bool(const char *)>)>
        ClientEditData;
    std::function<bool(long)> ProgressIncrement;
    std::function<std::pair<bool, std::string>(const char *)> ClientOutputText;
    std::function<std::pair<bool, std::string>(int, const char *)> ReportError;
    std::function<std::pair<bool, std::string>(const std::map<std::string, std::string> &)>
        FstatInfo;
    std::function<bool(const char *, const char *, int)> CheckPermission;
    std::function<void()> SetExtExecError;
};

class Extension : public zvscript
{
public:
    class extImpl;
    class extImpl53;

    // callerData may be null; alloc is not read.
    Extension(SCR_VERSION version, int apiVersion, std::unique_ptr<ExtensionCallerData> callerData,
              Error *e, bool alloc);
    ~Extension() override;

    virtual void doBindings(Error *e);

    // Runs the whole file once, defining its functions.
    bool LoadFile(const char *path, Error *e);
    // The global function's result: a map of strings (a table), a bool, an int or a string;
    // empty when it failed (e set) or gave a value of any other kind.
    std::any RunCallBack(const char *name, Error *e);

    ExtensionCallerData *GetCallerData() { return callerData.get(); }

protected:
    std::unique_ptr<extImpl> implementation;
    std::unique_ptr<ExtensionCallerData> callerData;
};

class Extension::extImpl
{
public:
    explicit extImpl(Extension &owner) : parent(owner) {}
    virtual ~extImpl() = default;

    extImpl(const extImpl &) = delete;
    extImpl &operator=(const extImpl &) = delete;

    virtual void doBindings(Error *e) = 0;
    virtual std::any RunCallBack(const char *name, Error *e) = 0;

protected:
    Extension &parent;
};

// The Lua 5.3 part: no bindings of its own.
class Extension::extImpl53 : public Extension::extImpl
{
public:
    using extImpl::extImpl;
    void doBindings(Error *) override {}
    std::any RunCallBack(const char *name, Error *e) override;
};
