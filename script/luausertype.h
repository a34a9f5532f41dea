// Bound C++ types (usertypes): objects in userdata boxes that own, share or borrow them, a class
// table per type that is the type's method table (scripts and later bindings add and remove
// entries on it at will), properties with getters and setters, and base-class conversion with
// the pointer casts the C++ layout needs. Leans on LuaCheck, LuaGuard and LuaProtect.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <lua.hpp>

#include "script/luafunction.h"
#include "script/luaref.h"

struct LuaTypeInfo;

// One conversion of an object pointer to one of its (direct or indirect) base classes.
struct LuaCast
{
    const LuaTypeInfo *base;
    void *(*cast)(void *);
};

// Process-wide facts of one C++ type: its identity and its casts to every base.
struct LuaTypeInfo
{
    std::vector<LuaCast> casts;
};

// The bases of T that scripts may use in its place; specialise LuaBases for a type with bases:
//   template <> struct LuaBases<ClientUserLua> { using type = LuaBaseList<ClientUser, KeepAlive>;
//   };
template <class... B> struct LuaBaseList
{
};
template <class T> struct LuaBases
{
    using type = LuaBaseList<>;
};

template <class T> const LuaTypeInfo &LuaTypeOf();

namespace luausertype_detail {

template <class T, class B> void *CastTo(void *p)
{
    return static_cast<B *>(static_cast<T *>(p));
}

template <class T, class... B> void AddCasts(std::vector<LuaCast> &out, LuaBaseList<B...>)
{
    ((out.push_back({&LuaTypeOf<B>(), &CastTo<T, B>}),
      AddCasts<T>(out, typename LuaBases<B>::type{})),
     ...);
}

template <class T> void Destroy(void *p)
{
    delete static_cast<T *>(p);
}

} // namespace luausertype_detail

template <class T> const LuaTypeInfo &LuaTypeOf()
{
    static const LuaTypeInfo info = [] {
        LuaTypeInfo made;
        luausertype_detail::AddCasts<T>(made.casts, typename LuaBases<T>::type{});
        return made;
    }();
    return info;
}

enum class LuaOwnership
{
    Owned,    // deleted when the script lets go of it
    Shared,   // one holder of a shared_ptr among others
    Borrowed, // the host keeps it alive for as long as scripts may use it
    Released  // handed back to the host, or a loan that ended; the box is empty
};

// What a userdata of a bound type holds.
struct LuaBox
{
    void *ptr;
    const LuaTypeInfo *type;
    LuaOwnership mode;
    void (*destroy)(void *);      // for Owned
    std::shared_ptr<void> shared; // for Shared
};

// Registers a type with the state (or finds it registered) and adds to its class table. The
// class table is created once per state; its entries are what instances answer for their keys
// before properties and base types are searched.
class LuaUsertype
{
public:
    // Throws LuaError. name is the type's name in messages.
    LuaUsertype(lua_State *L, const LuaTypeInfo &type, const char *name);
    template <class T> static LuaUsertype Of(lua_State *L, const char *name);

    LuaUsertype &Function(const char *name, LuaBodyFn fn);
    template <LuaBody F> LuaUsertype &Function(const char *name)
    {
        lua_pushcfunction(state, &LuaTrampoline<F>);
        return SetClassEntry(name);
    }
    // A null getter makes the property write-only, a null setter read-only. The getter is
    // called with the object, the setter with the object and the new value.
    LuaUsertype &Property(const char *name, LuaBodyFn get, LuaBodyFn set);
    // Searches the class table and properties of a base type after this type's own. The base
    // must be registered already; scripts see its later changes too.
    LuaUsertype &Base(const LuaTypeInfo &base);

    // Pushes the class table.
    void PushClass();

private:
    LuaUsertype &SetClassEntry(const char *name); // class[name] = value on top
    void PushMeta();

    lua_State *state;
    const LuaTypeInfo *type;
};

template <class T> LuaUsertype LuaUsertype::Of(lua_State *L, const char *name)
{
    return LuaUsertype(L, LuaTypeOf<T>(), name);
}

// Makes a box for an object of a registered type and pushes it. Throws LuaError (type not
// registered in this state, no memory); the object is then untouched.
LuaBox *LuaNewBox(lua_State *L, const LuaTypeInfo &type);
// The box at arg, or a LuaError naming the expected type.
LuaBox *LuaCheckBox(lua_State *L, int arg, const LuaTypeInfo &want);
// The object at arg as a pointer to want (converted from a derived type as needed).
void *LuaCheckObject(lua_State *L, int arg, const LuaTypeInfo &want);
// Whether the value at arg is an object convertible to want (a released one included).
bool LuaIsObject(lua_State *L, int arg, const LuaTypeInfo &want);

template <class T> T *LuaToObject(lua_State *L, int arg)
{
    return static_cast<T *>(LuaCheckObject(L, arg, LuaTypeOf<T>()));
}

template <class T> void LuaPushOwned(lua_State *L, std::unique_ptr<T> obj)
{
    LuaBox *box = LuaNewBox(L, LuaTypeOf<T>());
    new (box) LuaBox{
        obj.release(), &LuaTypeOf<T>(), LuaOwnership::Owned, &luausertype_detail::Destroy<T>, {}};
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaTypeOf<T>());
    lua_setmetatable(L, -2);
}

template <class T> void LuaPushShared(lua_State *L, std::shared_ptr<T> obj)
{
    LuaBox *box = LuaNewBox(L, LuaTypeOf<T>());
    T *p = obj.get();
    new (box) LuaBox{p, &LuaTypeOf<T>(), LuaOwnership::Shared, nullptr,
                     std::shared_ptr<void>(std::move(obj))};
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaTypeOf<T>());
    lua_setmetatable(L, -2);
}

template <class T> void LuaPushBorrowed(lua_State *L, T *obj)
{
    LuaBox *box = LuaNewBox(L, LuaTypeOf<T>());
    new (box) LuaBox{obj, &LuaTypeOf<T>(), LuaOwnership::Borrowed, nullptr, {}};
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaTypeOf<T>());
    lua_setmetatable(L, -2);
}

// An object of the host lent to scripts for as long as the loan lives: one box, so a script sees
// the same object every time it is handed over. When the loan ends (the object is going) the box
// is emptied, and a script that kept it gets the "released" error at every use.
class LuaLoan
{
public:
    LuaLoan() = default;
    ~LuaLoan() { End(); }
    LuaLoan(const LuaLoan &) = delete;
    LuaLoan &operator=(const LuaLoan &) = delete;

    // Pushes the box, made at the first push. Throws LuaError.
    template <class T> void Push(lua_State *L, T *obj)
    {
        if (!box.Valid()) {
            LuaPushBorrowed(L, obj);
            box = LuaRef(L, -1);
            return;
        }
        box.Push(L);
    }
    void End();

private:
    LuaRef box;
};

// Takes an owned object out of the script: the box is left empty, and any later use of it from
// a script raises an error. Throws LuaError when the object is not owned by the script.
void *LuaReleaseBox(lua_State *L, int arg, const LuaTypeInfo &want, bool exact);

template <class T> std::unique_ptr<T> LuaRelease(lua_State *L, int arg)
{
    // Deleting through T* is sound only for T itself or a T with a virtual destructor.
    return std::unique_ptr<T>(
        static_cast<T *>(LuaReleaseBox(L, arg, LuaTypeOf<T>(), !std::has_virtual_destructor_v<T>)));
}
