// The lcurl and lcurl.safe script modules on libcurl's easy interface: easy handles with their
// options (by constant, by name and in tables), write, header and read callbacks, transfer
// information and error objects. lcurl raises an error object where lcurl.safe returns nil and
// the object. Every handle speaks only HTTP, HTTPS, SMTP and SMTPS, and follows redirects only
// to HTTP and HTTPS. libcurl's global start-up belongs to the library start-up, never to this
// module.
#include <cstring>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "script/luacheck.h"
#include "script/luausertype.h"
#include "script/modules/modutil.h"
#include "script/zvscript.h"

namespace {

// The registry name of the error metatable; luaL_testudata compares against it to tell a curl
// error from other userdata.
const char errorMeta[] = "lcurl.error";
const char easyCategory[] = "CURL-EASY";
const int raiseTop = -1; // a body's answer: raise the value on top once the body is gone

// Selects how SetOption converts the Lua value. curl_easy_setopt is variadic, so the C type passed
// must be the one the option expects: a long for Long, a curl_off_t for Off.
enum class Kind
{
    Long,
    Off,
    String,
    List,
    PostFields,
    Write,
    Header,
    Read
};

struct OptionInfo
{
    const char *name; // lower case, without the prefix
    CURLoption id;
    Kind kind;
};

// Builds the name, the id and the kind from one token: ZV_OPT(URL, String) becomes {"URL",
// CURLOPT_URL, Kind::String}. The name is therefore upper case, which FindOption and RegisterTypes
// rely on when they change case.
#define ZV_OPT(n, k)                                                                               \
    {                                                                                              \
#n, CURLOPT_##n, Kind::k                                                                   \
    }
// The options a script can set; an id or name outside the table is refused. CURLOPT_PROTOCOLS_STR
// is not listed, so setopt cannot undo Restrict, and neither are the callback data pointers.
// RegisterTypes stores positions in this array as upvalues of the setopt_ functions.
const OptionInfo options[] = {
    ZV_OPT(URL, String),
    ZV_OPT(PORT, Long),
    ZV_OPT(POST, Long),
    ZV_OPT(POSTFIELDS, PostFields),
    ZV_OPT(COPYPOSTFIELDS, PostFields),
    ZV_OPT(POSTFIELDSIZE, Long),
    ZV_OPT(POSTFIELDSIZE_LARGE, Off),
    ZV_OPT(HTTPGET, Long),
    ZV_OPT(NOBODY, Long),
    ZV_OPT(UPLOAD, Long),
    ZV_OPT(INFILESIZE, Long),
    ZV_OPT(INFILESIZE_LARGE, Off),
    ZV_OPT(CUSTOMREQUEST, String),
    ZV_OPT(HTTPHEADER, List),
    ZV_OPT(USERAGENT, String),
    ZV_OPT(REFERER, String),
    ZV_OPT(COOKIE, String),
    ZV_OPT(ACCEPT_ENCODING, String),
    ZV_OPT(FOLLOWLOCATION, Long),
    ZV_OPT(MAXREDIRS, Long),
    ZV_OPT(FAILONERROR, Long),
    ZV_OPT(TIMEOUT, Long),
    ZV_OPT(TIMEOUT_MS, Long),
    ZV_OPT(CONNECTTIMEOUT, Long),
    ZV_OPT(CONNECTTIMEOUT_MS, Long),
    ZV_OPT(LOW_SPEED_LIMIT, Long),
    ZV_OPT(LOW_SPEED_TIME, Long),
    ZV_OPT(VERBOSE, Long),
    ZV_OPT(HEADER, Long),
    ZV_OPT(NOPROGRESS, Long),
    ZV_OPT(NOSIGNAL, Long),
    ZV_OPT(USERPWD, String),
    ZV_OPT(USERNAME, String),
    ZV_OPT(PASSWORD, String),
    ZV_OPT(HTTPAUTH, Long),
    ZV_OPT(PROXY, String),
    ZV_OPT(NOPROXY, String),
    ZV_OPT(CAINFO, String),
    ZV_OPT(CAPATH, String),
    ZV_OPT(SSL_VERIFYPEER, Long),
    ZV_OPT(SSL_VERIFYHOST, Long),
    ZV_OPT(SSLCERT, String),
    ZV_OPT(SSLKEY, String),
    ZV_OPT(USE_SSL, Long),
    ZV_OPT(MAIL_FROM, String),
    ZV_OPT(MAIL_RCPT, List),
    ZV_OPT(MAIL_AUTH, String),
    ZV_OPT(WRITEFUNCTION, Write),
    ZV_OPT(HEADERFUNCTION, Header),
    ZV_OPT(READFUNCTION, Read),
};
#undef ZV_OPT

// The type of variable curl_easy_getinfo writes through its pointer; a wrong kind in the table
// would make it write a value of another size.
enum class InfoKind
{
    Long,
    String,
    Double,
    Off
};

struct InfoInfo
{
    const char *name;
    CURLINFO id;
    InfoKind kind;
};

// Works as ZV_OPT does: ZV_INFO(TOTAL_TIME, Double) becomes {"TOTAL_TIME", CURLINFO_TOTAL_TIME,
// InfoKind::Double}.
#define ZV_INFO(n, k)                                                                              \
    {                                                                                              \
#n, CURLINFO_##n, InfoKind::k                                                              \
    }
const InfoInfo infos[] = {
    ZV_INFO(RESPONSE_CODE, Long),
    ZV_INFO(HTTP_CONNECTCODE, Long),
    ZV_INFO(EFFECTIVE_URL, String),
    ZV_INFO(CONTENT_TYPE, String),
    ZV_INFO(PRIMARY_IP, String),
    ZV_INFO(PRIMARY_PORT, Long),
    ZV_INFO(LOCAL_IP, String),
    ZV_INFO(LOCAL_PORT, Long),
    ZV_INFO(REDIRECT_URL, String),
    ZV_INFO(REDIRECT_COUNT, Long),
    ZV_INFO(HEADER_SIZE, Long),
    ZV_INFO(REQUEST_SIZE, Long),
    ZV_INFO(SSL_VERIFYRESULT, Long),
    ZV_INFO(OS_ERRNO, Long),
    ZV_INFO(NUM_CONNECTS, Long),
    ZV_INFO(TOTAL_TIME, Double),
    ZV_INFO(NAMELOOKUP_TIME, Double),
    ZV_INFO(CONNECT_TIME, Double),
    ZV_INFO(STARTTRANSFER_TIME, Double),
    ZV_INFO(SIZE_DOWNLOAD_T, Off),
    ZV_INFO(SIZE_UPLOAD_T, Off),
    ZV_INFO(SPEED_DOWNLOAD_T, Off),
    ZV_INFO(CONTENT_LENGTH_DOWNLOAD_T, Off),
};
#undef ZV_INFO

#define ZV_E(n)                                                                                    \
    {                                                                                              \
#n, CURLE_##n                                                                              \
    }
// Serves both ways: ErrorName searches it by code, and OpenModule publishes each entry as an E_
// constant.
const struct
{
    const char *name;
    CURLcode code;
} errorNames[] = {
    ZV_E(OK),
    ZV_E(UNSUPPORTED_PROTOCOL),
    ZV_E(FAILED_INIT),
    ZV_E(URL_MALFORMAT),
    ZV_E(NOT_BUILT_IN),
    ZV_E(COULDNT_RESOLVE_PROXY),
    ZV_E(COULDNT_RESOLVE_HOST),
    ZV_E(COULDNT_CONNECT),
    ZV_E(WEIRD_SERVER_REPLY),
    ZV_E(REMOTE_ACCESS_DENIED),
    ZV_E(HTTP2),
    ZV_E(PARTIAL_FILE),
    ZV_E(QUOTE_ERROR),
    ZV_E(HTTP_RETURNED_ERROR),
    ZV_E(WRITE_ERROR),
    ZV_E(UPLOAD_FAILED),
    ZV_E(READ_ERROR),
    ZV_E(OUT_OF_MEMORY),
    ZV_E(OPERATION_TIMEDOUT),
    ZV_E(RANGE_ERROR),
    ZV_E(HTTP_POST_ERROR),
    ZV_E(SSL_CONNECT_ERROR),
    ZV_E(BAD_DOWNLOAD_RESUME),
    ZV_E(FILE_COULDNT_READ_FILE),
    ZV_E(FUNCTION_NOT_FOUND),
    ZV_E(ABORTED_BY_CALLBACK),
    ZV_E(BAD_FUNCTION_ARGUMENT),
    ZV_E(INTERFACE_FAILED),
    ZV_E(TOO_MANY_REDIRECTS),
    ZV_E(UNKNOWN_OPTION),
    ZV_E(SETOPT_OPTION_SYNTAX),
    ZV_E(GOT_NOTHING),
    ZV_E(SSL_ENGINE_NOTFOUND),
    ZV_E(SSL_ENGINE_SETFAILED),
    ZV_E(SEND_ERROR),
    ZV_E(RECV_ERROR),
    ZV_E(SSL_CERTPROBLEM),
    ZV_E(SSL_CIPHER),
    ZV_E(PEER_FAILED_VERIFICATION),
    ZV_E(BAD_CONTENT_ENCODING),
    ZV_E(FILESIZE_EXCEEDED),
    ZV_E(USE_SSL_FAILED),
    ZV_E(SEND_FAIL_REWIND),
    ZV_E(SSL_ENGINE_INITFAILED),
    ZV_E(LOGIN_DENIED),
    ZV_E(REMOTE_DISK_FULL),
    ZV_E(REMOTE_FILE_EXISTS),
    ZV_E(SSL_CACERT_BADFILE),
    ZV_E(REMOTE_FILE_NOT_FOUND),
    ZV_E(SSL_SHUTDOWN_FAILED),
    ZV_E(AGAIN),
    ZV_E(SSL_CRL_BADFILE),
    ZV_E(SSL_ISSUER_ERROR),
    ZV_E(CHUNK_FAILED),
    ZV_E(NO_CONNECTION_AVAILABLE),
    ZV_E(SSL_PINNEDPUBKEYNOTMATCH),
    ZV_E(SSL_INVALIDCERTSTATUS),
    ZV_E(HTTP2_STREAM),
    ZV_E(RECURSIVE_API_CALL),
    ZV_E(AUTH_ERROR),
    ZV_E(HTTP3),
    ZV_E(QUIC_CONNECT_ERROR),
    ZV_E(PROXY),
    ZV_E(SSL_CLIENTCERT),
    ZV_E(UNRECOVERABLE_POLL),
};
#undef ZV_E

// Returns a string literal, so the pointer stays valid for good. For example 28 gives
// "OPERATION_TIMEDOUT", and a code not in the table gives "UNKNOWN".
const char *ErrorName(int no)
{
    for (const auto &e : errorNames)
        if (e.code == no)
            return e.name;
    return "UNKNOWN";
}

// ---- error objects

struct CurlError
{
    // A plain number, so the userdata needs no finaliser and its metatable has none.
    int no;
};

// luaL_testudata answers null on a mismatch instead of raising, which leaves the raising to
// LuaCheck.
CurlError *ToError(lua_State *L, int arg)
{
    auto *e = static_cast<CurlError *>(luaL_testudata(L, arg, errorMeta)); // reads only
    if (!e)
        LuaCheck::TypeError(L, arg, "curl error");
    return e;
}

// Creating the userdata may raise a Lua memory error, so it happens inside ModProtect, away from
// the C++ objects of the callers.
void PushError(lua_State *L, int no)
{
    ModProtect(L, 0, 1, [no](lua_State *S) {
        auto *e = static_cast<CurlError *>(lua_newuserdata(S, sizeof(CurlError)));
        e->no = no;
        luaL_setmetatable(S, errorMeta);
        return 1;
    });
}

// Gives category, name, libcurl's own text and number: code 6 becomes
// "[CURL-EASY][COULDNT_RESOLVE_HOST] ... (6)", with the text from curl_easy_strerror in the place
// of the dots.
std::string ErrorText(int no)
{
    return std::string("[") + easyCategory + "][" + ErrorName(no) + "] " +
           curl_easy_strerror(static_cast<CURLcode>(no)) + " (" + std::to_string(no) + ")";
}

int ErrorNo(lua_State *L)
{
    lua_pushinteger(L, ToError(L, 1)->no);
    return 1;
}

int ErrorNameOf(lua_State *L)
{
    LuaPushString(L, ErrorName(ToError(L, 1)->no));
    return 1;
}

int ErrorMsg(lua_State *L)
{
    LuaPushString(L, curl_easy_strerror(static_cast<CURLcode>(ToError(L, 1)->no)));
    return 1;
}

int ErrorCategory(lua_State *L)
{
    ToError(L, 1);
    LuaPushString(L, easyCategory);
    return 1;
}

int ErrorToString(lua_State *L)
{
    LuaPushString(L, ErrorText(ToError(L, 1)->no));
    return 1;
}

// Two separate error objects are equal when their numbers are. Lua also calls __eq when just one
// operand has this metatable, so both are tested, and a foreign userdata compares unequal.
int ErrorEq(lua_State *L)
{
    auto *a = static_cast<CurlError *>(luaL_testudata(L, 1, errorMeta));
    auto *b = static_cast<CurlError *>(luaL_testudata(L, 2, errorMeta));
    lua_pushboolean(L, a && b && a->no == b->no);
    return 1;
}

// ---- easy handles

// Callback slots in the handle's user value: the function or object, then its context.
enum Slot
{
    // Each callback takes two neighbouring slots, so slot + 1 is its context: write uses 1 and 2,
    // header 3 and 4, read 5 and 6.
    WriteSlot = 1,
    HeaderSlot = 3,
    ReadSlot = 5,
    SlotCount = 6
};

struct CurlEasy
{
    // Null once EasyClose has run; Easy refuses such a handle, though its box is still a valid
    // object.
    CURL *h = nullptr;
    bool safe = false;
    // libcurl keeps the pointer to a list instead of copying it, so the handle owns each list for
    // as long as the option refers to it.
    curl_slist *lists[2] = {nullptr, nullptr}; // httpheader, mail_rcpt
    // Doubles as the busy flag: it is set just for the length of curl_easy_perform, and perform,
    // reset and close refuse to run while it is set.
    lua_State *running = nullptr;              // the state of the perform under way
    bool callbackFailed = false;
    bool timeLimit = false; // the script's time limit ended the transfer
    std::string callbackError;

    void FreeLists()
    {
        // Nulling each pointer lets reset, close and the destructor all call this without a second
        // free.
        for (curl_slist *&l : lists) {
            curl_slist_free_all(l);
            l = nullptr;
        }
    }
    ~CurlEasy()
    {
        // The curl handle goes first because its options still point to the lists.
        if (h)
            curl_easy_cleanup(h);
        FreeLists();
    }
};

// The protocols a handle may speak, set on every new or reset handle.
void Restrict(CURL *h)
{
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,smtp,smtps");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

// The handle at argument 1, which must still be open. EasyClose does not come through here, so
// that closing twice is allowed.
CurlEasy *Easy(lua_State *L)
{
    CurlEasy *e = LuaToObject<CurlEasy>(L, 1);
    if (!e->h)
        throw LuaError("attempt to use closed curl easy handle");
    return e;
}

// Answers a failed curl call in the handle's way: raise the error object, or nil and it.
int Failure(lua_State *L, bool safe, int no)
{
    if (safe)
        lua_pushnil(L);
    // The error object ends on top in both modes. A safe handle returns two values, nil and the
    // object; otherwise raiseTop tells Raising to raise what is on top.
    PushError(L, no);
    return safe ? 2 : raiseTop;
}

// The user value table of the handle at 1, pushed (made on first use).
void PushSlots(lua_State *L)
{
    // A copy of the handle is the argument of the protected call, where it is index 1. The user
    // value keeps the callbacks alive as long as the handle, and a callback that refers back to
    // its handle can still be collected with it.
    lua_pushvalue(L, 1);
    ModProtect(L, 1, 1, [](lua_State *S) {
        if (lua_getuservalue(S, 1) != LUA_TTABLE) {
            lua_pop(S, 1);
            lua_createtable(S, SlotCount, 0);
            // One copy is consumed by lua_setuservalue and the other is the result.
            lua_pushvalue(S, -1);
            lua_setuservalue(S, 1);
        }
        return 1;
    });
}

// Calls the callback in slot with data (a string) or a size (data null); leaves its first
// result on top. False, with the error kept in the handle, when the callback raised.
bool CallSlot(CurlEasy *e, int slot, const char *method, const char *data, size_t len)
{
    lua_State *L = e->running;
    if (!lua_checkstack(L, 4)) {
        e->callbackFailed = true;
        e->callbackError = "stack overflow in a curl callback";
        return false;
    }
    lua_getuservalue(L, 1); // the handle is at 1 of the running perform
    lua_rawgeti(L, -1, slot);
    lua_rawgeti(L, -2, slot + 1);
    // Drops the slot table, leaving the callback and its context as the two arguments of the
    // protected call.
    lua_remove(L, -3);
    // An error must not jump out through libcurl's frames, so it stops here. It is kept in the
    // handle, and EasyPerform raises it after curl_easy_perform has returned.
    int status = LuaProtect(L, 2, 1, [method, data, len](lua_State *S) {
        bool isFunction = lua_type(S, 1) == LUA_TFUNCTION;
        if (isFunction) {
            lua_pushvalue(S, 1);
            int n = 0;
            // A nil context is left out: the function is called as f(data) without one and as
            // f(context, data) with one.
            if (!lua_isnil(S, 2)) {
                lua_pushvalue(S, 2);
                ++n;
            }
            if (data)
                lua_pushlstring(S, data, len);
            else
                lua_pushinteger(S, static_cast<lua_Integer>(len));
            lua_call(S, n + 1, 1);
        } else {
            // The method is looked up at each call, so one replaced on the object during a
            // transfer takes effect at the next chunk.
            lua_getfield(S, 1, method);
            lua_pushvalue(S, 1);
            if (data)
                lua_pushlstring(S, data, len);
            else
                lua_pushinteger(S, static_cast<lua_Integer>(len));
            lua_call(S, 2, 1);
        }
        return 1;
    });
    if (status != LUA_OK) {
        e->callbackFailed = true;
        e->callbackError = LuaErrorText(L);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// Nothing, nil or true: all was taken; a number: that many bytes; false: stop the transfer.
size_t Taken(lua_State *L, size_t len)
{
    // With len 100, a result of nil or true gives 100, 40 gives 40 and false gives 0. libcurl ends
    // the transfer with a write error when the answer differs from len. A numeric string is not a
    // number here and counts as all taken.
    size_t n = len;
    if (lua_type(L, -1) == LUA_TNUMBER)
        n = static_cast<size_t>(lua_tointeger(L, -1));
    else if (lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1))
        n = 0;
    else if (lua_type(L, -1) != LUA_TNIL && lua_type(L, -1) != LUA_TBOOLEAN)
        n = len; // an object's write returning itself, as files do
    lua_pop(L, 1);
    return n;
}

// After a failed callback the answer must differ from len to stop libcurl: 0 does that for a chunk
// with data, and 1 for an empty one.
size_t WriteCb(char *data, size_t size, size_t count, void *p)
{
    auto *e = static_cast<CurlEasy *>(p);
    size_t len = size * count;
    if (!CallSlot(e, WriteSlot, "write", data, len))
        return len ? 0 : 1;
    return Taken(e->running, len);
}

// Follows the rules of WriteCb, with the header slot and method; libcurl passes one header line
// per call.
size_t HeaderCb(char *data, size_t size, size_t count, void *p)
{
    auto *e = static_cast<CurlEasy *>(p);
    size_t len = size * count;
    if (!CallSlot(e, HeaderSlot, "header", data, len))
        return len ? 0 : 1;
    return Taken(e->running, len);
}

// Asks the script for at most room bytes. A string is copied to libcurl's buffer; any other
// result, nil included, leaves n at 0, which tells libcurl that the upload is complete.
size_t ReadCb(char *buf, size_t size, size_t count, void *p)
{
    auto *e = static_cast<CurlEasy *>(p);
    size_t room = size * count;
    if (!CallSlot(e, ReadSlot, "read", nullptr, room))
        return CURL_READFUNC_ABORT;
    lua_State *L = e->running;
    size_t n = 0;
    if (lua_type(L, -1) == LUA_TSTRING) {
        const char *s = lua_tolstring(L, -1, &n);
        // A longer string would overrun buf, so the transfer is aborted and EasyPerform raises the
        // message.
        if (n > room) {
            e->callbackFailed = true;
            e->callbackError = "read callback returned more data than asked for";
            lua_pop(L, 1);
            return CURL_READFUNC_ABORT;
        }
        // The copy comes before the pop, while the stack still keeps the string alive.
        memcpy(buf, s, n);
    }
    lua_pop(L, 1);
    return n;
}

// Called about once a second even while nothing arrives, so a hanging server cannot hold the
// script past its time limit.
int ProgressCb(void *p, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *e = static_cast<CurlEasy *>(p);
    // A non-zero answer makes libcurl abort the transfer; the flag lets EasyPerform tell this stop
    // from other failures.
    e->timeLimit = zvscript::StopAtTimeLimit(e->running, "lcurl/perform");
    return e->timeLimit ? 1 : 0;
}

// A number is matched as an option id, anything else as a name without regard to case: "url" and
// "Url" both find URL, while "OPT_URL" does not. Null means unknown, and the callers word the
// error.
const OptionInfo *FindOption(lua_State *L, int arg)
{
    if (lua_type(L, arg) == LUA_TNUMBER) {
        long long id = LuaCheck::Integer(L, arg);
        for (const OptionInfo &o : options)
            if (o.id == id)
                return &o;
        return nullptr;
    }
    // The case is changed in a copy, which leaves the Lua string, possibly a key that lua_next
    // still needs, as it is.
    std::string name(LuaCheck::String(L, arg));
    for (char &c : name)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const OptionInfo &o : options)
        if (name == o.name)
            return &o;
    return nullptr;
}

long ToLong(lua_State *L, int arg)
{
    // Lets scripts write true and false for switches such as followlocation; they become 1 and 0.
    if (lua_type(L, arg) == LUA_TBOOLEAN)
        return lua_toboolean(L, arg);
    return static_cast<long>(LuaCheck::Integer(L, arg));
}

// Sets option o from the value at arg (and a context at arg + 1 for callbacks).
CURLcode SetOption(lua_State *L, CurlEasy *e, const OptionInfo &o, int arg)
{
    CURL *h = e->h;
    switch (o.kind) {
    case Kind::Long:
        return curl_easy_setopt(h, o.id, ToLong(L, arg));
    case Kind::Off:
        return curl_easy_setopt(h, o.id, static_cast<curl_off_t>(LuaCheck::Integer(L, arg)));
    case Kind::String: {
        // Nil passes a null pointer, which for libcurl clears the string option.
        if (lua_isnil(L, arg))
            return curl_easy_setopt(h, o.id, static_cast<char *>(nullptr));
        std::string s(LuaCheck::String(L, arg)); // copied by libcurl
        // libcurl reads up to the first NUL, so "ab\0cd" would be taken as "ab" without notice; it
        // is refused instead.
        if (s.find('\0') != std::string::npos)
            LuaCheck::ArgError(L, arg, "string contains a NUL byte");
        return curl_easy_setopt(h, o.id, s.c_str());
    }
    case Kind::PostFields: {
        // Both post field options come here and end in CURLOPT_COPYPOSTFIELDS, so libcurl holds
        // its own copy and the Lua string may be collected. The size has to be set first, because
        // libcurl uses it to decide how much to copy; this also carries bodies with NUL bytes.
        std::string_view s = LuaCheck::String(L, arg);
        CURLcode rc =
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.size()));
        if (rc != CURLE_OK)
            return rc;
        return curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, s.data());
    }
    case Kind::List: {
        LuaCheck::Table(L, arg);
        curl_slist *list = nullptr;
        // Reads items 1, 2 and so on up to the first nil, so anything after a gap is ignored and
        // an empty table gives a null list. The raw get calls no metamethod that could raise while
        // the unfinished list is held.
        for (lua_Integer i = 1; lua_rawgeti(L, arg, i) != LUA_TNIL; ++i) {
            if (lua_type(L, -1) != LUA_TSTRING) {
                // ArgError leaves by an exception, so the part built so far is freed first.
                curl_slist_free_all(list);
                lua_pop(L, 1);
                LuaCheck::ArgError(L, arg, "list of strings expected");
            }
            // curl_slist_append copies the string. On failure it returns null and leaves the old
            // list alone, hence the separate variable: assigning straight to list would lose the
            // nodes.
            curl_slist *more = curl_slist_append(list, lua_tostring(L, -1));
            lua_pop(L, 1);
            if (!more) {
                curl_slist_free_all(list);
                throw std::bad_alloc();
            }
            list = more;
        }
        lua_pop(L, 1);
        int which = o.id == CURLOPT_HTTPHEADER ? 0 : 1;
        CURLcode rc = curl_easy_setopt(h, o.id, list);
        if (rc != CURLE_OK) {
            curl_slist_free_all(list);
            return rc;
        }
        // The old list is freed after the handle has accepted the new one; on the error path
        // above, the handle keeps its old list.
        curl_slist_free_all(e->lists[which]);
        e->lists[which] = list;
        return rc;
    }
    case Kind::Write:
    case Kind::Header:
    case Kind::Read: {
        int slot = o.kind == Kind::Write    ? WriteSlot
                   : o.kind == Kind::Header ? HeaderSlot
                                            : ReadSlot;
        const char *method = o.kind == Kind::Write    ? "write"
                             : o.kind == Kind::Header ? "header"
                                                      : "read";
        lua_settop(L, arg + 1); // the context, or nil: nothing else above the value
        int t = lua_type(L, arg);
        if (t != LUA_TFUNCTION && t != LUA_TTABLE && t != LUA_TUSERDATA && t != LUA_TNIL)
            LuaCheck::TypeError(L, arg, "function or object");
        if (t == LUA_TTABLE || t == LUA_TUSERDATA) { // an object with the method
            lua_pushvalue(L, arg);
            bool has = false;
            // Reading the field may run an __index metamethod that raises, so it is protected. A
            // table counts as a method too, since it may be callable.
            ModProtect(L, 1, 0, [method, &has](lua_State *S) {
                lua_getfield(S, 1, method);
                has = lua_isfunction(S, -1) || lua_type(S, -1) == LUA_TTABLE;
                return 0;
            });
            if (!has)
                LuaCheck::ArgError(L, arg, std::string("object without a '") + method + "' method");
        }
        // Relies on the easy handle being at index 1, which setopt, perform and MakeEasy arrange
        // before they get here.
        PushSlots(L);
        int slots = lua_gettop(L);
        lua_pushvalue(L, arg);
        lua_rawseti(L, slots, slot); // the table has its slots: no memory
        // A context is kept for a plain function only; an object is its own first argument in
        // CallSlot. For a nil value both slots become nil, which lets the old callback be
        // collected.
        if (t == LUA_TFUNCTION)
            lua_pushvalue(L, arg + 1);
        else
            lua_pushnil(L);
        lua_rawseti(L, slots, slot + 1);
        lua_pop(L, 1);
        // The callbacks get the CurlEasy, not the Lua value, as their data pointer and find the
        // function through its slots. It is held as void * so that the variadic call passes the
        // type the callbacks cast back from.
        void *self = e;
        if (o.kind == Kind::Write) {
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, t == LUA_TNIL ? nullptr : &WriteCb);
            return curl_easy_setopt(h, CURLOPT_WRITEDATA, t == LUA_TNIL ? nullptr : self);
        }
        if (o.kind == Kind::Header) {
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, t == LUA_TNIL ? nullptr : &HeaderCb);
            return curl_easy_setopt(h, CURLOPT_HEADERDATA, t == LUA_TNIL ? nullptr : self);
        }
        curl_easy_setopt(h, CURLOPT_READFUNCTION, t == LUA_TNIL ? nullptr : &ReadCb);
        return curl_easy_setopt(h, CURLOPT_READDATA, t == LUA_TNIL ? nullptr : self);
    }
    }
    return CURLE_UNKNOWN_OPTION;
}

// Sets every option of the table at arg; 0 or the failing code.
int SetTable(lua_State *L, CurlEasy *e, int arg)
{
    // lua_next visits the keys in no fixed order, so options that affect each other should not
    // depend on their order in one table. Those set before a failing one stay set.
    lua_pushnil(L);
    while (lua_next(L, arg)) {
        int value = lua_gettop(L);
        // The key is just below the value. With the table at 2, the key is at 3, the value at 4
        // and the nil context goes to 5.
        const OptionInfo *o = FindOption(L, value - 1);
        if (!o) {
            std::string key =
                lua_type(L, value - 1) == LUA_TSTRING ? lua_tostring(L, value - 1) : "(number)";
            throw LuaError("unknown curl option: " + key);
        }
        // A callback's context cannot be given in a table: put nil after the value.
        lua_pushnil(L);
        CURLcode rc = SetOption(L, e, *o, value);
        // Removes the value, the context and whatever SetOption left, but keeps the key, which
        // lua_next needs for its next step.
        lua_settop(L, value - 1);
        if (rc != CURLE_OK) {
            lua_pop(L, 1);
            return rc;
        }
    }
    return CURLE_OK;
}

// Accepts setopt(table) or setopt(option, value, context). Success returns the handle itself, so
// calls can be chained.
int EasySetopt(lua_State *L)
{
    CurlEasy *e = Easy(L);
    int rc;
    if (lua_type(L, 2) == LUA_TTABLE) {
        rc = SetTable(L, e, 2);
    } else {
        const OptionInfo *o = FindOption(L, 2);
        if (!o)
            LuaCheck::ArgError(L, 2, "unknown curl option");
        rc = SetOption(L, e, *o, 3);
    }
    if (rc != CURLE_OK)
        return Failure(L, e->safe, rc);
    lua_settop(L, 1);
    return 1;
}

// setopt_<name>: the option is in upvalue 2.
int EasySetoptNamed(lua_State *L)
{
    CurlEasy *e = Easy(L);
    // The upvalue is a position in options, stored by RegisterTypes, so no search is needed. The
    // value is at 2 and a callback's context at 3.
    const OptionInfo &o = options[lua_tointeger(L, lua_upvalueindex(2))];
    CURLcode rc = SetOption(L, e, o, 2);
    if (rc != CURLE_OK)
        return Failure(L, e->safe, rc);
    lua_settop(L, 1);
    return 1;
}

// Applies the options given with the call, runs the transfer with this state lent to the
// callbacks, then reports by rank: the time limit, a callback's own error, and last the curl code.
int EasyPerform(lua_State *L)
{
    CurlEasy *e = Easy(L);
    // A callback runs inside perform and may hold the same handle; this stops it from starting a
    // second transfer on it.
    if (e->running)
        throw LuaError("curl easy handle is already performing");
    if (lua_type(L, 2) == LUA_TTABLE) { // callbacks for this transfer, as options
        // The options go through the same path as setopt and are not taken back when the transfer
        // ends.
        int rc = SetTable(L, e, 2);
        if (rc != CURLE_OK)
            return Failure(L, e->safe, rc);
    }
    // Leaves the handle alone on the stack: CallSlot expects it at 1, and it is also the return
    // value on success.
    lua_settop(L, 1);
    e->running = L;
    e->callbackFailed = false;
    e->timeLimit = false;
    // Set again for each transfer because curl_easy_reset clears them and a script may have set
    // noprogress; libcurl calls ProgressCb only while NOPROGRESS is 0.
    curl_easy_setopt(e->h, CURLOPT_XFERINFOFUNCTION, &ProgressCb);
    curl_easy_setopt(e->h, CURLOPT_XFERINFODATA, static_cast<void *>(e));
    curl_easy_setopt(e->h, CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = curl_easy_perform(e->h);
    // Cleared before any of the throws below, so that a failed transfer does not leave the handle
    // marked as busy.
    e->running = nullptr;
    // The run is stopped: the limit's message reaches the caller.
    if (e->timeLimit)
        throw LuaError("lcurl/perform");
    // Comes before the test of rc, which would report just a write error or an abort. This error
    // is raised for safe handles as well, not returned as nil and an object.
    if (e->callbackFailed) {
        std::string text = std::move(e->callbackError);
        e->callbackError.clear();
        throw LuaError(text);
    }
    if (rc != CURLE_OK)
        return Failure(L, e->safe, rc);
    return 1;
}

// Takes the numeric INFO_ constants and no names; the names are served by the getinfo_ functions.
const InfoInfo *FindInfo(lua_State *L, int arg)
{
    long long id = LuaCheck::Integer(L, arg);
    for (const InfoInfo &i : infos)
        if (i.id == id)
            return &i;
    return nullptr;
}

// Each case passes a variable of the type libcurl writes for that kind and pushes it only on
// success, so Failure starts without a stray value on the stack.
int PushInfo(lua_State *L, CurlEasy *e, const InfoInfo &i)
{
    CURLcode rc;
    switch (i.kind) {
    case InfoKind::Long: {
        long v = 0;
        rc = curl_easy_getinfo(e->h, i.id, &v);
        if (rc == CURLE_OK)
            lua_pushinteger(L, v);
        break;
    }
    case InfoKind::Off: {
        curl_off_t v = 0;
        rc = curl_easy_getinfo(e->h, i.id, &v);
        if (rc == CURLE_OK)
            lua_pushinteger(L, v);
        break;
    }
    case InfoKind::Double: {
        double v = 0;
        rc = curl_easy_getinfo(e->h, i.id, &v);
        if (rc == CURLE_OK)
            lua_pushnumber(L, v);
        break;
    }
    default: {
        // The string belongs to the curl handle and is not freed here. libcurl gives null when it
        // has no value, such as a redirect URL without a redirect, and the script then sees nil.
        char *v = nullptr;
        rc = curl_easy_getinfo(e->h, i.id, &v);
        if (rc == CURLE_OK) {
            if (v)
                LuaPushString(L, v);
            else
                lua_pushnil(L);
        }
    }
    }
    if (rc != CURLE_OK)
        return Failure(L, e->safe, rc);
    return 1;
}

int EasyGetinfo(lua_State *L)
{
    CurlEasy *e = Easy(L);
    const InfoInfo *i = FindInfo(L, 2);
    if (!i)
        LuaCheck::ArgError(L, 2, "unknown curl information");
    return PushInfo(L, e, *i);
}

int EasyGetinfoNamed(lua_State *L)
{
    CurlEasy *e = Easy(L);
    return PushInfo(L, e, infos[lua_tointeger(L, lua_upvalueindex(2))]);
}

int EasyEscape(lua_State *L)
{
    CurlEasy *e = Easy(L);
    std::string_view s = LuaCheck::String(L, 2);
    char *out = curl_easy_escape(e->h, s.data(), static_cast<int>(s.size()));
    if (!out)
        throw std::bad_alloc();
    // The text is moved to a std::string and libcurl's buffer freed before the push, so an error
    // in the push cannot leak it. As an example, "a b" comes back as "a%20b".
    std::string text(out);
    curl_free(out);
    LuaPushString(L, text);
    return 1;
}

int EasyUnescape(lua_State *L)
{
    CurlEasy *e = Easy(L);
    std::string_view s = LuaCheck::String(L, 2);
    int n = 0;
    char *out = curl_easy_unescape(e->h, s.data(), static_cast<int>(s.size()), &n);
    if (!out)
        throw std::bad_alloc();
    // Built with the length from libcurl because decoded data may hold NUL bytes: "a%00b" gives 3
    // bytes, where a C string would end after the first.
    std::string text(out, static_cast<size_t>(n));
    curl_free(out);
    LuaPushString(L, text);
    return 1;
}

int EasyReset(lua_State *L)
{
    CurlEasy *e = Easy(L);
    if (e->running)
        throw LuaError("curl easy handle is performing");
    // The order matters: the reset makes the handle forget the header and recipient lists, and
    // after that FreeLists may free them. The protocol limits are lost with the other options, so
    // Restrict sets them again.
    curl_easy_reset(e->h);
    Restrict(e->h);
    e->FreeLists();
    // Drops the slot table and with it the script's callbacks; PushSlots makes a new one when
    // needed.
    lua_pushnil(L);
    lua_setuservalue(L, 1);
    lua_settop(L, 1);
    return 1;
}

int EasyClose(lua_State *L)
{
    // Takes the object without the open check of Easy, so a second close finds h null and does no
    // harm. The CurlEasy itself stays until its box is collected.
    CurlEasy *e = LuaToObject<CurlEasy>(L, 1);
    if (e->running)
        throw LuaError("curl easy handle is performing");
    if (e->h) {
        curl_easy_cleanup(e->h);
        e->h = nullptr;
    }
    e->FreeLists();
    lua_pushnil(L);
    lua_setuservalue(L, 1);
    return 0;
}

int MakeEasy(lua_State *L, bool safe)
{
    auto e = std::make_unique<CurlEasy>();
    e->h = curl_easy_init();
    if (!e->h)
        return Failure(L, safe, CURLE_FAILED_INIT);
    e->safe = safe;
    Restrict(e->h);
    // Ownership moves to the box in the next step; the plain pointer stays good because the box is
    // on the stack throughout.
    CurlEasy *raw = e.get();
    LuaPushOwned(L, std::move(e));
    if (lua_type(L, 1) == LUA_TTABLE) {
        // SetOption expects the handle at index 1 when it stores callbacks, so the handle is moved
        // below the table. If an option fails, the new handle is left to the collector.
        lua_insert(L, 1); // the handle at 1, its options at 2
        int rc = SetTable(L, raw, 2);
        if (rc != CURLE_OK)
            return Failure(L, safe, rc);
        lua_settop(L, 1);
    }
    return 1;
}

int Easy(lua_State *L, bool safe)
{
    // Fixes the layout for MakeEasy: the options or nil at 1, further arguments dropped, so the
    // new handle lands at 2.
    lua_settop(L, 1);
    return MakeEasy(L, safe);
}

int EasyRaising(lua_State *L)
{
    return Easy(L, false);
}

int EasySafe(lua_State *L)
{
    return Easy(L, true);
}

int Version(lua_State *L)
{
    LuaPushString(L, curl_version());
    return 1;
}

// Runs a body; a body answering raiseTop has its error object raised once it is gone.
template <LuaBody F> int Raising(lua_State *L)
{
    // The body has returned by now and its locals are destroyed, so the jump made by lua_error
    // passes over no destructor.
    int n = LuaGuard(L, F);
    if (n == raiseTop)
        return lua_error(L);
    return n;
}

// Puts f into the class table. A negative upvalue means a plain C function; otherwise f becomes a
// closure that finds the number in upvalue 2, as the setopt_ and getinfo_ functions expect.
void SetClassFunction(LuaUsertype &type, lua_State *L, const char *name, lua_CFunction f,
                      int upvalue = -1)
{
    type.PushClass();
    int cls = lua_gettop(L);
    if (upvalue < 0) {
        lua_pushcfunction(L, f);
    } else {
        lua_pushinteger(L, upvalue);
        ModProtect(L, 1, 1, [f](lua_State *S) {
            lua_pushnil(S); // upvalue 1 unused, the index is upvalue 2
            lua_insert(S, 1);
            lua_pushcclosure(S, f, 2);
            return 1;
        });
    }
    LuaSetField(L, cls, name);
    lua_pop(L, 1);
}

void RegisterTypes(lua_State *L)
{
    // lcurl and lcurl.safe share this metatable, so whichever opens second finds it and skips the
    // building.
    if (luaL_getmetatable(L, errorMeta) != LUA_TTABLE) {
        lua_pop(L, 1);
        ModProtect(L, 0, 0, [](lua_State *S) {
            luaL_newmetatable(S, errorMeta);
            lua_pushcfunction(S, &LuaTrampoline<ErrorToString>);
            lua_setfield(S, -2, "__tostring");
            lua_pushcfunction(S, &LuaTrampoline<ErrorEq>);
            lua_setfield(S, -2, "__eq");
            lua_createtable(S, 0, 4);
            const luaL_Reg methods[] = {{"no", &LuaTrampoline<ErrorNo>},
                                        {"name", &LuaTrampoline<ErrorNameOf>},
                                        {"msg", &LuaTrampoline<ErrorMsg>},
                                        {"category", &LuaTrampoline<ErrorCategory>},
                                        {nullptr, nullptr}};
            luaL_setfuncs(S, methods, 0);
            // With a plain table as __index, err:no() and err:msg() resolve without a C call.
            lua_setfield(S, -2, "__index");
            lua_pushboolean(S, 0);
            lua_setfield(S, -2, "__metatable");
            return 0;
        });
    } else {
        lua_pop(L, 1);
    }

    LuaUsertype easy = LuaUsertype::Of<CurlEasy>(L, "curl easy handle");
    SetClassFunction(easy, L, "setopt", &Raising<EasySetopt>);
    SetClassFunction(easy, L, "perform", &Raising<EasyPerform>);
    SetClassFunction(easy, L, "getinfo", &Raising<EasyGetinfo>);
    SetClassFunction(easy, L, "escape", &Raising<EasyEscape>);
    SetClassFunction(easy, L, "unescape", &Raising<EasyUnescape>);
    SetClassFunction(easy, L, "reset", &Raising<EasyReset>);
    SetClassFunction(easy, L, "close", &Raising<EasyClose>);
    // Makes one method per option: entry 0, "URL", becomes setopt_url with upvalue 0. The closures
    // hold positions and no pointers, so the table may be reordered freely between builds.
    for (size_t i = 0; i < sizeof options / sizeof options[0]; ++i) {
        std::string name = std::string("setopt_") + options[i].name;
        for (char &c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        SetClassFunction(easy, L, name.c_str(), &Raising<EasySetoptNamed>, static_cast<int>(i));
    }
    for (size_t i = 0; i < sizeof infos / sizeof infos[0]; ++i) {
        std::string name = std::string("getinfo_") + infos[i].name;
        for (char &c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        SetClassFunction(easy, L, name.c_str(), &Raising<EasyGetinfoNamed>, static_cast<int>(i));
    }
    easy.PushClass();
    for (const char *name : {"pause", "upkeep", "recv", "send", "setopt_share"})
        ModMissing(L, name);
    lua_pop(L, 1);
}

// Both modules share the class table and constants; they differ in which constructor is stored as
// easy. The choice is then kept in the handle's safe field, so handles of both kinds can live in
// one state.
int OpenModule(lua_State *L, bool safe)
{
    RegisterTypes(L);
    LuaPushNewTable(L);
    int t = lua_gettop(L);
    lua_pushcfunction(L, safe ? &Raising<EasySafe> : &Raising<EasyRaising>);
    LuaSetField(L, t, "easy");
    lua_pushcfunction(L, &LuaTrampoline<Version>);
    LuaSetField(L, t, "version");
    LuaPushString(L, easyCategory);
    LuaSetField(L, t, "ERROR_EASY");
    // The published ids are what FindOption matches, so setopt(lcurl.OPT_URL, s) and setopt("url",
    // s) reach the same entry.
    for (const OptionInfo &o : options)
        ModSetInteger(L, (std::string("OPT_") + o.name).c_str(), o.id);
    for (const InfoInfo &i : infos)
        ModSetInteger(L, (std::string("INFO_") + i.name).c_str(), i.id);
    for (const auto &e : errorNames)
        ModSetInteger(L, (std::string("E_") + e.name).c_str(), e.code);
    for (const char *name : {"multi", "share", "form", "url", "version_info"})
        ModMissing(L, name);
    return 1;
}

int OpenRaising(lua_State *L)
{
    return OpenModule(L, false);
}

int OpenSafe(lua_State *L)
{
    return OpenModule(L, true);
}

} // namespace

extern "C" int luaopen_lcurl(lua_State *L)
{
    return LuaGuard(L, OpenRaising);
}

// Lua turns the dot of a module name into an underscore when it looks for the open function, so
// this name serves require "lcurl.safe".
extern "C" int luaopen_lcurl_safe(lua_State *L)
{
    return LuaGuard(L, OpenSafe);
}
