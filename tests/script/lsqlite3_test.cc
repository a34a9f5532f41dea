// The lsqlite3 module through the script runtime: values of each type bound and read back with
// each row iterator, errors by code and message, databases in memory and in a file (read back
// by Python's sqlite3 module).
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/hermetic.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// Formats the error through a StrBuf, so a failure can be compared as plain text.
std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Runs code in a fresh runtime; "" on success, else the error's text.
std::string RunScript(const std::string &code)
{
    Error e;
    // The constructor reports through e, so a runtime that could not be built returns its own text
    // below and doStr is not called on it.
    zvscript scr(1, 20191, &e);
    if (e.Test())
        return Text(e);
    // The "(failed)" suffix keeps a failed run from looking like success: even if the error
    // formats to nothing, the result is not "". Cases that expect an error search for a substring,
    // so the suffix does not disturb them.
    return scr.doStr(code.c_str(), &e) ? "" : Text(e) + "(failed)";
}

// Runs the command through the shell and collects its standard output. A pipe that cannot be
// opened gives "", and the exit status is dropped, so a failing command shows up only as output
// that differs from what the test expects.
std::string Capture(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    // Only the n bytes just read are appended, so a short last block adds nothing stale and a NUL
    // in the output would be kept.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Creates a table, inserts one row of each type with bound values, and checks every iterator.
const char fillAndRead[] = R"(
local sqlite3 = require 'lsqlite3'
local db = assert(OPEN())
assert(db:exec('CREATE TABLE t (id INTEGER PRIMARY KEY, v)') == sqlite3.OK)
local ins = assert(db:prepare('INSERT INTO t (v) VALUES (?)'))
local blob = 'a\0b\255'
local values = {42, 2.5, 'text', false}
for _, v in ipairs(values) do
  assert(ins:bind(1, v) == sqlite3.OK)
  assert(ins:step() == sqlite3.DONE)
  assert(ins:reset() == sqlite3.OK)
end
assert(ins:bind_blob(1, blob) == sqlite3.OK and ins:step() == sqlite3.DONE)
ins:reset()
assert(ins:bind_values(nil) == sqlite3.OK and ins:step() == sqlite3.DONE)
assert(db:changes() == 1 and db:last_insert_rowid() == 6)
assert(ins:finalize() == sqlite3.OK and not ins:isopen())
local named = db:prepare('INSERT INTO t (id, v) VALUES (:id, $v)')
assert(named:bind_parameter_count() == 2 and named:bind_parameter_name(1) == ':id')
assert(named:bind_names{id = 10, v = 'ten'} == sqlite3.OK and named:step() == sqlite3.DONE)
named:finalize()

local want = {42, 2.5, 'text', 0, blob, nil, 'ten'}
local sql = 'SELECT id, v FROM t ORDER BY id'
local n = 0
for row in db:rows(sql) do
  n = n + 1
  assert(row[2] == want[n], 'rows ' .. n)
end
assert(n == 7)
n = 0
for row in db:nrows(sql) do
  n = n + 1
  assert(row.v == want[n] and row.id == (n == 7 and 10 or n), 'nrows ' .. n)
end
assert(n == 7)
n = 0
for id, v in db:urows(sql) do
  n = n + 1
  assert(v == want[n], 'urows ' .. n)
end
assert(n == 7)
assert(math.type(want[1]) == 'integer' and math.type(want[2]) == 'float')

local st = db:prepare(sql)
assert(st:columns() == 2 and st:get_name(0) == 'id')
assert(st:step() == sqlite3.ROW)
assert(math.type(st:get_value(1)) == 'integer' and st:get_value(1) == 42)
local names = st:get_names()
assert(names[1] == 'id' and names[2] == 'v')
assert(st:get_named_values().v == 42 and select(2, st:get_uvalues()) == 42)
n = 0
for a, b in st:urows() do n = n + 1 end
assert(n == 6) -- the rows after the first
st:finalize()

local seen = {}
local rc = db:exec('SELECT id, v FROM t WHERE id < 3 ORDER BY id',
                   function(ud, cols, vals, names)
                     assert(ud == 'ud' and cols == 2 and names[2] == 'v')
                     seen[#seen + 1] = vals[2]
                     return 0
                   end, 'ud')
assert(rc == sqlite3.OK and seen[1] == '42' and seen[2] == '2.5')
assert(db:exec('SELECT 1 UNION SELECT 2', function() return 1 end) == sqlite3.ABORT)
)";

TEST(Lsqlite3, BindsAndReadsEachTypeInMemory)
{
    std::string code = fillAndRead;
    // fillAndRead calls OPEN() but does not define it. Putting a local function in front, in the
    // same chunk, lets one script run against a memory database here and a file in the next test.
    code.insert(0, "local function OPEN() return require('lsqlite3').open_memory() end\n");
    // The appended text joins the same chunk, so it still sees the script's local db.
    EXPECT_EQ(RunScript(code + "db:close()"), "");
}

TEST(Lsqlite3, FileDatabaseReadBackByPython)
{
    // The path is pasted between single quotes twice, in the Lua source and in the shell command,
    // so it must hold no quote or backslash.
    std::string path = zvtest::MakeTempDir("sql") + "/t.db";
    std::string code = fillAndRead;
    code.insert(0, "local function OPEN() return require('lsqlite3').open('" + path + "') end\n");
    // The database is closed before another process opens the file. A failure ends the test here,
    // because the dump of a half-filled table would say nothing useful.
    ASSERT_EQ(RunScript(code + "assert(db:close() == sqlite3.OK and not db:isopen())"), "");
    // The Python source sits in double quotes for the shell and the path arrives as sys.argv[1].
    // typeof() and quote() show how SQLite stored each value, which Lua's own reading could hide
    // by converting.
    std::string dump = Capture("/usr/bin/python3 -c \"import sqlite3,sys\n"
                               "for r in sqlite3.connect(sys.argv[1]).execute("
                               "'SELECT id, typeof(v), quote(v) FROM t ORDER BY id'):\n"
                               "  print(*r)\" '" +
                               path + "'");
    // The loop fills ids 1 to 4, the blob is 5, the NULL is 6 and the named insert chose 10. Lua's
    // false is stored as integer 0. The blob 'a\0b\255' is the bytes 61 00 62 FF, so X'610062FF'
    // shows the NUL did not cut it.
    EXPECT_EQ(dump, "1 integer 42\n2 real 2.5\n3 text 'text'\n4 integer 0\n"
                    "5 blob X'610062FF'\n6 null NULL\n10 text 'ten'\n");
}

// Two kinds of case: scripts that check returned codes themselves and must finish, and scripts
// that must raise. In st:bind(1, {}) the statement is argument 1 and the index argument 2, so the
// table is reported as #3. The scripts use lsqlite3 as a global, without require.
TEST(Lsqlite3, Errors)
{
    // The directory itself exists, but the path opened below adds no/such/dir. SQLite does not
    // create missing directories, so the open fails with CANTOPEN.
    std::string dir = zvtest::MakeTempDir("sqlerr");
    struct Case
    {
        // A std::string, since one case builds its code from dir at run time.
        std::string code;
        const char *error; // "" when the script must succeed
    } cases[] = {
        {"local db = lsqlite3.open_memory()\n"
         "assert(db:exec('SELEC 1') == lsqlite3.ERROR)\n"
         "assert(db:errcode() == lsqlite3.ERROR and db:errmsg():find('syntax error'))",
         ""},
        {"local db = lsqlite3.open_memory()\n"
         "db:exec('CREATE TABLE u (k UNIQUE)') db:exec('INSERT INTO u VALUES (1)')\n"
         "assert(db:exec('INSERT INTO u VALUES (1)') == lsqlite3.CONSTRAINT)\n"
         "assert(db:errmsg():find('UNIQUE'))",
         ""},
        {"local st, code, msg = lsqlite3.open_memory():prepare('SELECT FROM nowhere')\n"
         "assert(st == nil and code == lsqlite3.ERROR and msg:find('syntax'))",
         ""},
        {"local db, code, msg = lsqlite3.open('" + dir +
             "/no/such/dir/x.db')\n"
             "assert(db == nil and code == lsqlite3.CANTOPEN and type(msg) == 'string')",
         ""},
        {"for r in lsqlite3.open_memory():rows('SELECT * FROM missing') do end",
         "no such table: missing"},
        {"local db = lsqlite3.open_memory() db:close() db:exec('SELECT 1')",
         "closed sqlite database"},
        {"local st = lsqlite3.open_memory():prepare('SELECT ?') st:bind(2, 1)",
         "parameter index out of range"},
        {"local st = lsqlite3.open_memory():prepare('SELECT ?') st:bind(1, {})", "bad argument #3"},
        {"local st = lsqlite3.open_memory():prepare('SELECT ?, ?') st:bind_values(1)",
         "incorrect number of parameters"},
        {"lsqlite3.open_memory():exec('SELECT 1', function() error('from the callback') end)",
         "from the callback"},
        {"lsqlite3.open_memory():create_function('f', 0, print)",
         "create_function is not available in this build"},
        {"assert(lsqlite3.complete('SELECT 1;') and not lsqlite3.complete('SELECT'))\n"
         "assert(lsqlite3.version():match('^3%.'))",
         ""},
    };
    // Each case gets a runtime of its own, so a database closed or an error raised in one cannot
    // affect the next.
    for (const Case &c : cases) {
        std::string got = RunScript(c.code);
        if (!*c.error)
            EXPECT_EQ(got, "") << c.code;
        else
            EXPECT_NE(got.find(c.error), std::string::npos) << c.code << "\n" << got;
    }
}

} // namespace
