// Forms for scripts: the built-in client form through text, table and text again, the nesting of
// tagged output into tables, tagged form dictionaries, and index texts out of range.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "script/libs/zv-lua/specmgrzvlua.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

namespace {

std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Fixture for converting forms between text, Lua tables and dictionaries. GoogleTest builds a new
// one for each test, so a definition added to specs in one test does not reach another.
class ScriptForms : public ::testing::Test
{
protected:
    // The script is built by a member initializer, where an ASSERT cannot be used, so its error is
    // checked here before L is taken from it.
    void SetUp() override
    {
        ASSERT_FALSE(e.Test()) << Text(e);
        L = scr.GetImpl()->getState();
    }
    // Runs a check over the global t.
    void Check(const char *code)
    {
        // Takes the value on top of the stack and pops it. The caller must have left the result
        // there, and needs its own copy if it wants to use the table again.
        lua_setglobal(L, "t");
        Error run;
        EXPECT_TRUE(scr.doStr(code, &run)) << code << "\n" << Text(run);
    }

    // Must stay above scr, whose initializer receives its address.
    Error e;
    zvscript scr{1, 20191, &e};
    lua_State *L = nullptr;
    ZVLua::SpecMgrZVLua specs;
};

TEST_F(ScriptForms, ClientFormRoundTrips)
{
    // Update is given a number and Stream a table where a line of text belongs, so the conversion
    // has two values to leave out.
    ASSERT_TRUE(
        scr.doStr("t = { Client = 'ws1', Owner = 'alice', Host = 'box',\n"
                  "  Description = 'Line one.\\nLine two.\\n', Root = '/home/alice/ws',\n"
                  "  Options = 'noallwrite noclobber nocompress unlocked nomodtime normdir',\n"
                  "  LineEnd = 'local', AltRoots = { '/alt/one', '/alt/two' },\n"
                  "  View = { '//depot/... //ws1/...', '-//depot/x/... //ws1/x/...' },\n"
                  "  Update = 7, Stream = { 'not a line' } }",
                  &e))
        << Text(e);
    lua_getglobal(L, "t");
    StrBuf first;
    specs.SpecToString("client", L, lua_gettop(L), first, &e);
    lua_pop(L, 1);
    ASSERT_FALSE(e.Test()) << Text(e);
    std::string text = first.Text();
    // Both view lines are written; a number and a table where a line belongs are left out.
    EXPECT_NE(text.find("\t//depot/... //ws1/...\n\t-//depot/x/... //ws1/x/...\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Update:"), std::string::npos) << text;
    EXPECT_EQ(text.find("Stream:"), std::string::npos) << text;

    specs.StringToSpec("client", first.Text(), &e, L);
    ASSERT_FALSE(e.Test()) << Text(e);
    // Check consumes the top value, so a copy is pushed for it and the original stays for the
    // second SpecToString.
    lua_pushvalue(L, -1);
    Check("assert(t.Client == 'ws1' and t.Owner == 'alice' and t.Root == '/home/alice/ws')\n"
          "assert(t.Description == 'Line one.\\nLine two.\\n', t.Description)\n"
          "assert(#t.View == 2 and t.View[2] == '-//depot/x/... //ws1/x/...')\n"
          "assert(#t.AltRoots == 2 and t.AltRoots[1] == '/alt/one')\n"
          "assert(t.Update == nil and t.Stream == nil)");
    StrBuf second;
    specs.SpecToString("client", L, lua_gettop(L), second, &e);
    lua_pop(L, 1);
    // Comparing the two texts, and not just the fields, also covers the order and layout of the
    // form.
    EXPECT_EQ(std::string(second.Text()), text);

    // A view given as one string writes no view lines.
    ASSERT_TRUE(scr.doStr("t = { Client = 'c', Root = '/r', View = '//depot/... //c/...' }", &e));
    lua_getglobal(L, "t");
    StrBuf single;
    specs.SpecToString("client", L, lua_gettop(L), single, &e);
    lua_pop(L, 1);
    EXPECT_EQ(std::string(single.Text()).find("//depot/..."), std::string::npos);
}

TEST_F(ScriptForms, DefinitionsAndFailures)
{
    EXPECT_TRUE(specs.HaveSpecDef("client"));
    EXPECT_TRUE(specs.HaveSpecDef("typemap"));
    EXPECT_FALSE(specs.HaveSpecDef("nosuch"));
    // The added definition takes the place of the built-in one of the same name, hence the single
    // field Only. Reset drops it, and the built-in field list is back.
    specs.AddSpecDef("client", "Only;code:1;;");
    specs.SpecFields("client", &e, L);
    Check("assert(#t == 1 and t[1] == 'Only')");
    specs.Reset();
    specs.SpecFields("client", &e, L);
    Check("assert(t[1] == 'Client' and t[2] == 'Update' and t[#t] == 'ChangeView')");

    Error missing;
    specs.StringToSpec("nosuch", "X: y\n", &missing, L);
    // An unknown form still pushes one value, nil, so the caller pops in the same way as after
    // success.
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(missing.GetSeverity(), E_FAILED);
    EXPECT_EQ(Text(missing), "No specdef available. Cannot convert Zorvane form to a hash");
    Error missing2;
    // Starts with a text so that the check at the end can tell an untouched buffer from an emptied
    // one.
    StrBuf out("kept");
    lua_newtable(L);
    specs.SpecToString("nosuch", L, lua_gettop(L), out, &missing2);
    lua_pop(L, 1);
    EXPECT_EQ(Text(missing2), "No specdef available. Cannot convert hash to a Zorvane form");
    EXPECT_EQ(std::string(out.Text()), "kept");
}

TEST_F(ScriptForms, TaggedOutputNests)
{
    // Indexes at the end of a name count from 0 and become Lua indexes from 1, so depotFile1 lands
    // in t.depotFile[2] and how0,1 in t.how[1][2]. An empty index counts as 0: b,,3 becomes
    // t.b[1][1][4]. The largest index accepted is 2147483647, stored at 2147483648. Names made up
    // of digits and commas stay whole, and a repeated name gets an s added.
    struct Case
    {
        // A vector of pairs because the order matters and a name may occur twice; a map would lose
        // both.
        std::vector<std::pair<const char *, const char *>> vars;
        const char *check;
    } cases[] = {
        {{{"depotFile0", "//a"}, {"depotFile1", "//b"}, {"rev0", "3"}},
         "assert(#t.depotFile == 2 and t.depotFile[2] == '//b' and t.rev[1] == '3')"},
        {{{"how0,1", "v"}}, "assert(t.how[1][2] == 'v' and t.how[2] == nil)"},
        {{{"name", "first"}, {"name", "second"}},
         "assert(t.name == 'first' and t.names == 'second')"},
        {{{"depotFile", "//a"}, {"depotFile2", "//b"}},
         "assert(t.depotFile == '//a' and t.depotFile2 == '//b')"},
        {{{"123", "x"}, {"1,2", "y"}}, "assert(t['123'] == 'x' and t['1,2'] == 'y')"},
        {{{"specdef", "d"}, {"func", "f"}, {"specFormatted", "s"}, {"user", "u"}},
         "assert(t.specdef == nil and t.func == nil and t.specFormatted == nil and t.user == 'u')"},
        {{{"a,", "p"}, {"b,,3", "q"}, {"c2147483647", "r"}},
         "assert(t.a[1][1] == 'p' and t.b[1][1][4] == 'q' and t.c[2147483648] == 'r')"},
        // Out of range: nothing stored for that variable, the others go on.
        {{{"x99999999999999999999", "big"},
          {"y2147483648", "big"},
          {"z0,4294967296", "big"},
          {"ok0", "fine"}},
         "assert(t.x == nil and t.y == nil and t.z == nil and t.ok[1] == 'fine')\n"
         "assert(next(t, next(t)) == nil)"},
        {{{"hole4", "v"}}, "assert(t.hole[5] == 'v' and t.hole[1] == nil)"},
    };
    for (const Case &c : cases) {
        StrBufDict dict;
        for (const auto &[name, value] : c.vars)
            dict.SetVar(name, value);
        Error out;
        specs.StrDictToHash(&dict, L, &out);
        Check(c.check);
        // Recognised by the text of the check itself, so rewording "t.x == nil" in that row would
        // also switch off the error count below.
        bool outOfRange = std::string(c.check).find("t.x == nil") != std::string::npos;
        EXPECT_EQ(out.Test() != 0, outOfRange) << c.check << " " << Text(out);
        if (outOfRange) {
            // One error for each of x, y and z, which shows that the conversion goes on after the
            // first bad index.
            EXPECT_EQ(out.GetErrorCount(), 3);
        }
    }
}

TEST_F(ScriptForms, TaggedFormDictionary)
{
    StrBufDict dict;
    dict.SetVar("Client", "ws9");
    dict.SetVar("Root", "/r");
    dict.SetVar("View0", "//depot/a/... //ws9/a/...");
    dict.SetVar("View1", "//depot/b/... //ws9/b/...");
    dict.SetVar("extraTag0", "Extra0");
    // An extraTag entry holds the name of a further variable: extraTag0 names Extra0, whose value
    // ends up in t.Extra[1].
    dict.SetVar("Extra0", "more");
    // Names a variable that the dictionary does not contain; no field may appear for it.
    dict.SetVar("extraTag1", "Gone");
    // The built-in definition of the client form.
    std::string clientDef;
    // The definition is looked up by name and not by position, so the test does not depend on the
    // order of speclist.
    for (int i = 0; i < ZVLua::speclistCount; ++i)
        if (std::string(ZVLua::speclist[i].name) == "client")
            clientDef = ZVLua::speclist[i].definition;
    specs.StrDictToSpec(&dict, clientDef, L, &e);
    Check("assert(t.Client == 'ws9' and t.Root == '/r' and #t.View == 2)\n"
          "assert(t.View[2] == '//depot/b/... //ws9/b/...' and t.Extra[1] == 'more')\n"
          "assert(t.Gone == nil)");
    // Either nil or a table is accepted for a malformed definition. What is fixed is that one
    // value is pushed, which the pop below relies on.
    specs.StrDictToSpec(&dict, "not;a;definition", L, &e);
    EXPECT_TRUE(lua_isnil(L, -1) || lua_istable(L, -1));
    lua_pop(L, 1);
}

} // namespace
