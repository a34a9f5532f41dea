// The script file system: each operation calls the script function in its slot, in protected
// mode, with a fresh shared Error for those that can fail, and reads the results strictly.
#include "script/libs/zvapi/filesyslua.h"

#include <cstring>
#include <memory>
#include <string>

#include "msgs/msgscript.h"
#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luaprotect.h"
#include "script/luareadonly.h"
#include "script/zvscript.h"
#include "script/zvscriptbindings.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// A script may create a file inside a coroutine, which can be suspended or collected while the
// file is still in use. The main thread lives as long as the state, so callbacks run there.
lua_State *MainThread(lua_State *L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State *main = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main;
}

// A result that must be an integer (or a float of integral value).
bool ResultInteger(lua_State *L, int index, long long &out)
{
    // lua_tointegerx also converts strings, so the type is checked as well: 3 and 3.0 pass, while
    // 3.5 and the string "3" fail. On failure out is left untouched.
    int isnum = 0;
    lua_Integer n = lua_tointegerx(L, index, &isnum);
    if (!isnum || lua_type(L, index) != LUA_TNUMBER)
        return false;
    out = n;
    return true;
}

// Sets a script runtime error on e that names the operation. which is the result's position as the
// script author counts it, from 1, while index is where that value lies on the stack. For Read's
// second result they are 2 and -1.
void BadResult(const char *implName, const char *op, int which, const char *expected, lua_State *L,
               int index, Error *e)
{
    std::string text = std::string(op) + ": bad result #" + std::to_string(which) + " (" +
                       expected + " expected, got " + LuaCheck::TypeName(L, index) + ")";
    e->Set(MsgScript::ScriptRuntimeError) << implName << text.c_str();
}

} // namespace

// dataIndex refers to the stack of L, the thread that called new, so the table is read through L
// and not through the stored main thread. implName is kept as a pointer, so its string must
// outlive the object.
FileSysLua::FileSysLua(lua_State *L, int, const char *implName, int apiVersion, int dataIndex)
    : state(MainThread(L)), implName(implName), apiVersion(apiVersion)
{
    if (dataIndex)
        data = LuaRef(L, dataIndex);
}

FileSysLua::~FileSysLua() = default;

std::unique_ptr<FileSysLua> FileSysLua::Make(lua_State *L, int type, const char *implName,
                                             int apiVersion, int data)
{
    return std::make_unique<FileSysLua>(L, type, implName, apiVersion, data);
}

// Runs the function in a slot. push puts the operation's own arguments on the stack and returns
// how many there are. On success the results are left on the stack, and the caller reads them and
// resets the top; on failure the top is already restored and e has been handed the failure. The
// caller must have checked that the slot is filled, and e must not be null.
template <class Push>
bool FileSysLua::Call(Slot slot, const char *op, int nresults, Error *e, bool shareError, Push push)
{
    lua_State *L = state;
    int top = lua_gettop(L);
    std::shared_ptr<Error> shared;
    int status = LUA_OK;
    try {
        // The fullest call is Write, with the function, the object, two arguments and the Error:
        // five slots, which leaves three spare. Raise the number if an operation gains arguments.
        if (!lua_checkstack(L, 8))
            throw LuaError("stack overflow");
        slots[slot].Push(L);
        int nargs = 0;
        // With API version 1 callbacks don't get the object, except for Stat and StatModTime.
        // Write is then called as (data, length, Error), and with other versions as (object, data,
        // length, Error).
        bool withSelf = apiVersion != 1 || slot == STAT || slot == STATMODTIME;
        if (withSelf) {
            self.Push(L, this);
            ++nargs;
        }
        nargs += push(L);
        if (shareError) {
            // The script gets a separate Error under shared ownership, not the caller's e. If the
            // script stores it, it stays valid after the call, when e may be gone.
            shared = std::make_shared<Error>();
            LuaPushShared(L, shared);
            ++nargs;
        }
        status = LuaPCall(L, nargs, nresults);
    } catch (const LuaError &x) {
        // An exception can come after some values were pushed, so the top is reset to drop the
        // function and whatever arguments were already there.
        lua_settop(L, top);
        solExcpESet(x, implName, op, e);
        return false;
    } catch (const std::bad_alloc &) {
        lua_settop(L, top);
        solExcpESet(LuaError("not enough memory"), implName, op, e);
        return false;
    }
    // What the script put in its Error is merged before the call status is looked at, so it
    // reaches the caller even when the function then raised a Lua error.
    if (shared && shared->Test())
        e->Merge(*shared);
    if (solfnCheck(L, status, implName, op, e)) {
        lua_settop(L, top);
        return false;
    }
    return true;
}

void FileSysLua::Open(FileOpenMode m, Error *e)
{
    // The mode is recorded before the slot is checked, so the object knows it even when the script
    // has no Open function.
    mode = m;
    if (!slots[OPEN].Valid())
        return;
    int top = lua_gettop(state);
    Call(OPEN, "FileSysLua::Open", 0, e, true, [m](lua_State *L) {
        lua_pushinteger(L, m);
        return 1;
    });
    lua_settop(state, top);
}

// Unlike the other operations, an empty slot is an error here.
void FileSysLua::Write(const char *buf, int len, Error *e)
{
    if (!slots[WRITE].Valid()) {
        // Accepting the data would lose it and call that success.
        e->Set(MsgScript::ScriptRuntimeError)
            << implName << "FileSysLua::Write: the file system has no Write function";
        return;
    }
    int top = lua_gettop(state);
    Call(WRITE, "FileSysLua::Write", 0, e, true, [buf, len](lua_State *L) {
        // The length goes with the pointer, so binary data with zero bytes arrives whole. A
        // negative len gives an empty string, because a cast to size_t would turn it into a huge
        // size.
        LuaPushString(L, std::string_view(buf, len > 0 ? static_cast<size_t>(len) : 0));
        lua_pushinteger(L, len);
        return 2;
    });
    lua_settop(state, top);
}

// The script function gets the wanted length and returns two values, the data and then the byte
// count. They lie at -2 and -1. Without a function, or when the call fails, the answer is 0 bytes.
int FileSysLua::Read(char *buf, int len, Error *e)
{
    if (!slots[READ].Valid())
        return 0;
    lua_State *L = state;
    int top = lua_gettop(L);
    if (!Call(READ, "FileSysLua::Read", 2, e, true, [len](lua_State *S) {
            lua_pushinteger(S, len);
            return 1;
        }))
        return 0;
    int result = 0;
    long long n = 0;
    if (lua_type(L, -2) != LUA_TSTRING) {
        BadResult(implName, "FileSysLua::Read", 1, "string", L, -2, e);
    } else if (!ResultInteger(L, -1, n)) {
        BadResult(implName, "FileSysLua::Read", 2, "number", L, -1, e);
    } else if (n >= 0 && n <= len) {
        // The count has been checked against len, so the copy can't overrun buf, and the next step
        // also limits it to the string's real size. With len 4096 and the results "abc" and 10,
        // three bytes are copied and 3 is returned.
        size_t have = 0;
        const char *d = lua_tolstring(L, -2, &have);
        // Never beyond the string the script returned.
        size_t copy = static_cast<size_t>(n) < have ? static_cast<size_t>(n) : have;
        std::memcpy(buf, d, copy);
        result = static_cast<int>(copy);
    }
    // The top is reset only after the copy, because d points into the Lua string, which the stack
    // keeps alive.
    lua_settop(L, top);
    return result;
}

// The results come in the opposite order to Read: first the number, which becomes the return
// value, then the line. The line is set whatever that number is, but only when both results have
// the right type.
int FileSysLua::ReadLine(StrBuf *line, Error *e)
{
    if (!slots[READLINE].Valid())
        return 0;
    lua_State *L = state;
    int top = lua_gettop(L);
    if (!Call(READLINE, "FileSysLua::ReadLine", 2, e, true, [](lua_State *) { return 0; }))
        return 0;
    int result = 0;
    long long r = 0;
    if (!ResultInteger(L, -2, r)) {
        BadResult(implName, "FileSysLua::ReadLine", 1, "number", L, -2, e);
    } else if (lua_type(L, -1) != LUA_TSTRING) {
        BadResult(implName, "FileSysLua::ReadLine", 2, "string", L, -1, e);
    } else {
        size_t n = 0;
        const char *s = lua_tolstring(L, -1, &n);
        line->Set(s, static_cast<int>(n));
        result = static_cast<int>(r);
    }
    lua_settop(L, top);
    return result;
}

void FileSysLua::Close(Error *e)
{
    if (!slots[CLOSE].Valid())
        return;
    int top = lua_gettop(state);
    Call(CLOSE, "FileSysLua::close", 0, e, true, [](lua_State *) { return 0; });
    lua_settop(state, top);
}

// Shared by Stat and StatModTime, whose signatures have no Error. A failure therefore goes into a
// local Error and is dropped, and 0 stands for an empty slot, a failed call and a result that
// isn't an integer. The result is read only if the call succeeded, since otherwise it isn't on the
// stack.
long long FileSysLua::StatCall(Slot slot)
{
    if (!slots[slot].Valid())
        return 0;
    lua_State *L = state;
    int top = lua_gettop(L);
    Error ignored;
    long long n = 0;
    if (Call(slot, slot == STAT ? "FileSysLua::Stat" : "FileSysLua::StatModTime", 1, &ignored,
             false, [](lua_State *) { return 0; }) &&
        !ResultInteger(L, -1, n))
        n = 0;
    lua_settop(L, top);
    return n;
}

int FileSysLua::Stat()
{
    return static_cast<int>(StatCall(STAT));
}

long long FileSysLua::StatModTime()
{
    return StatCall(STATMODTIME);
}

void FileSysLua::Truncate(Error *e)
{
    if (!slots[TRUNCATE].Valid())
        return;
    int top = lua_gettop(state);
    Call(TRUNCATE, "FileSysLua::Truncate", 0, e, true, [](lua_State *) { return 0; });
    lua_settop(state, top);
}

// Has its own slot, although scripts fill both truncation slots through the one name Truncate. The
// offset comes before the Error, which is how the function can tell this call from the whole-file
// one.
void FileSysLua::Truncate(long long offset, Error *e)
{
    if (!slots[TRUNCATE1].Valid())
        return;
    int top = lua_gettop(state);
    Call(TRUNCATE1, "FileSysLua::Truncate1", 0, e, true, [offset](lua_State *L) {
        lua_pushinteger(L, offset);
        return 1;
    });
    lua_settop(state, top);
}

void FileSysLua::Unlink(Error *e)
{
    if (!slots[UNLINK].Valid())
        return;
    // e defaults to null in this operation, but Call writes to it without a test. The local Error
    // stands in, and a failure is then lost with it.
    Error local;
    Error *err = e ? e : &local;
    int top = lua_gettop(state);
    Call(UNLINK, "FileSysLua::Unlink", 0, err, true, [](lua_State *) { return 0; });
    lua_settop(state, top);
}

void FileSysLua::Rename(FileSys *target, Error *e)
{
    if (!slots[RENAME].Valid())
        return;
    int top = lua_gettop(state);
    // A target of this script is the object its callbacks see; any other file is lent for this
    // call only (as a plain FileSys: another script's functions stay in that script).
    LuaLoan lent;
    // lent is captured by reference and declared outside the lambda, because the loan has to last
    // while the script function runs and not just while arguments are pushed.
    Call(RENAME, "FileSysLua::Rename", 0, e, true, [this, target, &lent](lua_State *L) {
        // Both states are main threads, so comparing them tells whether the two files belong to
        // the same Lua state, even if they were made in different coroutines. A null target
        // reaches the script as nil.
        auto *own = dynamic_cast<FileSysLua *>(target);
        if (own && own->state == state)
            own->self.Push(L, own);
        else if (target)
            lent.Push<FileSys>(L, target);
        else
            lua_pushnil(L);
        return 1;
    });
    lua_settop(state, top);
}

void FileSysLua::Chmod(FilePerm perm, Error *e)
{
    if (!slots[CHMOD].Valid())
        return;
    int top = lua_gettop(state);
    Call(CHMOD, "FileSysLua::Chmod", 0, e, true, [perm](lua_State *L) {
        lua_pushinteger(L, perm);
        return 1;
    });
    lua_settop(state, top);
}

void FileSysLua::ChmodTime(Error *e)
{
    if (!slots[CHMODTIME].Valid())
        return;
    int top = lua_gettop(state);
    Call(CHMODTIME, "FileSysLua::ChmodTime", 0, e, true, [](lua_State *) { return 0; });
    lua_settop(state, top);
}

namespace {

// One row of the table that turns script-visible names into slots. A new slot needs a row here
// before scripts can set it.
struct SlotName
{
    const char *name;
    FileSysLua::Slot slot, second; // second: a slot the same name also sets, or SLOTS
};

const SlotName slotNames[] = {
    {"Open", FileSysLua::OPEN, FileSysLua::SLOTS},
    {"Write", FileSysLua::WRITE, FileSysLua::SLOTS},
    {"Read", FileSysLua::READ, FileSysLua::SLOTS},
    {"ReadLine", FileSysLua::READLINE, FileSysLua::SLOTS},
    {"Close", FileSysLua::CLOSE, FileSysLua::SLOTS},
    {"Stat", FileSysLua::STAT, FileSysLua::SLOTS},
    {"StatModeTime", FileSysLua::STATMODTIME, FileSysLua::SLOTS},
    // One function serves both truncations: called with (Error) for the whole file, with
    // (size, Error) for truncation to a size.
    {"Truncate", FileSysLua::TRUNCATE, FileSysLua::TRUNCATE1},
    {"Unlink", FileSysLua::UNLINK, FileSysLua::SLOTS},
    {"Rename", FileSysLua::RENAME, FileSysLua::SLOTS},
    {"Chmod", FileSysLua::CHMOD, FileSysLua::SLOTS},
    {"ChmodTime", FileSysLua::CHMODTIME, FileSysLua::SLOTS},
};

FileSysLua *Self(lua_State *L)
{
    return LuaToObject<FileSysLua>(L, 1);
}

void OpenModes(lua_State *L, int api)
{
    static const struct
    {
        const char *name;
        int value;
    } rows[] = {{"FOM_READ", FOM_READ},
                {"FOM_WRITE", FOM_WRITE},
                {"FOM_RW", FOM_RW},
                {"FOM_UWRITE", FOM_UWRITE}};
    // The values are the enum's own, so the number an Open callback receives can be compared
    // directly with FileOpenMode.FOM_READ and the others.
    LuaPushNewTable(L, 0, 4);
    for (const auto &r : rows) {
        lua_pushinteger(L, r.value);
        LuaSetField(L, -2, r.name);
    }
    LuaMakeReadOnly(L);
    LuaSetField(L, api, "FileOpenMode");
}

} // namespace

void FileSysLua::doBindings(lua_State *L, int api, const char *implName, int apiVersion)
{
    // The index is fixed before anything is pushed, since a relative one would point elsewhere
    // afterwards.
    api = lua_absindex(L, api);
    OpenModes(L, api);
    // Files of the client library that a script is handed (a rename's target) show their path.
    LuaUsertype::Of<FileSys>(L, "FileSys").Function("Path", [](lua_State *S) {
        StrPtr *p = LuaToObject<FileSys>(S, 1)->Path();
        LuaPushString(S, std::string_view(p->Text(), p->Length()));
        return 1;
    });
    // A second type is registered under the same script name, this one for files made by scripts.
    // Only its class goes into the API table, so new makes script files, while the library's own
    // files are seen only when a callback is handed one.
    LuaUsertype t = LuaUsertype::Of<FileSysLua>(L, "FileSys");
    t.Base(LuaTypeOf<FileSys>());
    // The closure keeps the implName pointer and not a copy of the text, so the string must stay
    // valid as long as scripts can call new.
    t.Function("new", [implName, apiVersion](lua_State *S) {
        int type = static_cast<int>(LuaCheck::Integer(S, 1));
        int data = 0;
        // The data table is taken only when exactly two arguments were given. Index 0 is never a
        // valid stack index, so it can mean that there is none.
        if (lua_gettop(S) == 2) {
            LuaCheck::Table(S, 2);
            data = 2;
        }
        LuaPushOwned(S, FileSysLua::Make(S, type, implName, apiVersion, data));
        return 1;
    });
    for (const SlotName &s : slotNames) {
        // The slot numbers are copied into the closures, so one pair of lambdas serves all the
        // rows. For Truncate the getter reads only the first slot, which holds the same function
        // as the second.
        t.Property(
            s.name,
            [slot = s.slot](lua_State *S) {
                Self(S)->slots[slot].Push(S);
                return 1;
            },
            [slot = s.slot, second = s.second](lua_State *S) {
                FileSysLua *f = Self(S);
                // Both references are created before the main slot is changed. If making the
                // second one throws, neither slot has been touched and the two truncations can't
                // end up with different functions.
                LuaRef a(S, 2);
                if (second != SLOTS)
                    f->slots[second] = LuaRef(S, 2);
                f->slots[slot] = std::move(a);
                return 0;
            });
    }
    t.Property(
        "data",
        [](lua_State *S) {
            Self(S)->data.Push(S);
            return 1;
        },
        [](lua_State *S) {
            FileSysLua *f = Self(S);
            // nil is let through so that a script can clear the data; other values have to pass
            // the table check before the old reference is replaced.
            if (!lua_isnil(S, 2))
                LuaCheck::Table(S, 2);
            f->data = LuaRef(S, 2);
            return 0;
        });
    t.PushClass();
    LuaSetField(L, api, "FileSys");
}

// Passes on the implementation name and API version of the running script. The version fixed here
// decides, for the files made through this table, whether callbacks receive the object.
void FileSysLua::Install(ScriptBindingContext &ctx)
{
    doBindings(ctx.L, ctx.table, ctx.scr.getImplName(), ctx.scr.getAPIVersion());
}
