// The script bindings that zvscript::impl53::doBindings installs, as tables of installer
// functions run in order: first into the API table (Vireon.Core.ZVAPI), then into the table ZV.
#pragma once

#include <lua.hpp>

class zvscript;

// What an installer works with. It may throw LuaError; doBindings reports that as an Error.
struct ScriptBindingContext
{
    zvscript &scr;
    lua_State *L;
    int table; // absolute index of the table to install into
};

using ScriptInstaller = void (*)(ScriptBindingContext &ctx);

struct ScriptBindingRow
{
    const char *name;        // the entry the installer makes, for messages
    ScriptInstaller install; // null: not part of this build yet
};

// Into the API table, in this order: Error (with ErrorId and ErrorSeverity), ClientUser, FileSys
// (with FileOpenMode), ClientApi.
extern const ScriptBindingRow scriptApiBindings[];
extern const int scriptApiBindingCount;

// Into the table ZV, in this order: the script client object ZV, Map, Message.
extern const ScriptBindingRow scriptZVBindings[];
extern const int scriptZVBindingCount;

// At script API version 1, the global table Zorvane holds these aliases of API table entries.
struct ScriptAlias
{
    const char *alias;
    const char *entry;
};
extern const ScriptAlias scriptV1Aliases[];
extern const int scriptV1AliasCount;
