// Bound C++ types: the per-state metatable of a type (its box marker, name, class table,
// properties and bases), the box's finaliser, and the key look-ups of its instances.
#include "script/luausertype.h"

#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luaprotect.h"

#include <string>

namespace {

// Keys of the metatable's own entries, apart from the metamethods.
const char boxKey = 0;   // true: the userdata is a LuaBox
// The address of each of these bytes is the key, used through lua_rawgetp and lua_rawsetp, and the
// value 0 is never read. Separate objects have separate addresses, so the entries cannot clash
// with each other or with a string key.
const char classKey = 0; // the class table
const char propsKey = 0; // name -> {getter or false, setter or false}
const char basesKey = 0; // array of the base types' metatables

// Turns a failed LuaProtect status into a LuaError. The message is fetched before the pop, while
// the error value is still on the stack.
void CheckStatus(lua_State *L, int status)
{
    if (status != LUA_OK) {
        std::string text = LuaErrorText(L);
        lua_pop(L, 1);
        throw LuaError(status == LUA_ERRMEM ? "not enough memory" : text);
    }
}

// Runs as __gc. Lua frees the userdata as raw memory, so the destructor call is what drops the
// shared_ptr of a Shared box. A box emptied by LuaReleaseBox is no longer Owned, so its object is
// not deleted here.
int BoxGc(lua_State *L)
{
    auto *box = static_cast<LuaBox *>(lua_touserdata(L, 1));
    if (box->mode == LuaOwnership::Owned && box->ptr)
        box->destroy(box->ptr);
    box->~LuaBox();
    return 0;
}

// The look-ups below run only Lua API calls and hold no C++ object, so the errors they raise
// (and those of the getters and setters they call) unwind through nothing that needs a
// destructor.

// Pushes the entry for key (at index 2) of the type with the metatable at meta: a class-table
// entry (kind 1) or a property record (kind 2); nothing is pushed for kind 0.
int Find(lua_State *L, int meta, int depth)
{
    // Ends the search when bases form a cycle. The instance's own type is depth 0, so depths 0 to
    // 32 are searched and anything deeper counts as not found.
    if (depth > 32)
        return 0;
    lua_rawgetp(L, meta, &classKey);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    // Only nil counts as absent: a class entry set to false is found, and hides a property or base
    // entry of the same name.
    if (!lua_isnil(L, -1))
        return 1;
    lua_pop(L, 1);
    lua_rawgetp(L, meta, &propsKey);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!lua_isnil(L, -1))
        return 2;
    lua_pop(L, 1);
    lua_rawgetp(L, meta, &basesKey);
    int bases = lua_gettop(L);
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, bases));
    // Depth first, in the order the bases were added: with bases A and B, a key held by A's own
    // base wins over the same key in B.
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, bases, i);
        int kind = Find(L, lua_gettop(L), depth + 1);
        if (kind) {
            // The stack is bases, the base's metatable, result. The replace and the settop leave
            // the result alone, one slot above where this call began, as the caller's own clean-up
            // expects.
            lua_replace(L, bases); // the result in the bases' slot
            lua_settop(L, bases);
            return kind;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return 0;
}

int RaiseProperty(lua_State *L, const char *what)
{
    lua_rawgetp(L, lua_upvalueindex(1), LuaCheck::NameKey());
    lua_pushfstring(L, "property '%s' of %s is %s", lua_tostring(L, 2), lua_tostring(L, -1), what);
    return lua_error(L);
}

// The __index metamethod, with the type's metatable as upvalue 1. A class entry is returned as it
// is, a property is answered by its getter, and an unknown key gives nil rather than an error.
int Index(lua_State *L)
{
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    int kind = Find(L, lua_upvalueindex(1), 0);
    if (kind == 0) {
        lua_pushnil(L);
        return 1;
    }
    if (kind == 1)
        return 1;
    if (lua_rawgeti(L, -1, 1) != LUA_TFUNCTION)
        return RaiseProperty(L, "write-only");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// The __newindex metamethod. A write succeeds only through a property's setter; class entries end
// in the error below, so a method cannot be replaced through an instance.
int NewIndex(lua_State *L)
{
    if (lua_type(L, 2) == LUA_TSTRING) {
        int kind = Find(L, lua_upvalueindex(1), 0);
        if (kind == 2) {
            if (lua_rawgeti(L, -1, 2) != LUA_TFUNCTION)
                return RaiseProperty(L, "read-only");
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 3);
            lua_call(L, 2, 0);
            return 0;
        }
    }
    lua_rawgetp(L, lua_upvalueindex(1), LuaCheck::NameKey());
    const char *typeName = lua_tostring(L, -1);
    // The key may be of any type here, and luaL_tolstring makes text of it without changing the
    // value at 2.
    const char *key = luaL_tolstring(L, 2, nullptr);
    lua_pushfstring(L, "cannot set field '%s' of %s: no such property", key, typeName);
    return lua_error(L);
}

} // namespace

LuaUsertype::LuaUsertype(lua_State *L, const LuaTypeInfo &t, const char *name) : state(L), type(&t)
{
    // The registry key is the address of the LuaTypeInfo. A later registration in the same state
    // keeps the first metatable and class table, and its name argument is ignored.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, type) == LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    const void *key = type;
    CheckStatus(L, LuaProtect(L, 0, 0, [key, name](lua_State *S) {
                    lua_createtable(S, 0, 8);
                    int meta = lua_gettop(S);
                    lua_pushboolean(S, 1);
                    lua_rawsetp(S, meta, &boxKey);
                    lua_pushstring(S, name);
                    lua_rawsetp(S, meta, LuaCheck::NameKey());
                    lua_pushstring(S, name);
                    lua_setfield(S, meta, "__name");
                    lua_newtable(S);
                    lua_rawsetp(S, meta, &classKey);
                    lua_newtable(S);
                    lua_rawsetp(S, meta, &propsKey);
                    lua_newtable(S);
                    lua_rawsetp(S, meta, &basesKey);
                    // Must be in place before the metatable is given to a box: Lua marks an object
                    // for finalisation when lua_setmetatable finds a __gc field.
                    lua_pushcfunction(S, &BoxGc);
                    lua_setfield(S, meta, "__gc");
                    lua_pushvalue(S, meta);
                    lua_pushcclosure(S, &Index, 1);
                    lua_setfield(S, meta, "__index");
                    lua_pushvalue(S, meta);
                    lua_pushcclosure(S, &NewIndex, 1);
                    lua_setfield(S, meta, "__newindex");
                    lua_pushboolean(S, 0);
                    lua_setfield(S, meta, "__metatable"); // scripts cannot reach or swap it
                    // Storing comes last, so an error in the steps above leaves no half-built
                    // metatable in the registry.
                    lua_rawsetp(S, LUA_REGISTRYINDEX, key);
                    return 0;
                }));
}

void LuaUsertype::PushMeta()
{
    lua_rawgetp(state, LUA_REGISTRYINDEX, type);
}

void LuaUsertype::PushClass()
{
    PushMeta();
    lua_rawgetp(state, -1, &classKey);
    lua_remove(state, -2);
}

LuaUsertype &LuaUsertype::SetClassEntry(const char *name)
{
    PushClass();
    // The class table goes below the value, which puts it at -2 for the set.
    lua_insert(state, -2);
    LuaSetField(state, -2, name);
    lua_pop(state, 1);
    return *this;
}

LuaUsertype &LuaUsertype::Function(const char *name, LuaBodyFn fn)
{
    LuaPushFunction(state, std::move(fn));
    return SetClassEntry(name);
}

LuaUsertype &LuaUsertype::Property(const char *name, LuaBodyFn get, LuaBodyFn set)
{
    PushMeta();
    lua_rawgetp(state, -1, &propsKey);
    lua_remove(state, -2);
    int props = lua_gettop(state);
    LuaPushNewTable(state, 2, 0);
    int rec = lua_gettop(state);
    // Slot 1 takes the getter and slot 2 the setter. A missing one is stored as false, which Index
    // and NewIndex recognise by its not being a function. The raw set runs under LuaProtect
    // because it may raise a memory error.
    for (int i = 1; i <= 2; ++i) {
        LuaBodyFn &fn = i == 1 ? get : set;
        lua_pushvalue(state, rec);
        if (fn)
            LuaPushFunction(state, std::move(fn));
        else
            lua_pushboolean(state, 0);
        CheckStatus(state, LuaProtect(state, 2, 0, [i](lua_State *S) {
                        lua_rawseti(S, -2, i);
                        return 0;
                    }));
        lua_settop(state, rec);
    }
    LuaSetField(state, props, name);
    lua_settop(state, props - 1);
    return *this;
}

LuaUsertype &LuaUsertype::Base(const LuaTypeInfo &base)
{
    if (lua_rawgetp(state, LUA_REGISTRYINDEX, &base) != LUA_TTABLE) {
        lua_pop(state, 1);
        throw LuaError("base type is not registered");
    }
    PushMeta();
    lua_rawgetp(state, -1, &basesKey);
    lua_remove(state, -2);
    lua_insert(state, -2);
    CheckStatus(state, LuaProtect(state, 2, 0, [](lua_State *S) {
                    // Appends after the last base: with one base present the length is 1 and the
                    // new one goes to 2. The base's metatable itself is stored, not a copy, and a
                    // base added twice is listed twice.
                    lua_rawseti(S, -2, static_cast<lua_Integer>(lua_rawlen(S, -2)) + 1);
                    return 0;
                }));
    return *this;
}

LuaBox *LuaNewBox(lua_State *L, const LuaTypeInfo &type)
{
    // Checked before allocating, so the push templates still hold their object when this throws.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &type) != LUA_TTABLE) {
        lua_pop(L, 1);
        throw LuaError("object of a type not bound in this script state");
    }
    lua_pop(L, 1);
    void *mem = nullptr;
    CheckStatus(L, LuaProtect(L, 0, 1, [&mem](lua_State *S) {
                    // The memory is raw and has no metatable yet. The caller must construct the
                    // LuaBox in it before setting the metatable, since BoxGc reads its fields.
                    mem = lua_newuserdata(S, sizeof(LuaBox));
                    return 1;
                }));
    return static_cast<LuaBox *>(mem);
}

// Recognises a box by the boxKey entry of its metatable; other userdata, such as lcurl's error
// objects, gives null. The two pushed values are popped again, so arg may be relative to the top.
static LuaBox *ToBox(lua_State *L, int arg)
{
    if (lua_type(L, arg) != LUA_TUSERDATA || !lua_getmetatable(L, arg))
        return nullptr;
    bool isBox = lua_rawgetp(L, -1, &boxKey) == LUA_TBOOLEAN;
    lua_pop(L, 2);
    return isBox ? static_cast<LuaBox *>(lua_touserdata(L, arg)) : nullptr;
}

// Has three outcomes: the converted pointer, null for an empty box of a fitting type, and -1 for a
// type that does not fit. The stored cast is needed because a base may lie at an offset inside the
// derived object.
static void *Convert(const LuaBox *box, const LuaTypeInfo &want)
{
    if (box->type == &want)
        return box->ptr;
    for (const LuaCast &c : box->type->casts)
        if (c.base == &want)
            return box->ptr ? c.cast(box->ptr) : nullptr;
    return reinterpret_cast<void *>(-1);
}

// Falls back to "object" when the wanted type is not registered in this state.
static std::string WantName(lua_State *L, const LuaTypeInfo &want)
{
    std::string name = "object";
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &want) == LUA_TTABLE &&
        lua_rawgetp(L, -1, LuaCheck::NameKey()) == LUA_TSTRING) {
        name = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return name;
}

LuaBox *LuaCheckBox(lua_State *L, int arg, const LuaTypeInfo &want)
{
    LuaBox *box = ToBox(L, arg);
    if (!box || Convert(box, want) == reinterpret_cast<void *>(-1))
        LuaCheck::TypeError(L, arg, WantName(L, want).c_str());
    return box;
}

bool LuaIsObject(lua_State *L, int arg, const LuaTypeInfo &want)
{
    LuaBox *box = ToBox(L, arg);
    return box && Convert(box, want) != reinterpret_cast<void *>(-1);
}

void *LuaCheckObject(lua_State *L, int arg, const LuaTypeInfo &want)
{
    LuaBox *box = LuaCheckBox(L, arg, want);
    // A fitting type is not enough: Convert gives null for a released box, so the mode is tested
    // before the pointer goes out.
    if (box->mode == LuaOwnership::Released)
        LuaCheck::ArgError(L, arg,
                           LuaCheck::TypeName(L, arg) +
                               " object was handed over to the host and is empty");
    return Convert(box, want);
}

void *LuaReleaseBox(lua_State *L, int arg, const LuaTypeInfo &want, bool exact)
{
    LuaBox *box = LuaCheckBox(L, arg, want);
    if (box->mode == LuaOwnership::Released)
        LuaCheck::ArgError(L, arg, LuaCheck::TypeName(L, arg) + " object was released already");
    if (box->mode != LuaOwnership::Owned)
        LuaCheck::ArgError(L, arg,
                           LuaCheck::TypeName(L, arg) + " object is not owned by the script");
    // Tested before the box changes, so a refused release leaves the script's object as it was.
    // LuaRelease asks for an exact type when T has no virtual destructor.
    if (exact && box->type != &want)
        LuaCheck::ArgError(L, arg, "cannot take over a derived object through its base type");
    // The pointer is read before the box is emptied; from here the caller has to delete the
    // object.
    void *p = Convert(box, want);
    box->ptr = nullptr;
    box->mode = LuaOwnership::Released;
    return p;
}

void LuaLoan::End()
{
    lua_State *L = box.State();
    if (L && lua_checkstack(L, 1)) {
        box.Push(L);
        auto *b = static_cast<LuaBox *>(lua_touserdata(L, -1));
        b->ptr = nullptr;
        // The box may outlive the loan in script variables; this mode makes LuaCheckObject raise
        // instead of returning the null pointer.
        b->mode = LuaOwnership::Released;
        lua_pop(L, 1);
    }
    box.Reset();
}
