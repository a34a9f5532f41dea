// The Lua binding layer: strict argument checks, C++ objects of a throwing body destroyed before
// the Lua error, properties, owned/shared/borrowed objects and their release, base-class casts,
// registry references, read-only tables, the traceback call and the protected entry from C++.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "msgs/msgscript.h"
#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luaprotect.h"
#include "script/luareadonly.h"
#include "script/luaref.h"
#include "script/luausertype.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// Counts live instances. The copy constructor counts too, and because it is declared there is no
// implicit move, so each construction is matched by one destructor call. The counter is shared by
// the whole process, which is why tests compare it with a baseline and not with 0.
struct Counted
{
    static inline int alive = 0;
    Counted() { ++alive; }
    Counted(const Counted &) { ++alive; }
    ~Counted() { --alive; }
};

// Two bases, so a cast to the second moves the pointer.
struct First
{
    virtual ~First() = default;
    long first = 1;
};
struct Second
{
    virtual ~Second() = default;
    long second = 2;
};
// Deriving from Counted makes each leaked or doubly deleted Thing visible in TearDown. The
// defaults 1, 2, 0 and "thing" are values the scripts compare with.
struct Thing : First, Second, Counted
{
    long value = 0;
    std::string label = "thing";
};

} // namespace

// Tells the binding which base types a Thing may be converted to. A specialization has to stand in
// a namespace that encloses the primary template, so the unnamed namespace is closed around it.
// Counted is not listed, as no script uses it as a type.
template <> struct LuaBases<Thing>
{
    using type = LuaBaseList<First, Second>;
};

namespace {

// Allocation that a test can switch off, for the out-of-memory paths.
struct Heap
{
    bool refuse = false;
};

// Follows Lua's allocator contract: a size of 0 frees and returns null, anything else allocates or
// resizes. ud is the fixture's heap member, so that member must outlive the state.
void *TestAlloc(void *ud, void *ptr, size_t osize, size_t nsize)
{
    auto *heap = static_cast<Heap *>(ud);
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    // For a new block Lua passes a null ptr and osize is a type tag, not a size, so it counts as 0
    // here. With refuse set, a new block of 40 bytes fails, 64 to 128 fails, and 64 to 32 still
    // succeeds.
    if (heap->refuse && nsize > (ptr ? osize : 0))
        return nullptr;
    return realloc(ptr, nsize);
}

class LuaBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = lua_newstate(&TestAlloc, &heap);
        luaL_openlibs(L);
        // Taken before the test makes any object, so later checks measure only what this test
        // creates.
        baseline = Counted::alive;
        Register();
    }
    void TearDown() override
    {
        // L is null when a test has already closed the state itself, as OwnershipModes does.
        if (L)
            lua_close(L);
        // Checked after lua_close, because closing runs the finalizers of objects the script still
        // owned. A count above the baseline is a leak, one below it a second delete.
        EXPECT_EQ(Counted::alive, baseline) << "objects leaked or deleted twice";
    }

    // The bases are registered before Thing refers to them. Second's method stays on its own type
    // and is reached from a Thing through Base(), while "First" is put on Thing itself and
    // converts its argument, so both routes to a base are exercised.
    void Register()
    {
        LuaUsertype::Of<First>(L, "First");
        LuaUsertype::Of<Second>(L, "Second").Function("Second", [](lua_State *S) {
            lua_pushinteger(S, LuaToObject<Second>(S, 1)->second);
            return 1;
        });
        LuaUsertype t = LuaUsertype::Of<Thing>(L, "Thing");
        t.Base(LuaTypeOf<Second>())
            .Function("new",
                      [](lua_State *S) {
                          // Refuses Thing.new(1), and also Thing.new():new(), where the colon
                          // passes the object as an argument.
                          LuaCheck::MaxArgs(S, 0);
                          LuaPushOwned(S, std::make_unique<Thing>());
                          return 1;
                      })
            .Function("First",
                      [](lua_State *S) {
                          // The argument is read as a First although the method sits on Thing, so
                          // a wrong argument is reported as "First expected".
                          lua_pushinteger(S, LuaToObject<First>(S, 1)->first);
                          return 1;
                      })
            .Property(
                "value",
                [](lua_State *S) {
                    lua_pushinteger(S, LuaToObject<Thing>(S, 1)->value);
                    return 1;
                },
                [](lua_State *S) {
                    // A setter gets the object at index 1 and the new value at index 2. If either
                    // check throws, nothing has been assigned.
                    LuaToObject<Thing>(S, 1)->value = LuaCheck::Integer(S, 2);
                    return 0;
                })
            .Property(
                "label",
                [](lua_State *S) {
                    LuaPushString(S, LuaToObject<Thing>(S, 1)->label);
                    return 1;
                },
                nullptr)
            .Property("secret", nullptr, [](lua_State *S) {
                // Writes the same member that "label" reads, so a script can see the effect of a
                // property it cannot read back.
                LuaToObject<Thing>(S, 1)->label = LuaCheck::String(S, 2);
                return 0;
            });
        t.PushClass();
        lua_setglobal(L, "Thing");
    }

    // Runs code; "" on success, else the error's text.
    std::string Run(const char *code)
    {
        // A chunk that does not compile skips the call. Either failure leaves one error value on
        // the stack, so the single pop below restores it in both cases.
        if (luaL_loadstring(L, code) != LUA_OK || LuaPCall(L, 0, 0) != LUA_OK) {
            std::string text = LuaErrorText(L);
            lua_pop(L, 1);
            return text;
        }
        return "";
    }

    // Tests pass bodies that capture their locals by reference. Such a global may only be called
    // while those locals exist; closing the state later destroys the function without running its
    // body.
    void Global(const char *name, LuaBodyFn fn)
    {
        LuaPushFunction(L, std::move(fn));
        lua_setglobal(L, name);
    }

    Heap heap;
    lua_State *L = nullptr;
    int baseline = 0;
};

TEST_F(LuaBinding, ArgumentChecksAreStrict)
{
    // The global's name matters: the expected messages quote it, as in "bad argument #1 to 'str'".
    Global("str", [](lua_State *S) {
        LuaCheck::String(S, 1);
        return 0;
    });
    Global("int", [](lua_State *S) {
        LuaCheck::Integer(S, 1);
        return 0;
    });
    Global("bool", [](lua_State *S) {
        LuaCheck::Boolean(S, 1);
        return 0;
    });
    Global("optstr", [](lua_State *S) {
        LuaCheck::OptString(S, 1);
        return 0;
    });
    Global("thing", [](lua_State *S) {
        LuaToObject<Thing>(S, 1);
        return 0;
    });
    struct Case
    {
        const char *code;
        const char *error; // "" when the call is accepted
    } cases[] = {
        {"str('a')", ""},
        {"str(1)", "bad argument #1 to 'str' (string expected, got number)"},
        {"str()", "(string expected, got no value)"},
        {"int(3)", ""},
        {"int(2.0)", ""},
        {"int('3')", "(number expected, got string)"},
        {"int(1.5)", "number has no integer representation"},
        {"bool(false)", ""},
        {"bool()", "(boolean expected, got no value)"},
        {"bool(nil)", "(boolean expected, got nil)"},
        {"bool(0)", "(boolean expected, got number)"},
        {"optstr(nil)", ""},
        {"optstr(5)", "(string expected, got number)"},
        {"thing(Thing.new())", ""},
        {"thing({})", "(Thing expected, got table)"},
        {"Thing.new(1)", "wrong number of arguments to 'new' (at most 0 expected, got 1)"},
        {"Thing.new():new()", "wrong number of arguments"},
        {"Thing.First(5)", "(First expected, got number)"},
    };
    // The table fixes where the checks differ from Lua's usual conversions: str(1) and int('3')
    // are refused, yet int(2.0) passes because the float has an exact integer value. bool() and
    // bool(nil) must give different texts, "no value" and "nil".
    for (const Case &c : cases) {
        std::string err = Run(c.code);
        if (!*c.error)
            EXPECT_EQ(err, "") << c.code;
        else
            EXPECT_NE(err.find(c.error), std::string::npos) << c.code << " gave: " << err;
    }
}

TEST_F(LuaBinding, ThrowingBodyDestroysItsObjectsBeforeTheLuaError)
{
    // A count that cannot occur, so a body that never ran fails the check below.
    int aliveInside = -1;
    Global("boom", [&aliveInside](lua_State *S) -> int {
        Counted guard;
        auto held = std::make_unique<Counted>();
        std::string text(200, 'x'); // a heap string that must be freed too
        // guard and held are both alive here, which gives baseline + 2.
        aliveInside = Counted::alive;
        // The check throws a C++ exception, so guard, held and text are destroyed by unwinding.
        // Raising the Lua error directly from here could jump over the destructors if Lua is built
        // as C.
        LuaCheck::String(S, 1); // throws for the number below
        return 0;
    });
    Global("alive", [](lua_State *S) {
        lua_pushinteger(S, Counted::alive);
        return 1;
    });
    // The pcall's handler sees the error after the body's objects are gone.
    std::string err = Run("local ok, msg = pcall(boom, 1)\n"
                          "assert(not ok and msg:find('string expected'), msg)\n"
                          "count = alive()");
    EXPECT_EQ(err, "");
    EXPECT_EQ(aliveInside, baseline + 2);
    // The script stored this count right after its pcall returned, so it shows the objects were
    // gone by then and not merely by the end of the run.
    lua_getglobal(L, "count");
    EXPECT_EQ(lua_tointeger(L, -1), baseline);
    lua_pop(L, 1);

    // An exception that is not a LuaError must also become a Lua error carrying its what() text.
    Global("bad", [](lua_State *) -> int { throw std::runtime_error("plain C++ failure"); });
    EXPECT_NE(Run("bad()").find("plain C++ failure"), std::string::npos);
}

TEST_F(LuaBinding, ScriptErrorKeepsItsWholeText)
{
    // A server's text raised to the script: "%" stays literal and a NUL does not cut it.
    Global("raise", [](lua_State *) -> int { throw LuaError(std::string("50%s\0done", 9)); });
    // The string is built with an explicit length of 9: four characters, the NUL and four more.
    // Comparing with == in the script proves that no byte was lost and no position was put in
    // front.
    EXPECT_EQ(Run("local ok, msg = pcall(raise)\n"
                  "assert(not ok and msg == '50%s\\0done', msg)"),
              "");
}

TEST_F(LuaBinding, PropertiesReadWriteAndRefuse)
{
    EXPECT_EQ(Run("local t = Thing.new()\n"
                  "t.value = 42\n"
                  "assert(t.value == 42)\n"
                  "assert(t.label == 'thing')\n"
                  "t.secret = 'changed'\n"
                  "assert(t.label == 'changed')"),
              "");
    struct Case
    {
        const char *code;
        const char *error;
    } cases[] = {
        {"Thing.new().label = 'x'", "property 'label' of Thing is read-only"},
        {"local v = Thing.new().secret", "property 'secret' of Thing is write-only"},
        {"Thing.new().value = 'x'", "(number expected, got string)"},
        {"Thing.new().nosuch = 1", "cannot set field 'nosuch' of Thing"},
    };
    for (const Case &c : cases)
        EXPECT_NE(Run(c.code).find(c.error), std::string::npos) << c.code;
    // Reading an unknown field gives nil, as with a plain table, while the case above shows that
    // writing one is an error.
    EXPECT_EQ(Run("assert(Thing.new().nosuch == nil)"), "");
}

TEST_F(LuaBinding, ClassTableIsTheMethodTable)
{
    // Methods added, replaced and removed on the class table show on every instance at once.
    EXPECT_EQ(Run("local t = Thing.new()\n"
                  "function Thing.Double(self) return self.value * 2 end\n"
                  "t.value = 4\n"
                  "assert(t:Double() == 8)\n"
                  "Thing.Double = nil\n"
                  "assert(t.Double == nil)\n"
                  "Thing.First = nil\n"
                  "assert(t.First == nil)\n"
                  "assert(t:Second() == 2)\n"), // found on the base type
              "");
}

TEST_F(LuaBinding, BaseClassConversionCastsThePointer)
{
    Thing *made = nullptr;
    Global("make", [&made](lua_State *S) {
        auto t = std::make_unique<Thing>();
        // Different values for the two bases, so reading the wrong part of the object would give a
        // wrong number and not pass by chance.
        t->first = 10;
        t->second = 20;
        // The address is noted before the move empties t. From then on the script owns the object.
        made = t.get();
        LuaPushOwned(S, std::move(t));
        return 1;
    });
    Second *seen = nullptr;
    Global("asSecond", [&seen](lua_State *S) {
        seen = LuaToObject<Second>(S, 1);
        return 0;
    });
    EXPECT_EQ(Run("local t = make()\n"
                  "assert(t:First() == 10 and t:Second() == 20)\n"
                  "asSecond(t)"),
              "");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(seen, static_cast<Second *>(made));
    EXPECT_NE(static_cast<void *>(seen), static_cast<void *>(made)); // the cast moved it
    // A base object is no derived one.
    EXPECT_NE(Run("Thing.First(setmetatable({}, {}))").find("First expected"), std::string::npos);
}

TEST_F(LuaBinding, OwnershipModes)
{
    // Owned: the script's collector deletes it; the state's close deletes what is left.
    EXPECT_EQ(Run("local t = Thing.new() t = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(Counted::alive, baseline);
    EXPECT_EQ(Run("kept = Thing.new()"), "");
    EXPECT_EQ(Counted::alive, baseline + 1);

    // Shared: the last holder, on either side, deletes it.
    auto shared = std::make_shared<Thing>();
    std::weak_ptr<Thing> watch = shared;
    // The script's box holds its own share, so after the reset below it is the only owner and the
    // object must live on.
    LuaPushShared(L, shared);
    lua_setglobal(L, "shared");
    shared.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(Run("shared.value = 7 shared = nil collectgarbage() collectgarbage()"), "");
    EXPECT_TRUE(watch.expired());

    // Borrowed: never deleted by the script.
    auto borrowed = std::make_unique<Thing>();
    // The script gets only the address, so the unique_ptr has to stay alive as long as a script
    // might use the object. The script drops its global before borrowed is reset.
    LuaPushBorrowed(L, borrowed.get());
    lua_setglobal(L, "borrowed");
    EXPECT_EQ(Run("borrowed.value = 5 borrowed = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(borrowed->value, 5);
    borrowed.reset();

    // Release: the host takes an owned object over; the script's box is left empty.
    std::unique_ptr<Thing> taken;
    Global("take", [&taken](lua_State *S) {
        taken = LuaRelease<Thing>(S, 1);
        return 0;
    });
    // This global stays in the script until the state is closed at the end of the test, which
    // happens before lent is destroyed.
    auto lent = std::make_unique<Thing>();
    LuaPushBorrowed(L, lent.get());
    lua_setglobal(L, "lent");
    // t is a global on purpose: the cases below need the emptied box to stay reachable. A second
    // take(t) and a take of the borrowed object must be told apart by their messages.
    EXPECT_EQ(Run("t = Thing.new() t.value = 9 take(t)"), "");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->value, 9);
    struct Case
    {
        const char *code;
        const char *error;
    } cases[] = {
        {"return t.value", "handed over to the host"},
        {"t:First()", "handed over to the host"},
        {"take(t)", "released already"},
        {"take(lent)", "not owned by the script"},
    };
    for (const Case &c : cases)
        EXPECT_NE(Run(c.code).find(c.error), std::string::npos) << c.code;
    EXPECT_EQ(Run("t = nil collectgarbage()"), ""); // the empty box deletes nothing
    EXPECT_EQ(taken->value, 9);
    taken.reset();
    lua_close(L); // "kept" goes with the state
    L = nullptr;
}

TEST_F(LuaBinding, RegistryReferencesAreMoveOnly)
{
    // Two copies would release the same registry slot twice.
    static_assert(!std::is_copy_constructible_v<LuaRef>);
    EXPECT_EQ(Run("gone = false\n"
                  "held = setmetatable({}, {__gc = function() gone = true end})"),
              "");
    lua_getglobal(L, "held");
    // Once the stack entry is popped and the global cleared, this reference alone keeps the table
    // alive. Its __gc sets gone, which tells the test when it is really collected.
    LuaRef ref(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(Run("held = nil collectgarbage() collectgarbage() assert(not gone)"), "");
    LuaRef moved(std::move(ref));
    EXPECT_FALSE(ref.Valid());
    ref.Reset(); // nothing to release
    ASSERT_TRUE(moved.Valid());
    EXPECT_EQ(moved.Type(), LUA_TTABLE);
    EXPECT_EQ(Run("collectgarbage() assert(not gone)"), "");
    moved.Reset();
    // With the slot released nothing reaches the table, so the collection now runs its finalizer.
    EXPECT_EQ(Run("collectgarbage() collectgarbage() assert(gone)"), "");

    lua_pushnil(L);
    LuaRef none(L, -1);
    lua_pop(L, 1);
    EXPECT_FALSE(none.Valid());
    // A reference made from nil is not valid but still pushes one value, so callers can rely on
    // the stack growing by one.
    none.Push(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

TEST_F(LuaBinding, ReadOnlyTable)
{
    lua_newtable(L);
    lua_pushinteger(L, 1);
    lua_setfield(L, -2, "FAIL");
    lua_pushinteger(L, 2);
    lua_setfield(L, -2, "PASS");
    LuaMakeReadOnly(L);
    lua_setglobal(L, "Action");
    // The sum 1 + 2 = 3 shows that pairs() reaches both fields in spite of the protection.
    EXPECT_EQ(Run("assert(Action.PASS == 2 and Action.FAIL == 1)\n"
                  "local n = 0 for k, v in pairs(Action) do n = n + v end\n"
                  "assert(n == 3)"),
              "");
    EXPECT_NE(Run("Action.FAIL = 5").find("read-only table"), std::string::npos);
    EXPECT_NE(Run("Action.NEW = 5").find("read-only table"), std::string::npos);
    EXPECT_NE(Run("setmetatable(Action, nil)").find("protected metatable"), std::string::npos);
    // Reads the table after the refused writes: the old value is kept, and rawget shows that no
    // field was added behind the metatable.
    EXPECT_EQ(Run("assert(Action.FAIL == 1 and rawget(Action, 'NEW') == nil)"), "");
}

TEST_F(LuaBinding, ProtectedCallAddsTraceback)
{
    EXPECT_EQ(Run("function inner() error('deep trouble') end"), "");
    lua_getglobal(L, "inner");
    // Measured with the function already on the stack. The call consumes it and leaves one error
    // value, so after the pop the top must be one lower.
    int top = lua_gettop(L);
    ASSERT_NE(LuaPCall(L, 0, 0), LUA_OK);
    std::string text = LuaErrorText(L);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), top - 1); // the handler is gone again
    EXPECT_NE(text.find("deep trouble"), std::string::npos);
    EXPECT_NE(text.find("stack traceback:"), std::string::npos);
    EXPECT_NE(text.find("in function 'inner'"), std::string::npos) << text;
}

TEST_F(LuaBinding, ProtectedEntryTurnsFailuresIntoErrors)
{
    // Adds up the lengths it receives, so the total at the end tells which of the three entries
    // below got through.
    EXPECT_EQ(Run("called = 0 function callback(s) called = called + #s end"), "");
    static const char big[4096] = {'a'};
    int top = lua_gettop(L);

    // Out of memory while the arguments are built: the callback is never reached and the
    // caller's own frame (with its object) is intact afterwards.
    bool ok;
    {
        // Stands for an object in the calling C++ code. If the error jumped past LuaEnter, its
        // destructor would be skipped and the final count would be too high.
        Counted callerFrame;
        Error e;
        ok = LuaEnter(
            L, "Lua",
            [this](lua_State *S) {
                lua_getglobal(S, "callback");
                // Switched on only after the lookup, so that building the 4096-byte string is what
                // fails. The push then leaves this function at once and the next line is not
                // reached, so refuse is cleared again after LuaEnter.
                heap.refuse = true;
                lua_pushlstring(S, big, sizeof big);
                heap.refuse = false;
                // A failed call has left its error on top of the stack, and lua_error passes that
                // value on to the entry.
                return LuaPCall(S, 1, 0) == LUA_OK ? 0 : lua_error(S);
            },
            &e);
        heap.refuse = false;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(e.CheckId(MsgScript::ScriptRuntimeError));
        StrBuf msg;
        e.Fmt(msg);
        EXPECT_NE(std::string(msg.Text()).find("not enough memory"), std::string::npos)
            << msg.Text();
        EXPECT_EQ(Counted::alive, baseline + 1);
    }
    EXPECT_EQ(Counted::alive, baseline);
    EXPECT_EQ(lua_gettop(L), top);

    // An error raised by the callee and passed on stops at the entry too.
    Error e2;
    EXPECT_FALSE(LuaEnter(
        L, "Lua",
        [](lua_State *S) {
            lua_getglobal(S, "callback");
            lua_pushinteger(S, 5); // #5 is an error
            // An unprotected call: the error goes straight through this body and has to be caught
            // by LuaEnter.
            lua_call(S, 1, 0);
            return 0;
        },
        &e2));
    StrBuf msg2;
    e2.Fmt(msg2);
    EXPECT_NE(std::string(msg2.Text()).find("length of a number"), std::string::npos);

    // And with memory to spare the callback runs.
    Error e3;
    EXPECT_TRUE(LuaEnter(
        L, "Lua",
        [](lua_State *S) {
            lua_getglobal(S, "callback");
            lua_pushlstring(S, big, sizeof big);
            lua_call(S, 1, 0);
            return 0;
        },
        &e3));
    EXPECT_FALSE(e3.Test());
    // Exactly one string of 4096 bytes was counted. The first entry failed before the call, and
    // the second failed at #s before called was assigned.
    EXPECT_EQ(Run("assert(called == 4096)"), "");
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaBinding, PushesUnderMemoryPressureThrow)
{
    heap.refuse = true;
    // No protected call is active here, so a raw Lua memory error would end the process. The push
    // has to turn it into a C++ exception.
    EXPECT_THROW(LuaPushString(L, std::string(10000, 'z')), LuaError);
    EXPECT_THROW(LuaPushOwned(L, std::make_unique<Thing>()), LuaError); // the object is freed
    // Allocation is allowed again before TearDown needs the state.
    heap.refuse = false;
    EXPECT_EQ(Counted::alive, baseline);
}

} // namespace
