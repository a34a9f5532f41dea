// ZV.Map as scripts see it: the insert forms of a view line, listing back, translation both
// ways, reverse, copies and joins, checked against MapApi holding the same lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "map/mapapi.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

// Returns a copy of the formatted text, so Eval can join it to its prefix after the buffer is
// gone.
std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Fixture whose Eval turns a piece of Lua into one string, so that maps, results and errors can be
// compared as plain text.
class ScriptMap : public ::testing::Test
{
protected:
    // The script is built in a member initializer, so this is the first place where a failure can
    // stop the test.
    void SetUp() override { ASSERT_FALSE(e.Test()) << Text(e); }

    // Runs code that returns a string; the string, or "error: " and the message.
    std::string Eval(const std::string &code)
    {
        Error run;
        // The code becomes the body of a function, so it can use return, and its value lands in
        // the global result. Locals end with the call, so one Eval does not see the maps of
        // another. The newline before end keeps a trailing Lua comment from swallowing it.
        std::string chunk = "result = (function() local Map = ZV.Map\n" + code + "\nend)()";
        // Returns before result is read, because after a failure the global may still hold the
        // value of an earlier call.
        if (!scr.doStr(chunk.c_str(), &run))
            return "error: " + Text(run);
        lua_State *L = scr.GetImpl()->getState();
        lua_getglobal(L, "result");
        // The type is checked first because lua_tostring would also convert a number. Snippets
        // must therefore build a string themselves, which is why they wrap counts and booleans in
        // tostring.
        std::string out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(not a string)";
        lua_pop(L, 1);
        return out;
    }

    // Declared above scr, which is given its address during construction.
    Error e;
    zvscript scr{1, 20191, &e};
};

// The listing of the map's last line: to_a, lhs and rhs joined by " | ".
const char *listing = "local function list(m)\n"
                      "  local n = m:count()\n"
                      "  return m:to_a()[n] .. ' | ' .. m:lhs()[n] .. ' | ' .. m:rhs()[n]\n"
                      "end\n"
                      "local m = Map.new()\n";

TEST_F(ScriptMap, InsertForms)
{
    // The rows state how a line is split into sides and kind. In the form with two texts the
    // prefix may stand on either side, and with + on the left and - on the right the line becomes
    // an exclusion.
    struct Case
    {
        // Inserted first, so the new line is the second one and the listing, which shows the last
        // line, still picks it.
        const char *base;   // a line that an exclusion excludes from, or ""
        // Lua source including its quotes, so an escape is read twice: \\t in the C++ text is \t
        // for Lua and a tab in the path. The expected result shows that a tab does not separate
        // the two sides as a blank does.
        const char *insert; // the arguments of insert
        const char *want;   // to_a | lhs | rhs of the new line
    } cases[] = {
        {"", "'//depot/a/... //ws/a/...'", "//depot/a/... //ws/a/... | //depot/a/... | //ws/a/..."},
        // An exclusion without a right side: the right side is the whole left text.
        {"//depot/... -//depot/...", "'-//depot/a/...'",
         "-//depot/a/... -//depot/a/... | -//depot/a/... | -//depot/a/..."},
        {"", "'+//depot/b/... //ws/b/...'",
         "+//depot/b/... //ws/b/... | +//depot/b/... | //ws/b/..."},
        {"", "'&//d/x //w/x'", "&//d/x //w/x | &//d/x | //w/x"},
        // Quotes keep blanks and are dropped; blanks after the first outside quotes go.
        {"", "'\"//depot/my dir/...\" \"//ws/my dir/...\"'",
         "\"//depot/my dir/...\" \"//ws/my dir/...\" | \"//depot/my dir/...\" | \"//ws/my "
         "dir/...\""},
        {"", "'//d/a   //w/a  b'", "//d/a //w/ab | //d/a | //w/ab"},
        {"", "'//d/t\\tx //w/t'", "//d/t\tx //w/t | //d/t\tx | //w/t"},
        {"//d/... -//d/...", "'-\"//d/a b\"'",
         "\"-//d/a b\" \"-//d/a b\" | \"-//d/a b\" | \"-//d/a b\""},
        // Two texts: prefixes on either, leading blanks dropped, quotes dropped.
        {"", "'+//d/p/...', '//w/p/...'", "+//d/p/... //w/p/... | +//d/p/... | //w/p/..."},
        {"//d/... //w/...", "'//d/q/...', '-//w/q/...'",
         "-//d/q/... //w/q/... | -//d/q/... | //w/q/..."},
        {"", "'  &//d/r', ' \"//w/r s\"'", "\"&//d/r\" \"//w/r s\" | &//d/r | \"//w/r s\""},
        {"", "'//d/u-+', '//w/u'", "//d/u-+ //w/u | //d/u-+ | //w/u"},
        {"//d/... //w/...", "'+//d/v', '-//w/v'", "-//d/v //w/v | -//d/v | //w/v"},
    };
    for (const Case &c : cases) {
        std::string base = *c.base ? std::string("m:insert('") + c.base + "')\n" : "";
        // The count is asserted before listing: 1 without a base line and 2 with one. An insert
        // that was dropped or split in two thus fails here instead of listing the wrong line.
        EXPECT_EQ(Eval(std::string(listing) + base + "m:insert(" + c.insert + ")\n" +
                       "assert(m:count() == " + (*c.base ? "2" : "1") + ") return list(m)"),
                  c.want)
            << c.insert;
    }
}

TEST_F(ScriptMap, MethodsAndArgumentErrors)
{
    // Argument numbers count the map itself in method calls, so the first argument of insert is
    // reported as #2, while Map.new, called with a dot, reports #1. Without a direction translate
    // goes from left to right, as true does: //d/a gives //w/a, and //w/a with true gives nil.
    struct Case
    {
        const char *code;
        // Compared in full, so the messages caught by pcall must come without a script position in
        // front.
        const char *want;
    } cases[] = {
        {"local m = Map.new() return tostring(m:count()) .. tostring(m:isempty())", "0true"},
        {"local m = Map.new() m:insert('//d/... //w/...') m:insert('-//d/x/...')\n"
         "return tostring(m:translate('//d/a')) .. ' ' .. tostring(m:translate('//d/x/y'))\n"
         "  .. ' ' .. tostring(m:translate('//w/a', false)) .. ' ' .. "
         "tostring(m:translate('//w/a', true))",
         "//w/a nil //d/a nil"},
        {"local m = Map.new() m:insert('//d/... //w/...')\n"
         "return tostring(m:includes('//d/z')) .. tostring(m:includes('//w/z'))\n"
         "  .. tostring(m:includes('//q/z'))",
         "truetruefalse"},
        // Reverse swaps sides and keeps kinds; twice gives the lines back.
        {"local m = Map.new() m:insert('//d/... //w/...') m:insert('-//d/x/... //w/x/...')\n"
         "local before = table.concat(m:to_a(), ',') m:reverse()\n"
         "local once = table.concat(m:to_a(), ',') m:reverse()\n"
         "assert(table.concat(m:to_a(), ',') == before) return once",
         "//w/... //d/...,-//w/x/... //d/x/..."},
        // A copy is independent.
        {"local m = Map.new() m:insert('//d/a //w/a') local c = Map.new(m) c:insert('//d/b "
         "//w/b')\n"
         "m:clear() return m:count() .. ' ' .. c:count() .. ' ' .. table.concat(c:to_a(), ',')",
         "0 2 //d/a //w/a,//d/b //w/b"},
        {"local m = Map:new() return tostring(m:count())", "0"},
        // Argument errors leave the map as it was.
        {"local m = Map.new() local ok, msg = pcall(function() m:insert(5) end) assert(m:count() "
         "== 0)\n"
         "return msg",
         "bad argument #2 to 'insert' (string expected, got number)"},
        {"local m = Map.new() local ok, msg = pcall(function() m:translate('//a', 'yes') end) "
         "return msg",
         "bad argument #3 to 'translate' (boolean expected, got string)"},
        {"local m = Map.new() local ok, msg = pcall(function() m:join({}) end) return msg",
         "bad argument #2 to 'join' (Map expected, got table)"},
        {"local ok, msg = pcall(function() Map.new(7) end) return msg",
         "bad argument #1 to 'new' (Map expected, got number)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Eval(c.code), c.want) << c.code;
}

// Translations and joins of the script map agree with MapApi on the same lines.
TEST_F(ScriptMap, AgreesWithMapApi)
{
    // One view line in a form that both sides can be built from: build passes it to MapApi and
    // script writes it as Lua.
    struct Line
    {
        const char *left, *right;
        MapType type;
    };
    // Later lines win, so the order is part of the test. //depot/x/b is excluded by the second
    // line, //depot/x/keep/c is brought back by the third under //client/kept, and //depot/m.c
    // goes to //client/src/m.c by the fourth, although the first line matches it too.
    std::vector<Line> first = {{"//depot/...", "//client/...", MapTypeMap},
                               {"//depot/x/...", "//client/x/...", MapTypeUnmap},
                               {"//depot/x/keep/...", "//client/kept/...", MapTypeOverlay},
                               {"//depot/*.c", "//client/src/*.c", MapTypeMap}};
    // Its left side uses the paths of the first map's right side, which is what a join connects.
    // //depot/m.c goes through //client/src/m.c to /ws/source/m.c.
    std::vector<Line> second = {{"//client/...", "/ws/...", MapTypeMap},
                                {"//client/src/...", "/ws/source/...", MapTypeMap}};
    // Paths from the depot, client and workspace sides, so each direction meets both matches and
    // misses; //other/a is in none of the maps.
    const char *paths[] = {"//depot/a",      "//depot/x/b",     "//depot/x/keep/c", "//depot/m.c",
                           "//client/a",     "//client/kept/c", "//client/src/m.c", "/ws/a",
                           "/ws/source/m.c", "/ws/kept/c",      "//other/a"};

    auto build = [](const std::vector<Line> &lines) {
        auto m = std::make_unique<MapApi>();
        for (const Line &l : lines)
            m->Insert(StrRef(l.left), StrRef(l.right), l.type);
        return m;
    };
    // Writes the lines as insert calls with two texts and the kind as a prefix on the left one.
    // Kinds other than exclusion and overlay get no prefix, so a line of a further kind would need
    // a case here. The paths are pasted between single quotes and must not contain a quote or a
    // backslash.
    auto script = [](const char *name, const std::vector<Line> &lines) {
        std::string s = "local " + std::string(name) + " = Map.new()\n";
        for (const Line &l : lines)
            s += std::string(name) + ":insert('" +
                 (l.type == MapTypeUnmap     ? "-"
                  : l.type == MapTypeOverlay ? "+"
                                             : "") +
                 l.left + "', '" + l.right + "')\n";
        return s;
    };
    auto a = build(first), b = build(second);
    // The joined map is a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<MapApi> joined(MapApi::Join(a.get(), b.get()));
    ASSERT_TRUE(joined);

    // Makes the same join as a method and as a plain function, where nil takes the first place and
    // the maps follow. r is reversed after being copied from a, so a keeps its direction.
    std::string setup = script("a", first) + script("b", second) +
                        "local j = a:join(b) local j3 = Map.join(nil, a, b)\n"
                        "local r = Map.new(a) r:reverse()\n";
    // The setup runs again for each check, 11 paths times 7 directions, so no translation can
    // depend on what an earlier one left behind.
    for (const char *p : paths) {
        // For r the directions are crossed: going backward through the reversed copy must equal
        // going forward through the original.
        struct Dir
        {
            const char *map, *arg;
            MapApi *api;
            MapDir dir;
        } dirs[] = {{"a", "true", a.get(), MapDirForward},
                    {"a", "false", a.get(), MapDirBackward},
                    {"r", "false", a.get(), MapDirForward},
                    {"r", "true", a.get(), MapDirBackward},
                    {"j", "true", joined.get(), MapDirForward},
                    {"j", "false", joined.get(), MapDirBackward},
                    {"j3", "true", joined.get(), MapDirForward}};
        for (const Dir &d : dirs) {
            StrBuf out;
            // A failed translation is written as "nil", because the script side passes its result
            // through tostring.
            std::string want =
                d.api->Translate(StrRef(p), out, d.dir) ? std::string(out.Text()) : "nil";
            EXPECT_EQ(Eval(setup + "return tostring(" + d.map + ":translate('" + p + "', " + d.arg +
                           "))"),
                      want)
                << d.map << " " << d.arg << " " << p;
        }
    }
    // The joined map's lines as MapApi lists them.
    const char *const prefix[] = {"", "-", "+", "&"};
    std::string want;
    // The kind serves as an index into prefix, so that array must follow the order of the MapType
    // values. Sides are joined by a blank without quotes, which matches to_a as long as no path
    // here contains a blank.
    for (int i = 0; i < joined->Count(); ++i)
        want += std::string(i ? "," : "") + std::string(prefix[joined->GetType(i)]) +
                joined->GetLeft(i)->Text() + " " + joined->GetRight(i)->Text();
    EXPECT_EQ(Eval(setup + "return table.concat(j:to_a(), ',')"), want);
    // Joining copied the inputs: both are unchanged.
    EXPECT_EQ(Eval(setup +
                   "local before = table.concat(a:to_a(), ',') .. table.concat(b:to_a(), ',')\n"
                   "a:join(b) return tostring(before == table.concat(a:to_a(), ',') .. "
                   "table.concat(b:to_a(), ','))"),
              "true");
}

} // namespace
