// A file system supplied by a script: the library's whole-file copy writing into it and reading
// it back, each operation with and without its function, results read strictly, failures named
// by operation, both calling conventions and the forms of new.
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "common/hermetic.h"
#include "script/libs/zvapi/filesyslua.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "sys/filesystype.h"

namespace {

// The text is copied out of the local StrBuf into a std::string, so the result stays valid after
// the buffer is gone.
std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Fixture that owns one script state and reaches its file objects from both sides: Run drives them
// through Lua code, and Global hands the C++ tests the object behind a script global. A test must
// call Make first, because scr and L stay null until then.
class ScriptFileSys : public ::testing::Test
{
protected:
    // The version is a parameter because it decides whether most callbacks receive the object as
    // their first argument: 1 leaves it out and 20191 passes it. Make returns void because
    // ASSERT_FALSE needs a plain return.
    void Make(int apiVersion)
    {
        scr = std::make_unique<zvscript>(1, apiVersion, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        L = scr->GetImpl()->getState();
    }
    // Uses an Error of its own, so a failing chunk does not leave the fixture's e set for later
    // checks. The code goes over as a C string and therefore ends at its first NUL byte. A failure
    // is reported with the chunk and the test continues.
    void Run(const std::string &code)
    {
        Error run;
        EXPECT_TRUE(scr->doStr(code.c_str(), &run)) << code << "\n" << Text(run);
    }
    // The script's global f as the object the library uses (the script keeps owning it).
    FileSysLua *Global(const char *name = "f")
    {
        // The absolute index from lua_gettop stays right while the helpers below use the stack,
        // and the single pop leaves the stack as it was found. The pointer is good for as long as
        // the script keeps the object alive.
        lua_getglobal(L, name);
        int top = lua_gettop(L);
        FileSysLua *f = nullptr;
        // The type is tested before the pointer is asked for, so an unset global or a value of
        // another type gives nullptr, which the callers assert against.
        if (LuaIsObject(L, top, LuaTypeOf<FileSysLua>()))
            f = static_cast<FileSysLua *>(LuaCheckObject(L, top, LuaTypeOf<FileSysLua>()));
        lua_pop(L, 1);
        return f;
    }

    // Declared before scr because members are destroyed in reverse order: the script was built
    // with a pointer to this error and so goes first.
    Error e;
    std::unique_ptr<zvscript> scr;
    // Borrowed from scr and stale as soon as scr is reset or replaced; Make sets it again.
    lua_State *L = nullptr;
};

// Prepended to chunks that name API or FileSys. These are Lua locals, so they last for that one
// chunk; chunks that touch nothing but globals such as f or calls run without it.
const char *api = "local API = Vireon.Core.ZVAPI local FileSys = API.FileSys\n";

TEST_F(ScriptFileSys, CopyInAndOutThroughTheFileLayer)
{
    Make(20191);
    std::string dir = zvtest::MakeTempDir("fsl");
    std::string content;
    // Builds numbers separated by blanks, with a NUL in place of the blank at each i divisible by
    // 13. For i = 13 the number is 102947 % 100003 = 2944, followed by NUL. A copy that treated
    // the data as C strings or changed bytes would show up in the comparison.
    for (int i = 0; content.size() < (1u << 20); ++i)
        content += std::to_string(i * 7919 % 100003) + (i % 13 ? ' ' : '\0');
    // Cuts the last number short so that the size is exactly 1048576 bytes, which is 16 blocks of
    // 65536. The counts asserted at the end of the test depend on this.
    content.resize(1u << 20);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the copy opens the file.
    std::ofstream(dir + "/src", std::ios::binary) << content;

    // The script stores the written pieces in data.chunks and replays them one per Read. Open sets
    // pos back to 0 without clearing chunks, which is what lets the second copy read what the
    // first one wrote. Past the last piece Read returns an empty string and 0, the end of the
    // file.
    Run(std::string(api) +
        "f = FileSys.new(1, { chunks = {}, pos = 0, writes = {}, asked = {} })\n"
        "f.Open = function(self, mode, e) self.data.mode = mode self.data.pos = 0 end\n"
        "f.Write = function(self, s, n, e) assert(#s == n)\n"
        "  table.insert(self.data.chunks, s) table.insert(self.data.writes, n) end\n"
        "f.Read = function(self, size, e) table.insert(self.data.asked, size)\n"
        "  local d = self.data d.pos = d.pos + 1 local c = d.chunks[d.pos]\n"
        "  if not c then return '', 0 end return c, #c end\n"
        "f.Close = function(self, e) self.data.closed = (self.data.closed or 0) + 1 end\n");
    FileSysLua *f = Global();
    ASSERT_NE(f, nullptr);

    auto src = FileSys::CreateUPtr(FTYPE_BINARY);
    src->Set(StrRef((dir + "/src").c_str()));
    // The first copy makes the script object the target, so it goes through Open, Write and Close.
    // The second copy makes it the source and goes through Open, Read and Close.
    src->Copy(f, FPERM_READWRITE, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    auto dst = FileSys::CreateUPtr(FTYPE_BINARY);
    dst->Set(StrRef((dir + "/dst").c_str()));
    f->Copy(dst.get(), FPERM_READWRITE, &e);
    ASSERT_FALSE(e.Test()) << Text(e);

    std::ifstream in(dir + "/dst", std::ios::binary);
    std::stringstream back;
    back << in.rdbuf();
    EXPECT_TRUE(back.str() == content) << "copied back " << back.str().size() << " bytes";
    // One MiB in blocks of 65536 gives 16 writes. Reading back takes 17 requests: 16 that return a
    // piece and one that gets 0 and ends the loop. The mode is 0, FOM_READ, because the reading
    // Open came last, and closed is 2 because each copy closed the object once.
    Run("local d = f.data\n"
        "assert(#d.writes == 16, #d.writes)\n"
        "for _, n in ipairs(d.writes) do assert(n == 65536, n) end\n"
        "for _, n in ipairs(d.asked) do assert(n == 65536, n) end\n"
        "assert(#d.asked == 17 and d.mode == 0 and d.closed == 2)");
}

// Each operation with a recording function, then with its slot empty.
TEST_F(ScriptFileSys, EachSlotAndItsDefault)
{
    for (int version : {1, 20191}) {
        SCOPED_TRACE(version);
        Make(version);
        // The recorder turns a call into one line of text, such as "Rename self /target/path E".
        // It recognises self by data.tag being 1; g carries tag 2, so a rename target in first
        // place is not taken for self. Other userdata becomes E if it has Fmt, as an error does,
        // and its path otherwise. Read returns six characters but a count of 4, to show which of
        // the two decides.
        Run(std::string(api) +
            "calls = {}\n"
            "local function record(name, ...)\n"
            "  local args = { ... }\n"
            "  local first = args[1]\n"
            "  local withSelf = type(first) == 'userdata' and first.data ~= nil and first.data.tag "
            "== 1\n"
            "  if withSelf then table.remove(args, 1) end\n"
            "  local parts = { name, withSelf and 'self' or 'noself' }\n"
            "  for i, a in ipairs(args) do\n"
            "    parts[#parts + 1] = type(a) == 'userdata' and (a.Fmt and 'E' or a:Path()) or\n"
            "      tostring(a)\n"
            "  end\n"
            "  calls[#calls + 1] = table.concat(parts, ' ')\n"
            "end\n"
            "f = FileSys.new(1, { tag = 1 })\n"
            "g = FileSys.new(1, { tag = 2 })\n"
            "f.Open = function(...) record('Open', ...) end\n"
            "f.Write = function(...) record('Write', ...) end\n"
            "f.Read = function(...) record('Read', ...) return 'abcdef', 4 end\n"
            "f.ReadLine = function(...) record('ReadLine', ...) return 7, 'line' end\n"
            "f.Close = function(...) record('Close', ...) end\n"
            "f.Stat = function(...) record('Stat', ...) return 5 end\n"
            "f.StatModeTime = function(...) record('StatModTime', ...) return 2^40 end\n"
            "f.Truncate = function(...) record('Truncate', ...) end\n"
            "f.Unlink = function(...) record('Unlink', ...) end\n"
            "f.Rename = function(...) record('Rename', ...) end\n"
            "f.Chmod = function(...) record('Chmod', ...) end\n"
            "f.ChmodTime = function(...) record('ChmodTime', ...) end\n");
        FileSysLua *f = Global();
        FileSysLua *g = Global("g");
        ASSERT_TRUE(f && g);
        g->Set(StrRef("/target/path"));
        // Stat and StatModeTime do not use this value: their expected calls say self under both
        // versions.
        std::string self = version == 1 ? "noself" : "self";
        // The buffer and the line are captured by reference and shared by the three passes below,
        // so their contents carry over from one pass to the next.
        char buf[16] = {};
        StrBuf line("old");
        struct Case
        {
            const char *slot; // its script name
            // Operations without a result use a comma expression ending in 0LL, so that one
            // signature fits the whole table.
            std::function<long long(Error *)> op;
            // A std::string because the Write call contains a NUL. Its tail is built with an
            // explicit length of 8: blank, a, NUL, b, blank, 3, blank, E.
            std::string call;   // the recorded call with the slot set
            long long result;   // with the slot set
            long long fallback; // with it empty
        } cases[] = {
            {"Open", [&](Error *x) { return f->Open(FOM_WRITE, x), 0LL; }, "Open " + self + " 1 E",
             0, 0},
            {"Write", [&](Error *x) { return f->Write("a\0b", 3, x), 0LL; },
             "Write " + self + std::string(" a\0b 3 E", 8), 0, 0},
            {"Read", [&](Error *x) { return static_cast<long long>(f->Read(buf, 10, x)); },
             "Read " + self + " 10 E", 4, 0},
            {"ReadLine", [&](Error *x) { return static_cast<long long>(f->ReadLine(&line, x)); },
             "ReadLine " + self + " E", 7, 0},
            {"Close", [&](Error *x) { return f->Close(x), 0LL; }, "Close " + self + " E", 0, 0},
            {"Stat", [&](Error *) { return static_cast<long long>(f->Stat()); }, "Stat self", 5, 0},
            {"StatModeTime", [&](Error *) { return f->StatModTime(); }, "StatModTime self",
             1LL << 40, 0},
            {"Truncate", [&](Error *x) { return f->Truncate(x), 0LL; }, "Truncate " + self + " E",
             0, 0},
            {"Truncate", [&](Error *x) { return f->Truncate(99, x), 0LL; },
             "Truncate " + self + " 99 E", 0, 0},
            {"Unlink", [&](Error *x) { return f->Unlink(x), 0LL; }, "Unlink " + self + " E", 0, 0},
            {"Rename", [&](Error *x) { return f->Rename(g, x), 0LL; },
             "Rename " + self + " /target/path E", 0, 0},
            {"Chmod", [&](Error *x) { return f->Chmod(FPERM_READONLY, x), 0LL; },
             "Chmod " + self + " " + std::to_string(FPERM_READONLY) + " E", 0, 0},
            {"ChmodTime", [&](Error *x) { return f->ChmodTime(x), 0LL; },
             "ChmodTime " + self + " E", 0, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.call);
            // Emptied before the operation, so that entry 1 belongs to this case and not to an
            // earlier one.
            Run("calls = {}");
            Error x;
            EXPECT_EQ(c.op(&x), c.result);
            EXPECT_FALSE(x.Test()) << Text(x);
            lua_getglobal(L, "calls");
            lua_rawgeti(L, -1, 1);
            size_t n = 0;
            // If nothing was recorded, entry 1 is nil and lua_tolstring returns null, which is
            // reported as "(no call)". The length is taken from Lua so that the NUL in the Write
            // text survives. The string is compared before the pop, while the stack still holds
            // it.
            const char *got = lua_tolstring(L, -1, &n);
            EXPECT_EQ(got ? std::string(got, n) : "(no call)", c.call);
            lua_pop(L, 2);
        }
        // The script returned 'abcdef' with a count of 4, and the four counted bytes are the ones
        // expected here.
        EXPECT_EQ(std::string(buf, 4), "abcd");
        EXPECT_EQ(std::string(line.Text()), "line");

        // Each slot missing in turn: its operation gives the default, the others still call.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.slot);
            // The function is parked in the global saved, because a local would end with this
            // chunk and could not be put back by the later one.
            Run(std::string("saved = f.") + c.slot + " f." + c.slot + " = nil calls = {}");
            Error x;
            EXPECT_EQ(c.op(&x), c.fallback);
            bool isWrite = std::string(c.slot) == "Write";
            // Write is the one operation that must report an empty slot as an error. The others
            // answer with their fallback and leave the error clear.
            EXPECT_EQ(x.Test() != 0, isWrite) << Text(x);
            Run(std::string("assert(#calls == 0) f.") + c.slot + " = saved");
            Error y;
            // Repeats the operation after the slot is restored, which shows that emptying it had
            // no lasting effect. The second Error is fresh because x may hold the Write failure.
            EXPECT_EQ(c.op(&y), c.result);
            Run("assert(#calls == 1)");
        }

        // Every slot emptied: nothing is called and the defaults answer; a write fails.
        Run("for _, k in ipairs({'Open', 'Write', 'Read', 'ReadLine', 'Close', 'Stat',\n"
            "  'StatModeTime', 'Truncate', 'Unlink', 'Rename', 'Chmod', 'ChmodTime'}) do\n"
            "  f[k] = nil assert(f[k] == nil) end calls = {}");
        for (const Case &c : cases) {
            Error x;
            EXPECT_EQ(c.op(&x), c.fallback) << c.slot;
            bool isWrite = std::string(c.slot) == "Write";
            EXPECT_EQ(x.Test() != 0, isWrite) << c.slot << " " << Text(x);
            if (isWrite) {
                EXPECT_NE(Text(x).find("FileSysLua::Write"), std::string::npos);
            }
        }
        Run("assert(#calls == 0)");
        // The previous pass left "line" here, so an emptied ReadLine must leave the caller's
        // buffer alone.
        EXPECT_EQ(std::string(line.Text()), "line");
        // Ends this state before the next round builds its own. From here L, f and g are stale;
        // the next round sets them again.
        scr.reset();
    }
}

TEST_F(ScriptFileSys, ResultsAndFailures)
{
    // Version 1, so the functions below take no self, apart from those for Stat.
    Make(1);
    // The Read rows fix how text and count combine for a request of 10. A count of 11 exceeds the
    // request and gives 0, as does -1. A count of 8 with five characters gives 5. A count of 2.0
    // is accepted as 2, while 1.5 is refused. An error the script sets itself also cancels the
    // data, as with 'no data'.
    struct Case
    {
        const char *slot;
        // Lua source pasted after the equals sign, so it need not be a function: with 42 the
        // assignment succeeds and the failure comes when the slot is called.
        const char *fn;     // the script function
        int size;           // for Read
        int want;           // result
        const char *copied; // bytes in the buffer afterwards
        // Matched as part of the message. The Stat rows expect none although their functions fail,
        // because Stat takes no Error to report into and answers 0.
        const char *error;  // "" for none
    } cases[] = {
        {"Read", "function(size, e) return string.rep('x', 20), 10 end", 10, 10, "xxxxxxxxxx", ""},
        {"Read", "function(size, e) return string.rep('x', 20), 11 end", 10, 0, "", ""},
        {"Read", "function(size, e) return 'abc', -1 end", 10, 0, "", ""},
        {"Read", "function(size, e) return 'abcde', 8 end", 10, 5, "abcde", ""},
        {"Read", "function(size, e) return 'abcde', 2.0 end", 10, 2, "ab", ""},
        {"Read", "function(size, e) return 5, 5 end", 10, 0, "",
         "Lua runtime error:  FileSysLua::Read: bad result #1 (string expected, got number)."},
        {"Read", "function(size, e) return 'abc', 1.5 end", 10, 0, "",
         "FileSysLua::Read: bad result #2 (number expected, got number)"},
        {"Read", "function(size, e) e:Set(3, 'no data') return 'abc', 3 end", 10, 0, "", "no data"},
        {"Read", "function(size, e) error('broken') end", 10, 0, "",
         "Lua runtime error:  FileSysLua::Read: [string"},
        {"Read", "42", 10, 0, "", "FileSysLua::Read: attempt to call a number value"},
        {"ReadLine", "function(e) return 'x', 'y' end", 0, 0, "",
         "FileSysLua::ReadLine: bad result #1 (number expected, got string)"},
        {"Close", "function(e) error('no close') end", 0, 0, "", "FileSysLua::close: "},
        {"Open", "function(mode, e) e:Set(2, 'just a warning') end", 0, 0, "", "just a warning"},
        {"Truncate", "function(e) error('t') end", 0, 0, "", "FileSysLua::Truncate: "},
        {"Unlink", "function(e) e:Set(4, 'gone wrong') end", 0, 0, "", "gone wrong"},
        {"Chmod", "function(p, e) error('c') end", 0, 0, "", "FileSysLua::Chmod: "},
        {"ChmodTime", "function(e) error('c') end", 0, 0, "", "FileSysLua::ChmodTime: "},
        {"Stat", "function(self) error('s') end", 0, 0, "", ""},
        {"Stat", "function(self) return 'no' end", 0, 0, "", ""},
        {"Write", "function(d, n, e) e:Set(1, 'only info') end", 0, 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.slot) + " " + c.fn);
        Run(std::string(api) + "f = FileSys.new(1) f." + c.slot + " = " + c.fn);
        FileSysLua *f = Global();
        ASSERT_NE(f, nullptr);
        // Zero-filled and larger than any size asked for, so the comparison as a C string ends
        // right after the copied bytes, and a byte too many would show.
        char buf[32] = {};
        StrBuf line("kept");
        Error x;
        // Keeps 0 for the operations that return nothing, which matches the want column of their
        // rows.
        int got = 0;
        std::string slot = c.slot;
        if (slot == "Read")
            got = f->Read(buf, c.size, &x);
        else if (slot == "ReadLine")
            got = f->ReadLine(&line, &x);
        else if (slot == "Close")
            f->Close(&x);
        else if (slot == "Open")
            f->Open(FOM_READ, &x);
        else if (slot == "Truncate")
            f->Truncate(&x);
        else if (slot == "Unlink")
            f->Unlink(&x);
        else if (slot == "Chmod")
            f->Chmod(FPERM_READWRITE, &x);
        else if (slot == "ChmodTime")
            f->ChmodTime(&x);
        else if (slot == "Stat")
            got = f->Stat();
        else if (slot == "Write")
            f->Write("abc", 3, &x);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(std::string(buf), c.copied);
        // The one ReadLine row fails on its first result, and the text it returned second must not
        // reach the caller's line.
        EXPECT_EQ(std::string(line.Text()), "kept");
        if (*c.error)
            EXPECT_NE(Text(x).find(c.error), std::string::npos) << Text(x);
        else
            EXPECT_FALSE(x.Test()) << Text(x);
    }
}

// A script may keep what its callbacks are handed: the object itself (the same one at every
// call) and a rename's target. Once the library has deleted them, or the script let go of its
// own target, every use of what was kept is the "released" error, never the freed memory.
TEST_F(ScriptFileSys, KeptObjectsAreReleasedWithTheirFiles)
{
    Make(20191);
    // Open compares the object with the one kept from the earlier call by rawequal, so a new
    // wrapper for each call would fail. Rename collects path and tag in names, giving "there;" for
    // a target without data and "mineg;" for g.
    Run(std::string(api) +
        "g = FileSys.new(1, { tag = 'g' })\n"
        "f = FileSys.new(1)\n"
        "f.Open = function(self, mode, e) assert(kept == nil or rawequal(kept, self)) kept = self "
        "end\n"
        "targets = {}\n"
        "f.Rename = function(self, target, e) assert(rawequal(self, kept))\n"
        "  targets[#targets + 1] = target\n"
        "  names = (names or '') .. target:Path() .. (target.data and target.data.tag or '') .. "
        "';' "
        "end\n");
    // Taken over as the library takes a file a script's File function returns.
    lua_getglobal(L, "f");
    // Ownership moves from the script to this unique_ptr, so resetting it below really deletes the
    // file while the script still holds kept.
    std::unique_ptr<FileSysLua> f = LuaRelease<FileSysLua>(L, -1);
    lua_pop(L, 1);
    FileSysLua *g = Global("g");
    ASSERT_TRUE(f && g);
    g->Set(StrRef("mine"));
    auto target = FileSys::CreateUPtr(FTYPE_TEXT);
    target->Set(StrRef("there"));
    Error x;
    f->Open(FOM_READ, &x);
    f->Open(FOM_READ, &x);
    f->Rename(target.get(), &x);
    f->Rename(g, &x);
    EXPECT_FALSE(x.Test()) << Text(x);
    Run("assert(names == 'there;mineg;', names) assert(targets[2].data.tag == 'g')");
    // The target handed to Rename must not keep g alive: after this collection targets[2] is
    // expected to be released. The C++ pointer g must not be used from here on.
    Run("g = nil collectgarbage()");

    // Deletes the files behind targets[1] and kept, so the uses below cover a library file, a
    // script file taken over by the host and a collected one.
    target.reset();
    f.reset();
    // Covers a method call, reading data and assigning a slot, since each reaches the object by a
    // different route.
    const char *uses[] = {"return kept:Path()", "return kept.data", "kept.Open = nil",
                          "return targets[1]:Path()", "return targets[2].data"};
    for (const char *use : uses) {
        Error run;
        EXPECT_FALSE(scr->doStr(use, &run)) << use;
        EXPECT_NE(Text(run).find("handed over to the host and is empty"), std::string::npos)
            << use << "\n"
            << Text(run);
    }
    // Collects the released wrappers themselves, which must work although the files they stood for
    // are already gone.
    Run("targets = nil kept = nil collectgarbage()");
}

TEST_F(ScriptFileSys, NewFormsAndTables)
{
    Make(1);
    // A number as text is refused even though Lua could convert it, and a third argument to new
    // leaves data nil. The slots take any function, print included, and give the same one back.
    struct Case
    {
        const char *code;
        const char *error;
    } cases[] = {
        {"assert(FileSys.new(1).data == nil)", ""},
        {"local t = {} assert(FileSys.new(9, t).data == t)", ""},
        {"assert(FileSys.new(1, {}, {}).data == nil)", ""},
        {"local f = FileSys.new(1) f.data = { 1 } assert(f.data[1] == 1) f.data = nil\n"
         "assert(f.data == nil)",
         ""},
        {"FileSys.new('1')", "(number expected, got string)"},
        {"FileSys.new()", "(number expected, got no value)"},
        {"FileSys.new(1, 5)", "(table expected, got number)"},
        {"FileSys.new(1).data = 5", "(table expected, got number)"},
        {"assert(FileSys.new(1):Path() == '')", ""},
        {"local M = API.FileOpenMode\n"
         "assert(M.FOM_READ == 0 and M.FOM_WRITE == 1 and M.FOM_RW == 2 and M.FOM_UWRITE == 3)",
         ""},
        {"API.FileOpenMode.FOM_READ = 5", "FOM_READ"},
        {"assert(Zorvane.FileSysLua == FileSys)", ""},
        {"local f = FileSys.new(1) f.Truncate = print assert(f.Truncate == print)", ""},
    };
    for (const Case &c : cases) {
        Error run;
        bool ok = scr->doStr((std::string(api) + c.code).c_str(), &run);
        // An empty error text means that the chunk must succeed; otherwise the message must
        // contain the given part.
        if (!*c.error)
            EXPECT_TRUE(ok) << c.code << "\n" << Text(run);
        else
            EXPECT_NE(Text(run).find(c.error), std::string::npos) << c.code << "\n" << Text(run);
    }
}

} // namespace
