// FileSysLua: a file whose operations are script functions, so a script can stand in for the
// workspace files the client library reads and writes; scripts see it as FileSys, with the
// read-only table of open modes FileOpenMode.
#pragma once

#include <memory>

#include <lua.hpp>

#include "script/luaref.h"
#include "script/luausertype.h"
#include "sys/filesys.h"

struct ScriptBindingContext;

class FileSysLua : public FileSys
{
public:
    // The callback slots, in order.
    enum Slot
    {
        OPEN,
        WRITE,
        READ,
        READLINE,
        CLOSE,
        STAT,
        STATMODTIME,
        TRUNCATE,
        TRUNCATE1, // to a size
        UNLINK,
        RENAME,
        CHMOD,
        CHMODTIME,
        SLOTS
    };

    // The type is not used: the object is a text file whatever the script asked for. data is
    // the index of the data table, or 0 for none.
    FileSysLua(lua_State *L, int type, const char *implName, int apiVersion, int data);
    ~FileSysLua() override;
    static std::unique_ptr<FileSysLua> Make(lua_State *L, int type, const char *implName,
                                            int apiVersion, int data);

    void Open(FileOpenMode mode, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    int Read(char *buf, int len, Error *e) override;
    int ReadLine(StrBuf *line, Error *e) override;
    void Close(Error *e) override;
    int Stat() override;
    long long StatModTime() override;
    long long StatAccessTime() override { return 0; }
    void Truncate(Error *e) override;
    void Truncate(long long offset, Error *e) override;
    void Unlink(Error *e = nullptr) override;
    void Rename(FileSys *target, Error *e) override;
    void Chmod(FilePerm perm, Error *e) override;
    void ChmodTime(Error *e) override;

    LuaRef slots[SLOTS];
    LuaRef data;

    // Creates FileOpenMode and registers the type FileSys in the table at index api. Throws
    // LuaError.
    static void doBindings(lua_State *L, int api, const char *implName, int apiVersion);
    static void Install(ScriptBindingContext &ctx);

private:
    template <class Push>
    bool Call(Slot slot, const char *op, int nresults, Error *e, bool shareError, Push push);
    long long StatCall(Slot slot);

    lua_State *state; // the main thread
    LuaLoan self;     // what callbacks get as the object; emptied when the object goes
    const char *implName;
    int apiVersion;
};

template <> struct LuaBases<FileSysLua>
{
    using type = LuaBaseList<FileSys>;
};
