// Extension: the caller data's default hooks, the interpreter that owns them, and the Lua 5.3
// callback runner that turns a script function's first result into a C++ value.
#include "dme/extension.h"

#include <climits>
#include <string>

#include "msgs/msgdm.h"
#include "msgs/msgscript.h"
#include "script/luaprotect.h"
#include "script/luaref.h"
#include "support/error.h"

// Each hook gets a callable default, because calling an empty std::function throws. The defaults
// report success where there is a result to report, except CheckPermission, which answers false.
ExtensionCallerData::ExtensionCallerData()
    : SetClientMsg([](const char *) {}), ProgressSet([](const char *, long, long) { return true; }),
      ClientEditData([](const char *, std::function<bool(const char *)>) {
          return std::pair<const bool, std::string>(true, std::string());
      }),
      ProgressIncrement([](long) { return true; }),
      ClientOutputText([](const char *) { return std::pair<bool, std::string>(true, "Success"); }),
      ReportError([](int, const char *) { return std::pair<bool, std::string>(true, "Success"); }),
      FstatInfo([](const std::map<std::string, std::string> &) {
          return std::pair<bool, std::string>(true, "Success");
      }),
      CheckPermission([](const char *, const char *, int) { return false; }), SetExtExecError([] {})
{
}

ExtensionCallerData::~ExtensionCallerData() = default;

Extension::Extension(SCR_VERSION v, int api, std::unique_ptr<ExtensionCallerData> data, Error *e,
                     bool)
    : zvscript(v, api, e), callerData(std::move(data))
{
    // Any version but 1 leaves implementation null with e set. The object can still be destroyed,
    // and doBindings and RunCallBack then do nothing.
    if (v == 1)
        implementation = std::make_unique<extImpl53>(*this);
    else
        e->Set(MsgScript::DevErr) << "Extension::Extension() bad case!";
}

// The caller data goes first, then the implementation part; the interpreter last, with its base.
Extension::~Extension()
{
    callerData.reset();
    implementation.reset();
}

void Extension::doBindings(Error *e)
{
    if (implementation)
        implementation->doBindings(e);
}

bool Extension::LoadFile(const char *path, Error *e)
{
    return doFile(path, e);
}

std::any Extension::RunCallBack(const char *name, Error *e)
{
    // The empty result comes without an error of its own; the constructor has already reported the
    // missing implementation.
    if (!implementation)
        return {};
    return implementation->RunCallBack(name, e);
}

namespace {

// The string and number entries of the table on top, as texts.
bool TableToMap(lua_State *L, std::map<std::string, std::string> &out)
{
    // Turning a number into text can allocate and so raise a Lua error. The walk therefore runs
    // through LuaProtect, and any status but LUA_OK becomes false. Inside, the table is at index
    // 1.
    return LuaProtect(L, 1, 0, [&out](lua_State *S) {
               lua_pushnil(S);
               while (lua_next(S, 1)) {
                   int kt = lua_type(S, -2), vt = lua_type(S, -1);
                   // Entries with another kind of key or value, such as a nested table or a
                   // boolean, are left out without an error.
                   bool usable = (kt == LUA_TSTRING || kt == LUA_TNUMBER) &&
                                 (vt == LUA_TSTRING || vt == LUA_TNUMBER);
                   if (usable) {
                       // Copies: converting the key itself in place would upset lua_next.
                       lua_pushvalue(S, -2);
                       // The key's copy is now on top, so -2 means the value this time.
                       lua_pushvalue(S, -2);
                       size_t kn = 0, vn = 0;
                       const char *k = lua_tolstring(S, -2, &kn);
                       const char *v = lua_tolstring(S, -1, &vn);
                       // The explicit lengths keep NUL bytes inside the texts. A number key 1 and
                       // a string key "1" share one map entry, and the one visited later wins.
                       out[std::string(k, kn)] = std::string(v, vn);
                       lua_pop(S, 2);
                   }
                   // The value goes and the key stays, since lua_next needs it to find the
                   // following entry.
                   lua_pop(S, 1);
               }
               return 0;
           }) == LUA_OK;
}

} // namespace

std::any Extension::extImpl53::RunCallBack(const char *name, Error *e)
{
    std::any got = parent.doScriptFn(name, e);
    // A failed script function is reported to the caller's hook as well as through e. The caller
    // data may be null.
    if (e->Test()) {
        if (ExtensionCallerData *data = parent.GetCallerData())
            data->SetExtExecError();
        return {};
    }
    // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
    // result ends in the error below.
    const LuaValue *value = std::any_cast<LuaValue>(&got);
    zvscript::impl *impl = parent.GetImpl();
    if (!value || !*value || !impl || !impl->getState()) {
        std::string text = std::string("Extension::extImpl53::RunCallBack: ") +
                           (got.has_value() ? got.type().name() : "no value") +
                           " is not a script value";
        e->Set(MsgDm::DevErr) << text.c_str();
        return {};
    }
    lua_State *L = impl->getState();
    // The height before the push is kept, so that the settop at the end restores the stack
    // whichever case ran.
    int top = lua_gettop(L);
    if (!lua_checkstack(L, 4))
        return {};
    (*value)->Push(L);
    std::any out;
    switch (lua_type(L, -1)) {
    case LUA_TTABLE: {
        std::map<std::string, std::string> table;
        if (TableToMap(L, table))
            out = std::move(table);
        break;
    }
    case LUA_TBOOLEAN:
        // The cast matters: lua_toboolean returns an int, and without it a script's true would
        // reach the caller as the integer 1.
        out = static_cast<bool>(lua_toboolean(L, -1));
        break;
    case LUA_TNUMBER:
        // A number held as a float, even 2.0, is not an integer to Lua and leaves the result
        // empty.
        if (lua_isinteger(L, -1)) {
            lua_Integer n = lua_tointeger(L, -1);
            // Values outside the range of int are clamped, not wrapped: with a 32-bit int,
            // 5000000000 becomes 2147483647.
            out = static_cast<int>(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n);
        }
        break;
    case LUA_TSTRING: {
        size_t n = 0;
        const char *s = lua_tolstring(L, -1, &n);
        out = std::string(s, n);
        break;
    }
    default:
        break;
    }
    lua_settop(L, top);
    return out;
}
