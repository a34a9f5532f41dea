// The lsqlite3 script module on SQLite: databases, prepared statements, the row iterators and
// the result codes. SQLite's start-up belongs to the library start-up, never to this module.
#include <memory>
#include <string>

#include <sqlite3.h>

#include "script/luacheck.h"
#include "script/luausertype.h"
#include "script/modules/modutil.h"

namespace {

// Gives Lua scripts SQLite databases and prepared statements as two owned object types, each
// wrapping one raw handle that is null once closed or finalized. A database prepares text into a
// statement, values are bound to it, and rows are read by stepping by hand or through an iterator
// driven by a generic for loop. Both routes meet in PushRow, which turns the current row into one
// of several Lua shapes. Preparing, binding, stepping by hand and executing mostly report trouble
// as SQLite result codes, while iterators, closed handles and bad arguments raise errors. Lua
// calls that may raise while SQLite data is being handled run inside protected calls.
struct SqliteDb
{
    sqlite3 *db = nullptr;
    ~SqliteDb()
    {
        if (db)
            sqlite3_close_v2(db); // statements still open keep it until they are finalized
    }
};

// Owns one prepared statement. A null stmt means it has been finalized, whether by the script, by
// an iterator that ran out of rows or by an iterator whose step failed, so whoever finalizes the
// handle must also clear it or the destructor would finalize it a second time.
struct SqliteStmt
{
    sqlite3_stmt *stmt = nullptr;
    bool finalizeAtEnd = false; // made by a row iterator: gone once the rows are read
    ~SqliteStmt()
    {
        if (stmt)
            sqlite3_finalize(stmt);
    }
};

// Fetches the database from argument 1 and raises once it has been closed, so callers can pass the
// result straight to SQLite. DbClose and DbIsOpen read the object directly instead, because a
// closed database is a normal case for them.
sqlite3 *Db(lua_State *L)
{
    SqliteDb *d = LuaToObject<SqliteDb>(L, 1);
    if (!d->db)
        throw LuaError("attempt to use closed sqlite database");
    return d->db;
}

// Returns the holder rather than the raw handle, and only with a non-null stmt. Functions that
// must accept a finalized statement, such as RowIterator, StmtFinalize and StmtIsOpen, go to
// LuaToObject themselves.
SqliteStmt *Stmt(lua_State *L)
{
    SqliteStmt *s = LuaToObject<SqliteStmt>(L, 1);
    if (!s->stmt)
        throw LuaError("attempt to use closed sqlite statement");
    return s;
}

// Pushes the value of column i of the current row.
void PushColumn(lua_State *S, sqlite3_stmt *st, int i)
{
    // The choice follows the type of the value in this row, not the declared type of the column,
    // so one column can give an integer in one row and a string in the next. NULL falls to the
    // default and becomes nil.
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        lua_pushinteger(S, sqlite3_column_int64(st, i));
        break;
    case SQLITE_FLOAT:
        lua_pushnumber(S, sqlite3_column_double(st, i));
        break;
    case SQLITE_TEXT:
        lua_pushlstring(S, reinterpret_cast<const char *>(sqlite3_column_text(st, i)),
                        sqlite3_column_bytes(st, i));
        break;
    case SQLITE_BLOB:
        // SQLite returns a null pointer for a zero-length blob; with length 0 Lua turns that into
        // an empty string, so an empty blob stays distinct from NULL.
        lua_pushlstring(S, static_cast<const char *>(sqlite3_column_blob(st, i)),
                        sqlite3_column_bytes(st, i));
        break;
    default:
        lua_pushnil(S);
    }
}

// Selects the shape PushRow builds. It is used as a template argument, so each Lua function gets
// its own instantiation with the form fixed at compile time and needs no upvalue to remember it.
enum class RowForm
{
    Array,    // {v1, v2, ...}
    Named,    // {name = v, ...}
    Values,   // v1, v2, ...
    Names,    // {n1, n2, ...}
    NameList, // n1, n2, ...
    Types,    // {t1, t2, ...} declared types
};

// Pushes the current row (or the column names) in the given form; returns the count pushed.
int PushRow(lua_State *L, sqlite3_stmt *st, RowForm form)
{
    int n = sqlite3_column_count(st);
    int pushed = 0;
    // The number of results depends on the form, so the call asks for LUA_MULTRET and the lambda
    // reports the count through pushed. The reference stays valid because the lambda runs before
    // PushRow returns.
    ModProtect(L, 0, LUA_MULTRET, [st, n, form, &pushed](lua_State *S) {
        if (form == RowForm::Values || form == RowForm::NameList) {
            // The spread forms put one stack slot per column, and a wide row can exceed the slots
            // Lua guarantees to a C function.
            luaL_checkstack(S, n, "too many columns");
            for (int i = 0; i < n; ++i) {
                if (form == RowForm::Values)
                    PushColumn(S, st, i);
                else
                    lua_pushstring(S, sqlite3_column_name(st, i));
            }
            pushed = n;
            return n;
        }
        // Presizes the part of the table that will be used: hash slots for Named, array slots for
        // the other forms. For 3 columns that is (0, 3) or (3, 0).
        lua_createtable(S, form == RowForm::Named ? 0 : n, form == RowForm::Named ? n : 0);
        for (int i = 0; i < n; ++i) {
            if (form == RowForm::Named) {
                PushColumn(S, st, i);
                // Assigning nil leaves the field out, so a NULL column is absent from the table.
                // If two columns share a name, the later one replaces the earlier, or removes it
                // when the later value is NULL.
                lua_setfield(S, -2, sqlite3_column_name(st, i));
            } else {
                if (form == RowForm::Array)
                    PushColumn(S, st, i);
                else if (form == RowForm::Names)
                    lua_pushstring(S, sqlite3_column_name(st, i));
                else
                    lua_pushstring(S, sqlite3_column_decltype(st, i));
                // SQLite counts columns from 0 and Lua arrays from 1, so column 0 lands at index
                // 1. NULL values leave holes, which makes the length operator unreliable on such a
                // row.
                lua_rawseti(S, -2, i + 1);
            }
        }
        pushed = 1;
        return 1;
    });
    return pushed;
}

[[noreturn]] void Fail(sqlite3 *db)
{
    throw LuaError(sqlite3_errmsg(db));
}

// Binds the value at idx to parameter n; returns SQLite's result code.
int BindValue(lua_State *L, sqlite3_stmt *st, int n, int idx)
{
    switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL:
        return sqlite3_bind_null(st, n);
    case LUA_TBOOLEAN:
        return sqlite3_bind_int(st, n, lua_toboolean(L, idx));
    case LUA_TNUMBER:
        // Keeps Lua's two number subtypes apart: 3 is bound as a 64-bit integer, 3.0 as a double.
        // A string such as "3" has type LUA_TSTRING and is bound as text.
        if (lua_isinteger(L, idx))
            return sqlite3_bind_int64(st, n, lua_tointeger(L, idx));
        return sqlite3_bind_double(st, n, lua_tonumber(L, idx));
    case LUA_TSTRING: {
        size_t len = 0;
        const char *s = lua_tolstring(L, idx, &len);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because Lua may collect
        // the string before the statement runs. Passing the length keeps embedded zero bytes in
        // the bound value.
        return sqlite3_bind_text64(st, n, s, len, SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default:
        LuaCheck::TypeError(L, idx, "nil, boolean, number or string");
    }
}

// ---- statements

int StepRow(lua_State *L, SqliteStmt *s)
{
    int rc = sqlite3_step(s->stmt);
    if (rc == SQLITE_ROW)
        return rc;
    sqlite3 *db = sqlite3_db_handle(s->stmt);
    if (rc != SQLITE_DONE) {
        // The message is copied before finalizing, since SQLite owns the text and later calls on
        // the connection may overwrite it. For the same reason the connection is fetched while the
        // statement still exists.
        std::string msg = sqlite3_errmsg(db);
        if (s->finalizeAtEnd) {
            sqlite3_finalize(s->stmt);
            s->stmt = nullptr;
        }
        throw LuaError(msg);
    }
    if (s->finalizeAtEnd) {
        sqlite3_finalize(s->stmt);
        s->stmt = nullptr;
    }
    (void)L;
    return rc;
}

template <RowForm F> int RowIterator(lua_State *L)
{
    SqliteStmt *s = LuaToObject<SqliteStmt>(L, 1);
    // Returning nothing gives the for loop nil and ends it. This also covers a call made after the
    // last row, when a statement from DbRows has already been finalized.
    if (!s->stmt)
        return 0;
    if (StepRow(L, s) != SQLITE_ROW)
        return 0;
    return PushRow(L, s->stmt, F);
}

// Returns the iterator function and the statement, which a generic for loop passes back as the
// iterator's first argument. The statement belongs to the script, so it stays open after the last
// row. There is no reset here: iteration goes on from wherever the statement stands.
template <RowForm F> int StmtRows(lua_State *L)
{
    Stmt(L);
    LuaPushFunction<RowIterator<F>>(L);
    lua_pushvalue(L, 1);
    return 2;
}

int StmtStep(lua_State *L)
{
    lua_pushinteger(L, sqlite3_step(Stmt(L)->stmt));
    return 1;
}

// Makes the statement ready to run again while keeping its bound values. If the previous step
// failed, SQLite returns that error code again here, so a code other than OK does not mean the
// reset itself failed.
int StmtReset(lua_State *L)
{
    lua_pushinteger(L, sqlite3_reset(Stmt(L)->stmt));
    return 1;
}

// May be called repeatedly: a statement already finalized gives OK. On the first call the code can
// repeat the failure of the last step, yet the handle is released either way, so stmt is cleared
// whatever rc holds.
int StmtFinalize(lua_State *L)
{
    SqliteStmt *s = LuaToObject<SqliteStmt>(L, 1);
    int rc = SQLITE_OK;
    if (s->stmt) {
        rc = sqlite3_finalize(s->stmt);
        s->stmt = nullptr;
    }
    lua_pushinteger(L, rc);
    return 1;
}

int StmtIsOpen(lua_State *L)
{
    lua_pushboolean(L, LuaToObject<SqliteStmt>(L, 1)->stmt != nullptr);
    return 1;
}

// Parameters count from 1. A missing third argument binds NULL, because BindValue treats an absent
// value like nil.
int StmtBind(lua_State *L)
{
    sqlite3_stmt *st = Stmt(L)->stmt;
    int n = static_cast<int>(LuaCheck::Integer(L, 2));
    if (n < 1 || n > sqlite3_bind_parameter_count(st))
        LuaCheck::ArgError(L, 2, "parameter index out of range");
    lua_pushinteger(L, BindValue(L, st, n, 3));
    return 1;
}

// Lua has a single string type, which BindValue stores as text; this separate entry is how a
// script asks for the bytes to be stored as a blob. The index goes to SQLite unchecked, which
// answers a bad one with SQLITE_RANGE.
int StmtBindBlob(lua_State *L)
{
    sqlite3_stmt *st = Stmt(L)->stmt;
    int n = static_cast<int>(LuaCheck::Integer(L, 2));
    std::string_view b = LuaCheck::String(L, 3);
    lua_pushinteger(L, sqlite3_bind_blob64(st, n, b.data(), b.size(), SQLITE_TRANSIENT));
    return 1;
}

int StmtBindValues(lua_State *L)
{
    sqlite3_stmt *st = Stmt(L)->stmt;
    // Leaves out the statement itself at index 1. Explicit nils count, so a call with the values 1
    // and nil has a stack top of 3 and a count of 2, which fits a statement with two parameters.
    int count = lua_gettop(L) - 1;
    if (count != sqlite3_bind_parameter_count(st))
        throw LuaError("incorrect number of parameters to bind (" + std::to_string(count) +
                       " given, " + std::to_string(sqlite3_bind_parameter_count(st)) + " to bind)");
    for (int i = 1; i <= count; ++i) {
        // Parameter i sits at stack index i + 1, after the statement. A failure stops the loop,
        // and the parameters bound before it keep their new values.
        int rc = BindValue(L, st, i, i + 1);
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

// Looks up each parameter of the statement in the table, not the other way round, so extra table
// keys are ignored and missing ones bind NULL. For "SELECT :a, ?" the table {a = 5, [2] = 7} binds
// 5 through the name and 7 through the position.
int StmtBindNames(lua_State *L)
{
    sqlite3_stmt *st = Stmt(L)->stmt;
    LuaCheck::Table(L, 2);
    int count = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= count; ++i) {
        const char *name = sqlite3_bind_parameter_name(st, i);
        // SQLite reports the name with its prefix, so ":a" becomes the key "a". A numbered
        // parameter such as "?5" keeps its question mark and is looked up under "?5".
        if (name && (*name == ':' || *name == '$' || *name == '@'))
            ++name;
        if (name) {
            lua_pushvalue(L, 2);
            // lua_getfield may run an __index metamethod, which can raise, so it is called in
            // protected mode. The nameless branch reads raw and runs no metamethod.
            ModProtect(L, 1, 1, [name](lua_State *S) {
                lua_getfield(S, 1, name);
                return 1;
            });
        } else
            lua_rawgeti(L, 2, i);
        int rc = BindValue(L, st, i, lua_gettop(L));
        lua_pop(L, 1);
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

int StmtParamCount(lua_State *L)
{
    lua_pushinteger(L, sqlite3_bind_parameter_count(Stmt(L)->stmt));
    return 1;
}

int StmtParamName(lua_State *L)
{
    sqlite3_stmt *st = Stmt(L)->stmt;
    const char *name = sqlite3_bind_parameter_name(st, static_cast<int>(LuaCheck::Integer(L, 2)));
    if (!name)
        return 0;
    LuaPushString(L, name);
    return 1;
}

// Reads a column index from argument 2. Columns count from 0 as in SQLite, unlike bound
// parameters: with 3 columns, 0 to 2 are valid. The check is made on the wide value, before
// narrowing to int.
int ColumnIndex(lua_State *L, sqlite3_stmt *st)
{
    long long i = LuaCheck::Integer(L, 2);
    if (i < 0 || i >= sqlite3_column_count(st))
        LuaCheck::ArgError(L, 2, "column index out of range");
    return static_cast<int>(i);
}

int StmtGetValue(lua_State *L)
{
    sqlite3_stmt *st = Stmt(L)->stmt;
    int i = ColumnIndex(L, st);
    ModProtect(L, 0, 1, [st, i](lua_State *S) {
        PushColumn(S, st, i);
        return 1;
    });
    return 1;
}

int StmtGetName(lua_State *L)
{
    sqlite3_stmt *st = Stmt(L)->stmt;
    LuaPushString(L, sqlite3_column_name(st, ColumnIndex(L, st)));
    return 1;
}

template <RowForm F> int StmtGetRow(lua_State *L)
{
    return PushRow(L, Stmt(L)->stmt, F);
}

int StmtColumns(lua_State *L)
{
    lua_pushinteger(L, sqlite3_column_count(Stmt(L)->stmt));
    return 1;
}

// ---- databases

int PushDb(lua_State *L, sqlite3 *db, int rc)
{
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the detailed message and must
        // be closed. The text is copied first because closing frees it. Without a handle the
        // generic text for rc is used, and closing null does nothing.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        LuaPushString(L, msg);
        return 3;
    }
    auto holder = std::make_unique<SqliteDb>();
    holder->db = db;
    LuaPushOwned(L, std::move(holder));
    return 1;
}

int Open(lua_State *L)
{
    std::string name(LuaCheck::String(L, 1));
    sqlite3 *db = nullptr;
    int rc =
        sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return PushDb(L, db, rc);
}

int OpenMemory(lua_State *L)
{
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return PushDb(L, db, rc);
}

// Prepares the first statement in the text; anything after it is ignored. With atEnd set every
// failure raises, otherwise it returns nil, a code and a message. DbRows depends on this: it
// ignores the return count and assumes exactly one pushed value.
int PushStmt(lua_State *L, sqlite3 *db, const char *sql, size_t len, bool atEnd)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, static_cast<int>(len), &st, nullptr);
    if (rc != SQLITE_OK) {
        if (atEnd)
            Fail(db);
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        LuaPushString(L, sqlite3_errmsg(db));
        return 3;
    }
    // Empty text or a lone comment prepares successfully but yields a null statement, which has to
    // be caught here because a holder with a null stmt would look finalized.
    if (!st) { // no statement in the text
        if (atEnd)
            throw LuaError("no SQL statement to run");
        lua_pushnil(L);
        lua_pushinteger(L, SQLITE_MISUSE);
        LuaPushString(L, "no SQL statement to run");
        return 3;
    }
    auto holder = std::make_unique<SqliteStmt>();
    holder->stmt = st;
    holder->finalizeAtEnd = atEnd;
    LuaPushOwned(L, std::move(holder)); // on failure the holder finalizes it
    return 1;
}

int DbPrepare(lua_State *L)
{
    sqlite3 *db = Db(L);
    std::string_view sql = LuaCheck::String(L, 2);
    return PushStmt(L, db, sql.data(), sql.size(), false);
}

// Prepares and iterates in one call. The script gets no separate handle to finalize, so StepRow
// does that at the end of the rows; if the loop is left early, the statement stays open until its
// holder is destroyed.
template <RowForm F> int DbRows(lua_State *L)
{
    sqlite3 *db = Db(L);
    std::string_view sql = LuaCheck::String(L, 2);
    PushStmt(L, db, sql.data(), sql.size(), true);
    LuaPushFunction<RowIterator<F>>(L);
    // Moves the function below the statement, giving the iterator and state order that a generic
    // for loop expects.
    lua_insert(L, -2);
    return 2;
}

// Carries the Lua state and the stack positions of the callback and its user value through the
// void pointer of sqlite3_exec, and brings an error from the callback back out to DbExec.
struct ExecState
{
    lua_State *L;
    int func;
    int udata;
    bool failed = false;
    std::string error;
};

// Called by SQLite for each result row. It calls the Lua function with the user value, the column
// count, a table of values and a table of names. Errors are stored instead of thrown, because
// neither a Lua error nor a C++ exception may unwind through SQLite's C frames.
int ExecRow(void *p, int n, char **values, char **names)
{
    auto *x = static_cast<ExecState *>(p);
    lua_State *L = x->L;
    int func = x->func, udata = x->udata;
    lua_pushvalue(L, func); // a protected call has its own frame: pass them in
    lua_pushvalue(L, udata);
    int status = LuaProtect(L, 2, 1, [n, values, names](lua_State *S) {
        lua_pushinteger(S, n);
        lua_createtable(S, n, 0);
        lua_createtable(S, n, 0);
        for (int i = 0; i < n; ++i) {
            // sqlite3_exec hands over every value as text, so numbers arrive as strings, unlike in
            // the row iterators. A null pointer is SQL NULL and leaves a hole in the values table,
            // while the name is still stored.
            if (values[i]) {
                lua_pushstring(S, values[i]);
                lua_rawseti(S, -3, i + 1);
            }
            lua_pushstring(S, names[i]);
            lua_rawseti(S, -2, i + 1);
        }
        lua_call(S, 4, 1);
        return 1;
    });
    if (status != LUA_OK) {
        x->failed = true;
        x->error = LuaErrorText(L);
        lua_pop(L, 1);
        return 1;
    }
    // Only an integer result can stop the query. A callback that returns nothing gives nil, hence
    // 0, and the rows go on; returning 1 stops, and sqlite3_exec then reports SQLITE_ABORT.
    int rc = static_cast<int>(lua_isinteger(L, -1) ? lua_tointeger(L, -1) : 0);
    lua_pop(L, 1);
    return rc;
}

int DbExec(lua_State *L)
{
    sqlite3 *db = Db(L);
    // sqlite3_exec takes no length and needs a terminated string, so the view is copied into a
    // std::string. Unlike prepare, it runs all statements in the text.
    std::string sql(LuaCheck::String(L, 2));
    if (lua_isnoneornil(L, 3)) {
        lua_pushinteger(L, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
        return 1;
    }
    LuaCheck::Function(L, 3);
    // Fixes the stack at four slots, so a missing user value becomes nil and indexes 3 and 4,
    // stored in the state, are valid for every row.
    lua_settop(L, 4);
    ExecState state{L, 3, 4, false, {}};
    int rc = sqlite3_exec(db, sql.c_str(), &ExecRow, &state, nullptr);
    // Raised only after sqlite3_exec has returned, when SQLite has cleaned up its own statement.
    // The callback's error text takes precedence over the abort code it caused.
    if (state.failed)
        throw LuaError(state.error);
    lua_pushinteger(L, rc);
    return 1;
}

int DbClose(lua_State *L)
{
    SqliteDb *d = LuaToObject<SqliteDb>(L, 1);
    int rc = SQLITE_OK;
    if (d->db) {
        // The strict close refuses with SQLITE_BUSY while statements are still open, and the
        // handle is then kept so the script can finalize them and try again. The destructor uses
        // the deferred close since it has no caller to report to.
        rc = sqlite3_close(d->db);
        if (rc == SQLITE_OK)
            d->db = nullptr;
    }
    lua_pushinteger(L, rc);
    return 1;
}

int DbIsOpen(lua_State *L)
{
    lua_pushboolean(L, LuaToObject<SqliteDb>(L, 1)->db != nullptr);
    return 1;
}

int DbErrcode(lua_State *L)
{
    lua_pushinteger(L, sqlite3_errcode(Db(L)));
    return 1;
}

int DbErrmsg(lua_State *L)
{
    LuaPushString(L, sqlite3_errmsg(Db(L)));
    return 1;
}

int DbChanges(lua_State *L)
{
    lua_pushinteger(L, sqlite3_changes64(Db(L)));
    return 1;
}

int DbTotalChanges(lua_State *L)
{
    lua_pushinteger(L, sqlite3_total_changes64(Db(L)));
    return 1;
}

int DbLastRowid(lua_State *L)
{
    lua_pushinteger(L, sqlite3_last_insert_rowid(Db(L)));
    return 1;
}

// The rowid belongs to the connection, not the statement, so this gives the latest insert made by
// any statement on the same database.
int StmtLastRowid(lua_State *L)
{
    lua_pushinteger(L, sqlite3_last_insert_rowid(sqlite3_db_handle(Stmt(L)->stmt)));
    return 1;
}

int Version(lua_State *L)
{
    LuaPushString(L, sqlite3_libversion());
    return 1;
}

int Complete(lua_State *L)
{
    std::string sql(LuaCheck::String(L, 1));
    lua_pushboolean(L, sqlite3_complete(sql.c_str()));
    return 1;
}

// Pairs each name with its value for OpenLsqlite3 to copy into the module table. Besides result
// codes it holds the column types, from INTEGER to NULL.
const struct
{
    const char *name;
    int value;
} codes[] = {
    {"OK", SQLITE_OK},
    {"ERROR", SQLITE_ERROR},
    {"INTERNAL", SQLITE_INTERNAL},
    {"PERM", SQLITE_PERM},
    {"ABORT", SQLITE_ABORT},
    {"BUSY", SQLITE_BUSY},
    {"LOCKED", SQLITE_LOCKED},
    {"NOMEM", SQLITE_NOMEM},
    {"READONLY", SQLITE_READONLY},
    {"INTERRUPT", SQLITE_INTERRUPT},
    {"IOERR", SQLITE_IOERR},
    {"CORRUPT", SQLITE_CORRUPT},
    {"NOTFOUND", SQLITE_NOTFOUND},
    {"FULL", SQLITE_FULL},
    {"CANTOPEN", SQLITE_CANTOPEN},
    {"PROTOCOL", SQLITE_PROTOCOL},
    {"EMPTY", SQLITE_EMPTY},
    {"SCHEMA", SQLITE_SCHEMA},
    {"TOOBIG", SQLITE_TOOBIG},
    {"CONSTRAINT", SQLITE_CONSTRAINT},
    {"MISMATCH", SQLITE_MISMATCH},
    {"MISUSE", SQLITE_MISUSE},
    {"NOLFS", SQLITE_NOLFS},
    {"AUTH", SQLITE_AUTH},
    {"FORMAT", SQLITE_FORMAT},
    {"RANGE", SQLITE_RANGE},
    {"NOTADB", SQLITE_NOTADB},
    {"ROW", SQLITE_ROW},
    {"DONE", SQLITE_DONE},
    {"INTEGER", SQLITE_INTEGER},
    {"FLOAT", SQLITE_FLOAT},
    {"TEXT", SQLITE_TEXT},
    {"BLOB", SQLITE_BLOB},
    {"NULL", SQLITE_NULL},
};

// Documented functions this build leaves out: present, raising when called.
const char *const missingModule[] = {"open_ptr", "backup_init", "temp_directory"};
const char *const missingDb[] = {"busy_handler",     "busy_timeout",     "commit_hook",
                                 "create_aggregate", "create_collation", "create_function",
                                 "progress_handler", "rollback_hook",    "trace",
                                 "update_hook",      "interrupt",        "load_extension",
                                 "get_ptr",          "blob_open",        "db_filename"};

// Registers the methods of both object types, then builds the module table and leaves it on the
// stack as the single result.
int OpenLsqlite3(lua_State *L)
{
    LuaUsertype::Of<SqliteDb>(L, "sqlite database")
        .Function<DbExec>("exec")
        .Function<DbPrepare>("prepare")
        .Function<DbRows<RowForm::Array>>("rows")
        .Function<DbRows<RowForm::Named>>("nrows")
        .Function<DbRows<RowForm::Values>>("urows")
        .Function<DbErrcode>("errcode")
        .Function<DbErrcode>("error_code")
        .Function<DbErrmsg>("errmsg")
        .Function<DbErrmsg>("error_message")
        .Function<DbChanges>("changes")
        .Function<DbTotalChanges>("total_changes")
        .Function<DbLastRowid>("last_insert_rowid")
        .Function<DbClose>("close")
        .Function<DbIsOpen>("isopen");
    LuaUsertype db = LuaUsertype::Of<SqliteDb>(L, "sqlite database");
    db.PushClass();
    for (const char *name : missingDb)
        ModMissing(L, name);
    // Drops the class pushed above, so that the statement type and module table start from the
    // same stack level as before.
    lua_pop(L, 1);

    LuaUsertype::Of<SqliteStmt>(L, "sqlite statement")
        .Function<StmtStep>("step")
        .Function<StmtReset>("reset")
        .Function<StmtFinalize>("finalize")
        .Function<StmtIsOpen>("isopen")
        .Function<StmtBind>("bind")
        .Function<StmtBindBlob>("bind_blob")
        .Function<StmtBindValues>("bind_values")
        .Function<StmtBindNames>("bind_names")
        .Function<StmtParamCount>("bind_parameter_count")
        .Function<StmtParamName>("bind_parameter_name")
        .Function<StmtColumns>("columns")
        .Function<StmtGetValue>("get_value")
        .Function<StmtGetName>("get_name")
        .Function<StmtGetRow<RowForm::Array>>("get_values")
        .Function<StmtGetRow<RowForm::Named>>("get_named_values")
        .Function<StmtGetRow<RowForm::Values>>("get_uvalues")
        .Function<StmtGetRow<RowForm::Names>>("get_names")
        .Function<StmtGetRow<RowForm::NameList>>("get_unames")
        .Function<StmtGetRow<RowForm::Types>>("get_types")
        .Function<StmtRows<RowForm::Array>>("rows")
        .Function<StmtRows<RowForm::Named>>("nrows")
        .Function<StmtRows<RowForm::Values>>("urows")
        .Function<StmtLastRowid>("last_insert_rowid");

    LuaPushNewTable(L);
    int t = lua_gettop(L);
    const struct
    {
        const char *name;
        void (*push)(lua_State *);
    } funcs[] = {
        {"open", LuaPushFunction<Open>},
        {"open_memory", LuaPushFunction<OpenMemory>},
        {"version", LuaPushFunction<Version>},
        {"complete", LuaPushFunction<Complete>},
    };
    for (const auto &f : funcs) {
        f.push(L);
        LuaSetField(L, t, f.name);
    }
    // These helpers are given no table index, so the module table has to be on top of the stack
    // when they run.
    for (const auto &c : codes)
        ModSetInteger(L, c.name, c.value);
    for (const char *name : missingModule)
        ModMissing(L, name);
    return 1;
}

} // namespace

// C linkage keeps the name unmangled, since Lua's loader looks up luaopen_ followed by the module
// name when a script requires lsqlite3.
extern "C" int luaopen_lsqlite3(lua_State *L)
{
    return LuaGuard(L, OpenLsqlite3);
}
