// The script client object ZV.ZV end to end: one Lua script per area against the stand-in
// server (defaults, exception levels, per-command variables and connection states, results,
// input and resolves, the decisions on messages, debug, fatal errors and tracking), and its
// client user and transfer on their own.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/clientapi.h"
#include "common/hermetic.h"
#include "rpc/testserver_helper.h"
#include "script/libs/zv-lua/clienttransferzvlua.h"
#include "script/libs/zv-lua/clientuserzvlua.h"
#include "script/libs/zv-lua/specmgrzvlua.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

namespace {

using nlohmann::json;

// Runs Lua scripts against a local server that replays a JSON scenario, then checks both what the
// script saw and what the server received. A test builds the scenario, starts the server, hands
// its address to a Lua state and runs assertions there. Where the sent messages matter, the script
// disconnects first and the test waits for the connection to end before reading them. The later
// tests skip the script object and drive the client user and the transfer directly from C++, using
// a Lua state only to hold values.
std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Helpers every script gets: a new object on the server's port with settings applied in the
// order given, raises(f, text) and a deep comparison.
const char prelude[] = R"(
function newz(settings)
  local z = ZV.ZV.new()
  z.port = PORT
  for _, kv in ipairs(settings or {}) do z[kv[1]] = kv[2] end
  return z
end
function connected(settings)
  local z = newz(settings)
  assert(z:connect() == true)
  return z
end
function raises(f, want)
  local ok, err = pcall(f)
  assert(not ok, 'nothing raised, wanted: ' .. tostring(want))
  if want then assert(err == want, 'raised: ' .. tostring(err)) end
  return err
end
function show(v)
  if type(v) ~= 'table' then return string.format('%q', tostring(v)) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. show(v[k]) end
  return '{' .. table.concat(parts, ', ') .. '}'
end
function same(got, want) assert(show(got) == show(want), show(got) .. ' ~= ' .. show(want)) end
)";

// One script state with the prelude loaded and PORT set. Successive Do calls share that state, so
// globals made by one call are there for the next; the debug test relies on this to keep two
// connected objects alive between calls.
struct Lua
{
    // The port is pasted into a single-quoted Lua literal, so it must hold no quote or backslash.
    // Tests that need no server leave it empty.
    Lua(const std::string &port = "")
    {
        // EXPECT is used because ASSERT returns from the enclosing function, which GoogleTest does
        // not allow in a constructor.
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_TRUE(Do(prelude)) << failure;
        EXPECT_TRUE(Do("PORT = '" + port + "'")) << failure;
    }
    // Runs a chunk with a fresh Error, so an earlier failure cannot leak into this result. The
    // text of a failure is kept for the caller's message and emptied again on success.
    bool Do(const std::string &code)
    {
        Error r;
        bool ok = scr.doStr(code.c_str(), &r);
        failure = ok ? "" : Text(r);
        return ok;
    }
    // Declared before scr because members are initialised in declaration order and scr takes its
    // address; it also outlives scr on destruction.
    Error e;
    zvscript scr{1, 20191, &e};
    std::string failure;
};

// A message step: severity 1 info ... 4 fatal.
json Message(int severity, const std::string &text, int generic = 0)
{
    // The severity goes into the bits from 28 up and the generic code into those from 16 up; the
    // lower bits stay zero, so msgid reads 0. Severity 3 with generic 17 gives 0x30110000.
    return {
        {"error", json::array({{{"code", (severity << 28) | (generic << 16)}, {"fmt", text}}})}};
}

// The variables may be an object or an array of name and value pairs. Use json::array when a name
// repeats or the order matters, since a JSON object here keeps one value per name and sorts its
// names.
json Send(const std::string &func, const json &vars = json::object())
{
    return {{"send", func}, {"vars", vars}};
}

// Builds the scenario text: commands maps a received function such as "user-files" to the steps
// played in reply, and an empty list is a command without output. The protocol part is left out
// when empty.
std::string Scenario(const json &commands, const json &protocol = json::object())
{
    json s = {{"commands", commands}};
    if (!protocol.empty())
        s["protocol"] = protocol;
    return s.dump();
}

// Collects the variables of the messages with this function name on one connection, counted from
// 1, in the order the server lists them. Call it after WaitEnded, or the list may still be
// growing.
std::vector<std::vector<std::pair<std::string, std::string>>>
Received(const zvtest::TestServer &server, const std::string &func, int connection = 1)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (const auto &m : server.Messages(connection))
        if (m.func == func)
            out.push_back(m.vars);
    return out;
}

// Returns the first match, or null when the name is absent, so a test can tell a missing variable
// from an empty one. The pointer leads into the list passed in and must not outlive it.
const std::string *Value(const std::vector<std::pair<std::string, std::string>> &vars,
                         const std::string &name)
{
    for (const auto &v : vars)
        if (v.first == name)
            return &v.second;
    return nullptr;
}

TEST(ScriptClientObject, NewObjectDefaultsAndConstruction)
{
    Lua lua;
    // The constructor is called with a dot and with a colon; the colon passes the class table as
    // an argument, so that must be accepted while a number or two tables are refused. The
    // exception level is lowered halfway because the same bad charset or unknown form raises at a
    // higher level but is passed over, or answered with false, at level 0. The ignore rules are
    // written into the directory HOME names, so HOME must be writable.
    EXPECT_TRUE(lua.Do(R"(
      for _, z in ipairs({ZV.ZV.new(), ZV.ZV:new()}) do
        assert(z.tagged == true and z.streams == true and z.graph == true and z.track == false)
        assert(z.exception_level == 2 and z.api_level == 101 and z.debug == 0)
        assert(z.prog == 'unnamed zvlua script' and z.version == '')
        assert(z.maxresults == 0 and z.maxscanrows == 0 and z.maxlocktime == 0)
        assert(z:is_connected() == false)
        assert(z.ticket_file == os.getenv('ZVTICKETS') and z.trust_file == os.getenv('ZVTRUST'))
        for _, fact in ipairs({'server_level', 'server_unicode', 'server_case_sensitive'}) do
          raises(function() return z[fact] end,
                 'ZV.' .. fact .. ' - Not connected to a Zorvane Server.')
        end
      end
      assert(not pcall(ZV.ZV.new, 1))
      assert(not pcall(ZV.ZV.new, {}, {}))
      local z = ZV.ZV.new()
      -- Properties read and write as declared.
      z.prog, z.version, z.user, z.client, z.maxresults = 'tool', '1.2', 'ann', 'ws', 7
      assert(z.prog == 'tool' and z.version == '1.2' and z.user == 'ann' and z.client == 'ws')
      assert(z.maxresults == 7)
      z.ticket_file = '/t/tickets'
      assert(z.ticket_file == '/t/tickets')
      assert(not pcall(function() z.cwd = '/' end))
      assert(not pcall(function() z.errors = {} end))
      assert(not pcall(function() return z.input end))
      assert(not pcall(function() z.tagged = 1 end), 'a number is no boolean')
      assert(not pcall(function() z.nosuch = 1 end))
      -- Charsets: none switches translation off and leaves the name; unknown ones raise.
      local before = z.charset
      z.charset = 'none'
      assert(z.charset == before)
      raises(function() z.charset = 'klingon' end, 'Unknown or unsupported charset: klingon')
      z.exception_level = 0
      z.charset = 'klingon'
      z.charset = 'utf8'
      assert(z.charset == 'utf8')
      assert(z:parse_spec('nosuchform', 'x') == false)
      z.exception_level = 1
      raises(function() z:parse_spec('nosuchform', 'x') end,
             'ZV#parse_spec - No spec definition for nosuchform objects.')
      raises(function() z:format_spec('nosuchform', {}) end,
             'ZV#format_spec - No spec definition for nosuchform objects.')
      -- Forms convert both ways without a connection.
      local form = z:parse_spec('client', 'Client:\tmine\n\nRoot:\t/w\n')
      assert(form.Client == 'mine' and form.Root == '/w')
      assert(z:format_spec('client', form):find('Client:\tmine', 1, true))
      assert(z:env('ZVTICKETS') == os.getenv('ZVTICKETS') and z:env('ZVNOSUCH') == nil)
      -- Ignore rules from the object's ignore file.
      local dir = os.getenv('HOME')
      local f = assert(io.open(dir .. '/.zvignore', 'w'))
      f:write('*.o\n')
      f:close()
      z.ignore_file = '.zvignore'
      assert(z:is_ignored(dir .. '/a.o') == true and z:is_ignored(dir .. '/a.c') == false)
    )")) << lua.failure;
}

TEST(ScriptClientObject, NewRunsTheRuntimesClientHooks)
{
    Lua lua;
    Error e;
    // The hook gets the ClientApi inside a new object before the script can see it, so the user it
    // sets shows up as the object's property straight after new().
    lua.scr.ConfigBinding(SCR_BINDING_CLIENTAPI,
                          zvscript::ClientApiHook([](ClientApi &api) { api.SetUser("hooked"); }),
                          &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_TRUE(lua.Do("assert(ZV.ZV.new().user == 'hooked')")) << lua.failure;
}

// The server drops the connection during a command: is_connected notices, and a new connect
// works.
TEST(ScriptClientObject, ADroppedConnectionReadsAsDisconnected)
{
    // The command sends one output line before the drop, so the connection is lost in the middle
    // of a command. Level 0 lets run return instead of raising, and "user-files" then proves that
    // the second connection carries commands.
    zvtest::TestServer server(Scenario(
        {{"user-cmd", {Send("client-OutputText", {{"data", "a"}}), {{"drop", true}, {"conn", 1}}}},
         {"user-files", json::array()}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    EXPECT_TRUE(lua.Do(R"(
      local z = connected({{'exception_level', 0}})
      z:run('cmd')
      assert(z:is_connected() == false)
      assert(z:connect() == true)
      same(z:run('files'), {})
      z:disconnect()
    )")) << lua.failure;
}

// Levels 0, 1, 2 against an info, a warning, an error and a fatal message after one output line.
TEST(ScriptClientObject, ExceptionLevelMatrix)
{
    json out = Send("client-OutputText", {{"data", "out"}});
    // The four commands differ only in severity. Message(4, ...) is a fatal message about the
    // command and leaves the connection up, unlike the client-side fatal error tested further
    // down.
    zvtest::TestServer server(Scenario({{"user-fyi", {out, Message(1, "fyi")}},
                                        {"user-warn", {out, Message(2, "careful now")}},
                                        {"user-fail", {out, Message(3, "it broke")}},
                                        {"user-fatal", {out, Message(4, "gone bad")}}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    // The last column is the lowest level that raises, nil for none. For 'warn' it is 2: at level
    // 1 the test 1 >= 2 is false and run returns {'out'}, while level 2 raises with the word
    // Warnings. Infos join the output, whereas warnings and errors go to lists of their own. Those
    // lists are checked after a raise too, because a script that catches the error still needs
    // them.
    EXPECT_TRUE(lua.Do(R"(
      local cases = {  -- command, output, errors, warnings, severity, lowest raising level
        {'fyi', {'out', 'fyi'}, {}, {}, 1, nil},
        {'warn', {'out'}, {}, {'careful now'}, 2, 2},
        {'fail', {'out'}, {'it broke'}, {}, 3, 1},
        {'fatal', {'out'}, {'gone bad'}, {}, 4, 1},
      }
      local texts = {warn = 'Warnings', fail = 'Errors', fatal = 'Errors'}
      for level = 0, 2 do
        local z = connected({{'exception_level', level}})
        for _, c in ipairs(cases) do
          local cmd, output, errors, warnings, severity, raising = table.unpack(c)
          if raising and level >= raising then
            raises(function() z:run(cmd, '-x') end,
                   'ZV#run - ' .. texts[cmd] .. ' during command execution: "zv ' .. cmd .. ' -x"')
          else
            same(z:run(cmd, '-x'), output)
          end
          -- Whatever the level, the lists hold the command's messages.
          same(z.errors, errors)
          same(z.warnings, warnings)
          local m = z.messages
          assert(#m == 1 and m[1]:serverity() == severity and m[1]:to_s() == output[2] or
                 m[1]:to_s() == (errors[1] or warnings[1]), cmd)
          assert(z:is_connected(), cmd)
        end
        z:reset()
        same(z.errors, {})
        same(z.messages, {})
        z:disconnect()
      end
    )")) << lua.failure;
}

TEST(ScriptClientObject, PerCommandVariablesAndArgumentErrors)
{
    zvtest::TestServer server(Scenario({{"user-files", json::array()}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    // Makes six accepted runs on one connection: four api levels, one with the three switches off,
    // and one with them on again and limits set. The refused calls come last and must leave no
    // trace at the server.
    EXPECT_TRUE(lua.Do(R"(
      local z = connected({{'prog', 'mytool'}, {'version', '4.5'}})
      for _, level in ipairs({69, 70, 81, 82}) do
        z.api_level = level
        z:run('files')
      end
      z.streams, z.graph, z.tagged = false, false, false
      z:run('files')
      z.streams, z.graph, z.tagged = true, true, true
      z.maxresults, z.maxscanrows, z.maxlocktime = 10, 20, 30
      z:run('files')
      -- A non-string argument is refused before anything is sent.
      assert(not pcall(z.run, z, 'opened', 5))
      assert(not pcall(z.run, z, 'opened', '-a', {}))
      assert(not pcall(z.run, z, 5))
      z:disconnect()
    )")) << lua.failure;
    // The server records messages while the connection lives, so the test waits for its end before
    // counting them.
    ASSERT_TRUE(server.WaitEnded());
    auto sent = Received(server, "user-files");
    // This must be an ASSERT, since the loop below indexes six entries.
    ASSERT_EQ(sent.size(), 6u);
    struct Want
    {
        // One row per run, in script order. Streams need api level 70 and graph needs 82: level 69
        // sends neither, 70 and 81 send streams alone, and 82 sends both. The tag does not depend
        // on the level. Rows five and six show the switches at level 82.
        bool tag, streams, graph;
    } wants[] = {{true, false, false}, {true, true, false},   {true, true, false},
                 {true, true, true},   {false, false, false}, {true, true, true}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(Value(sent[i], "tag") != nullptr, wants[i].tag) << i;
        EXPECT_EQ(Value(sent[i], "enableStreams") != nullptr, wants[i].streams) << i;
        EXPECT_EQ(Value(sent[i], "enableGraph") != nullptr, wants[i].graph) << i;
        ASSERT_NE(Value(sent[i], "prog"), nullptr);
        EXPECT_EQ(*Value(sent[i], "prog"), "mytool");
        // Only the sixth run had limits set; a limit of 0 is left out of the message altogether.
        EXPECT_EQ(Value(sent[i], "maxResults") != nullptr, i == 5) << i;
    }
    EXPECT_EQ(*Value(sent[5], "maxResults"), "10");
    EXPECT_EQ(*Value(sent[5], "maxScanRows"), "20");
    EXPECT_EQ(*Value(sent[5], "maxLockTime"), "30");
    EXPECT_TRUE(Received(server, "user-opened").empty());
    auto protocol = Received(server, "protocol");
    // Six commands share one protocol message, because it belongs to the connection and not to the
    // command.
    ASSERT_EQ(protocol.size(), 1u);
    EXPECT_NE(Value(protocol[0], "specstring"), nullptr);
}

TEST(ScriptClientObject, ConnectionStatesAtEachLevel)
{
    // The three facts come from these values. "nocase" has an empty value and still makes
    // server_case_sensitive false, so its presence is what counts.
    zvtest::TestServer server(Scenario({{"user-files", json::array()}},
                                       {{"server2", "57"}, {"unicode", "1"}, {"nocase", ""}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    // The same misuse is tried at each level. Running or changing track at the wrong time raises
    // from level 1, while a needless connect or disconnect raises only at level 2 and otherwise
    // returns true. At level 0 the change to track is dropped silently, so the property is read
    // back.
    EXPECT_TRUE(lua.Do(R"(
      for level = 0, 2 do
        local z = newz({{'exception_level', level}})
        -- Never connected: disconnect and run.
        if level > 1 then
          raises(function() z:disconnect() end, 'ZV#disconnect - not connected')
        else
          assert(z:disconnect() == true)
        end
        if level > 0 then
          raises(function() z:run('files') end, 'ZV#run - not connected.')
        else
          assert(z:run('files') == false)
        end
        assert(z:connect() == true)
        if level > 1 then
          raises(function() z:connect() end, 'ZV#connect - Zorvane client already connected!')
        else
          assert(z:connect() == true)
        end
        -- Tracking is fixed while connected.
        if level > 0 then
          raises(function() z.track = true end,
                 "ZV.track - Can't change performance tracking once you've connected.")
        else
          z.track = true
        end
        assert(z.track == false)
        -- The first fact read runs info once; later reads run nothing.
        assert(z.server_unicode == true)
        assert(z.server_level == 57 and z.server_case_sensitive == false)
        assert(z:disconnect() == true and z:is_connected() == false)
      end
    )")) << lua.failure;
    // Each level makes one connection, so connection n belongs to level n - 1. This also relies on
    // the second connect() in the script opening nothing new.
    ASSERT_TRUE(server.WaitEnded(3));
    for (int conn = 1; conn <= 3; ++conn)
        EXPECT_EQ(Received(server, "user-info", conn).size(), 1u) << conn;
}

TEST(ScriptClientObject, FailedConnectAtEachLevel)
{
    // Nothing is expected to listen on this loopback port, so connecting fails at once without a
    // server.
    Lua lua("127.0.0.1:1");
    // At level 0 the failure is returned as false but still recorded in both lists. At level 1 the
    // raised text is the 13 characters 'ZV#connect - ' followed by the recorded error, which is
    // why the script cuts it at 13 and 14.
    EXPECT_TRUE(lua.Do(R"(
      local z = newz({{'exception_level', 0}})
      assert(z:connect() == false and z:is_connected() == false)
      assert(#z.errors == 1 and #z.messages == 1)
      z.exception_level = 1
      local err = raises(function() z:connect() end)
      assert(err:sub(1, 13) == 'ZV#connect - ' and err:sub(14) == z.errors[1], err)
    )")) << lua.failure;
}

TEST(ScriptClientObject, TaggedTextBinaryAndForms)
{
    const std::string specdef = "Client;code:301;rq;ro;len:32;;Root;code:307;rq;type:line;len:64;;"
                                "View;code:311;fmt:C;type:wlist;words:2;len:64;;";
    auto fstat = [](const json &pairs) { return Send("client-FstatInfo", pairs); };
    // The tagged steps cover the three name rules: user0 and user1 fold into one list, a repeated
    // "a" is kept under "as", and "o0,0" style names become nested lists. Indexes count from 0 on
    // the wire and from 1 in Lua. The form steps send the same kind of form as raw text, as fields
    // marked specFormatted, and as plain fields. The code in "user-msgs" is packed by hand because
    // Message cannot set the low bits or an argument: (6 << 10) | 12 gives msgid 6156.
    zvtest::TestServer server(Scenario({
        {"user-tagged",
         {fstat({{"depotFile", "//d/a"}, {"rev", "3"}}),
          fstat({{"user0", "ann"}, {"user1", "bob"}}), fstat(json::array({{"a", "1"}, {"a", "2"}})),
          fstat({{"o0,0", "a"}, {"o0,1", "b"}, {"o1,0", "c"}})}},
        {"user-text",
         {Send("client-OutputText", {{"data", "some text\n"}}), Message(1, "an info line"),
          Send("client-OutputBinary", {{"data", "b64:AP8AAA=="}}), Message(1, "told")}},
        {"user-form",
         {fstat(json::array(
              {{"specdef", specdef},
               {"data", "Client:\tmine\n\nRoot:\t/w\n\nView:\n\t//d/... //mine/...\n"}})),
          fstat(json::array(
              {{"specdef", specdef}, {"Client", "c2"}, {"Root", "/r"}, {"specFormatted", ""}})),
          fstat(json::array({{"specdef", specdef}, {"Client", "plain"}}))}},
        {"user-badform",
         {fstat(json::array({{"specdef", specdef}, {"data", "Nonsense:\tx\n"}})),
          Message(1, "after")}},
        {"user-msgs",
         {{{"error", json::array({{{"code", (2 << 28) | (1 << 24) | (6 << 10) | 12},
                                   {"fmt", "careful with %name%"}}})},
           {"args", {{"name", "glass"}}}},
          Message(3, "it broke", 17)}},
    }));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    // The order of the runs matters. parse_spec('form') can succeed only after run('form') has
    // brought the definition, and it fails again after the disconnect. The length check on the
    // binary entry shows that it is not cut at its zero bytes. A form that cannot be parsed
    // becomes an error without stopping the command, so the info sent after it still arrives.
    EXPECT_TRUE(lua.Do(R"(
      local z = connected({{'exception_level', 0}})
      same(z:run('tagged'), {{depotFile = '//d/a', rev = '3'}, {user = {'ann', 'bob'}},
                             {a = '1', as = '2'}, {o = {{'a', 'b'}, {'c'}}}})
      local out = z:run('text')
      same(out, {'some text\n', 'an info line', '\0\255\0\0', 'told'})
      assert(#out[3] == 4)
      assert(#z.messages == 2 and z.messages[2]:serverity() == 1)
      local forms = z:run('form')
      same(forms[1], {Client = 'mine', Root = '/w', View = {'//d/... //mine/...'}})
      assert(forms[2].Client == 'c2' and forms[2].Root == '/r')
      assert(forms[3].Client == 'plain')
      -- The definition is learnt under the command's name.
      assert(z:parse_spec('form', 'Client:\tx\n\nRoot:\t/r\n').Root == '/r')
      local bad = z:run('badform')
      same(bad, {'after'})
      assert(#z.errors == 1 and #z.messages == 2)
      same(z:run('msgs'), {})
      same(z.warnings, {'careful with glass'})
      same(z.errors, {'it broke'})
      local m = z.messages
      assert(m[1]:msgid() == (6 << 10) + 12 and m[1]:generic() == 0 and m[1]:serverity() == 2)
      assert(m[2]:generic() == 17 and m[2]:serverity() == 3 and m[2]:to_s() == 'it broke')
      assert(m[1]:inspect() == '[Gen:0/Sev:2]: careful with glass')
      -- Lists read earlier keep what they had; the next run empties the object's own.
      local errors = z.errors
      z:run('text')
      same(errors, {'it broke'})
      same(z.errors, {})
      -- After disconnect only the built-in forms remain.
      z:disconnect()
      assert(z:parse_spec('form', 'Client:\tx\n') == false)
    )")) << lua.failure;
}

TEST(ScriptClientObject, TrackingOutput)
{
    auto text = [](const char *t) { return Send("client-OutputText", {{"data", t}}); };
    // In "user-broken" the first text is good tracking output and the second is spoiled by its
    // empty line. The second then comes back whole as output, and the lines already gathered from
    // the first are discarded.
    zvtest::TestServer server(Scenario({
        {"user-lines", {text("--- lapse 0.01s\n--- rpc msgs 2+3\n")}},
        {"user-tail", {text("--- a\n--- b")}},
        {"user-bare", {text("--- a\nb\n")}},
        {"user-broken", {text("--- lapse 1s\n"), text("--- a\n\n--- b\n")}},
    }));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    EXPECT_TRUE(lua.Do(R"(
      local z = connected({{'track', true}})
      same(z:run('lines'), {})
      same(z.track_output, {'lapse 0.01s', 'rpc msgs 2+3'})
      -- The text after the last newline is a line too; only a real prefix is cut off.
      same(z:run('tail'), {})
      same(z.track_output, {'a', 'b'})
      same(z:run('bare'), {})
      same(z.track_output, {'a', 'b'})
      -- An empty line: not tracking output, and every tracking line of the command goes.
      same(z:run('broken'), {'--- a\n\n--- b\n'})
      same(z.track_output, {})
      z:disconnect()
      -- Without tracking such text is output.
      local plain = connected()
      same(plain:run('lines'), {'--- lapse 0.01s\n--- rpc msgs 2+3\n'})
      same(plain.track_output, {})
      plain:disconnect()
    )")) << lua.failure;
    // The script made two connections, the first with tracking and the second without.
    ASSERT_TRUE(server.WaitEnded(2));
    auto protocol = Received(server, "protocol", 1);
    ASSERT_EQ(protocol.size(), 1u);
    // Tracking is requested in the protocol message, which is sent once per connection; a later
    // change could not reach the server.
    EXPECT_NE(Value(protocol[0], "track"), nullptr);
    EXPECT_EQ(Value(Received(server, "protocol", 2)[0], "track"), nullptr);
}

TEST(ScriptClientObject, InputForPromptsAndForms)
{
    const std::string specdef = "Client;code:301;rq;ro;len:32;;Root;code:307;rq;type:line;len:64;;";
    json steps = json::array();
    // Each prompt is followed by a wait for its answer, so the three lines of input must be handed
    // out one at a time and in order.
    for (int i = 0; i < 3; ++i) {
        steps.push_back(Send("client-Prompt", {{"data", "Value: "}, {"confirm", "dm-Answer"}}));
        steps.push_back({{"wait", "dm-Answer"}, {"timeout", 5}});
    }
    zvtest::TestServer server(
        Scenario({{"user-ask", steps},
                  {"user-once", json::array()},
                  {"user-form",
                   {Send("client-InputData", {{"confirm", "dm-Answer"}, {"specdef", specdef}}),
                    {{"wait", "dm-Answer"}, {"timeout", 5}}}}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    // The multi-line string answers three prompts. The number queues nothing, so the table
    // assigned after it is what the form request receives, turned into form text with the
    // definition the server sent.
    EXPECT_TRUE(lua.Do(R"(
      local z = connected()
      z.input = 'one\ntwo\nthree'
      z:run('ask')
      -- Input serves one command: what it did not ask for is gone.
      z.input = 'unused'
      z:run('once')
      z.input = 42  -- skipped
      z.input = {Client = 'mine', Root = '/w'}
      z:run('form')
      z:disconnect()
    )")) << lua.failure;
    ASSERT_TRUE(server.WaitEnded());
    std::vector<std::string> answers;
    // Prompts and the form confirm with the same function name, so one list holds them all: three
    // prompt answers, then the form. "(none)" marks a reply without data, as opposed to an empty
    // one.
    for (const auto &vars : Received(server, "dm-Answer"))
        answers.push_back(Value(vars, "data") ? *Value(vars, "data") : "(none)");
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], "one");
    EXPECT_EQ(answers[1], "two");
    EXPECT_EQ(answers[2], "three");
    // The test looks for the two fields only, so spacing and field order in the generated form may
    // change freely.
    EXPECT_NE(answers[3].find("Client:\tmine"), std::string::npos) << answers[3];
    EXPECT_NE(answers[3].find("Root:\t/w"), std::string::npos) << answers[3];
}

// A three-way merge with your change and theirs apart: the script user declines it.
TEST(ScriptClientObject, ResolvesAreDeclined)
{
    std::string dir = zvtest::MakeTempDir("merge");
    // This is the user's own version of the file. It is compared byte for byte at the end to show
    // that a declined merge leaves it alone.
    std::string path = dir + "/f";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("a\nY\nb\n", f);
    std::fclose(f);
    json steps = {Send("client-OpenMerge3", {{"path", path},
                                             {"handle", "m"},
                                             {"baseName", "//depot/f#1"},
                                             {"theirName", "//depot/f#2"},
                                             {"yourName", "ws/f"}})};
    // The pieces are sent in file order between the open and the close, tied together by the
    // handle "m". "Y" and "T" stand at the same place in the file and differ, so there is a real
    // choice to make.
    for (auto [bits, data] : std::vector<std::pair<const char *, const char *>>{
             {"15", "a\n"}, {"12", "Y\n"}, {"15", "b\n"}, {"10", "T\n"}})
        steps.push_back(
            Send("client-WriteMerge", {{"handle", "m"}, {"data", data}, {"bits", bits}}));
    steps.push_back(
        Send("client-CloseMerge",
             {{"handle", "m"}, {"mergeConfirm", "dm-MergeYes"}, {"mergeDecline", "dm-MergeNo"}}));
    zvtest::TestServer server(Scenario({{"user-resolve", steps}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    // Input is queued on purpose: if the resolve consumed it, the merge could be confirmed instead
    // of declined.
    EXPECT_TRUE(lua.Do(R"(
      local z = connected({{'exception_level', 0}})
      z.input = 'at'  -- a resolve never takes input
      z:run('resolve')
      z:disconnect()
    )")) << lua.failure;
    ASSERT_TRUE(server.WaitEnded());
    // Exactly one of the two replies is expected. Checking both catches a merge that is confirmed
    // and one that is never answered.
    EXPECT_EQ(Received(server, "dm-MergeYes").size(), 0u);
    EXPECT_EQ(Received(server, "dm-MergeNo").size(), 1u);
    FILE *in = std::fopen(path.c_str(), "r");
    ASSERT_TRUE(in);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf, in);
    std::fclose(in);
    EXPECT_EQ(std::string(buf, n), "a\nY\nb\n");
}

// Server text and command lines holding percent signs are raised as they are.
TEST(ScriptClientObject, RaisedTextsAreNeverFormats)
{
    // The percent signs are doubled because this text is itself a message format; once rendered it
    // holds single ones, such as "%s".
    zvtest::TestServer server(Scenario({{"user-cmd", {Message(3, "100%% of %%s %%n")}}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    // The arguments must appear unchanged in the raised text, which would fail if that text were
    // used as a format again. The fourth argument of find turns patterns off, since '%s' would
    // otherwise match white space.
    EXPECT_TRUE(lua.Do(R"(
      local z = connected({{'exception_level', 1}})
      raises(function() z:run('cmd', '%s%n%d', '%') end,
             'ZV#run - Errors during command execution: "zv cmd %s%n%d %"')
      assert(z.errors[1]:find('%s', 1, true), z.errors[1])
    )")) << lua.failure;
}

// The context is the std::string given to SetCallback and must live as long as the callback is
// installed. Appending by length keeps any zero bytes in the trace.
void Collect(void *context, StrBuf *text)
{
    static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

TEST(ScriptClientObject, DebugTracesThisObjectsConnectionOnly)
{
    zvtest::TestServer server(Scenario({{"user-files", json::array()}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    std::string traced;
    ZVDebugConfig config;
    config.SetCallback(Collect, &traced);
    config.Install();
    // Both objects are Lua globals, so they stay connected across the following calls.
    ASSERT_TRUE(lua.Do("quiet = connected() loud = connected({{'debug', 9}})")) << lua.failure;
    // Connecting the object at debug 9 may already have traced, so that text is dropped before the
    // quiet object is measured.
    traced.clear();
    ASSERT_TRUE(lua.Do("quiet:run('files')")) << lua.failure;
    EXPECT_EQ(traced, "") << "an object at debug 0 traces nothing";
    ASSERT_TRUE(lua.Do("loud:run('files')")) << lua.failure;
    EXPECT_NE(traced, "") << "debug 9 traces this object's RPC";
    // The process-wide levels and this thread's own stay as they were.
    EXPECT_EQ(zvtunable.Value(DT_RPC), 0);
    // An override of -1 means that this thread has none, so the object's level was taken back
    // after its command.
    EXPECT_EQ(zvtunable.Override(DT_RPC), -1);
    EXPECT_EQ(zvtunable.Override(DT_SSL), -1);
    traced.clear();
    ASSERT_TRUE(lua.Do("quiet:run('files') quiet:disconnect() loud:disconnect()")) << lua.failure;
    // Disconnecting the loud object may trace as well, so this text need not be empty. It must
    // only lack the quiet object's command name.
    std::string afterLoud = traced;
    // Cleared while config and traced are still alive, so that later tests cannot reach these
    // locals through the process-wide pointer.
    zvdebughelp = nullptr;
    EXPECT_EQ(afterLoud.find("user-files"), std::string::npos) << afterLoud;
}

// A fatal client error during a command: the results stay readable, the connection is ended
// once the command is back, and a new connect works.
TEST(ScriptClientObject, FatalErrorEndsTheConnectionAfterTheCommand)
{
    // "errorHandler" makes the client itself fail, in contrast to a severity 4 message, after
    // which the connection stays usable.
    zvtest::TestServer server(
        Scenario({{"user-cmd", {Send("client-OutputText", {{"data", "a"}}), Send("errorHandler")}},
                  {"user-files", json::array()}}));
    ASSERT_FALSE(server.Address().empty());
    Lua lua(server.Address());
    // The error list is read after the connection has gone, so the results must not depend on it.
    // The number of errors is left open; one is enough.
    EXPECT_TRUE(lua.Do(R"(
      local z = connected({{'exception_level', 1}})
      raises(function() z:run('cmd') end, 'ZV#run - Errors during command execution: "zv cmd"')
      assert(#z.errors >= 1 and z:is_connected() == false)
      raises(function() z:run('files') end, 'ZV#run - not connected.')
      assert(z:connect() == true)
      same(z:run('files'), {})
      z:disconnect()
    )")) << lua.failure;
}

// The client user on its own, in a script state of its own.
struct UserFixture
{
    // Members are built in declaration order: the Lua state comes from scr, and user takes the
    // address of specMgr, so both must stay declared before user. Destruction runs the other way,
    // so user goes while its Lua state still exists.
    UserFixture() : scr(1, 20191, &e), L(scr.GetImpl()->getState()), user(&specMgr)
    {
        user.SetState(L);
        user.Reset();
    }
    // Evaluates a Lua expression by putting "return" in front of it, queues the value as input and
    // pops it, leaving the stack as it was. The call is unprotected, so the expression must be
    // valid.
    void Queue(const char *code)
    {
        luaL_loadstring(L, (std::string("return ") + code).c_str());
        lua_call(L, 0, 1);
        user.SetInput(L, -1);
        lua_pop(L, 1);
    }
    // Asks for one answer. The Error is not cleared here, so a failure stays set in the caller's
    // object over later calls.
    std::string Input(Error &failed)
    {
        StrBuf got;
        user.InputData(&got, &failed);
        return got.Text();
    }
    // Joins the output entries, each followed by "|", so no entries give "" and a single empty
    // entry gives "|". Use it only where the entries are text: lua_tostring returns null for a
    // table, and a std::string cannot be built from null.
    std::string Output()
    {
        user.GetResults().GetOutput(L);
        std::string all;
        for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, -1)); ++i) {
            lua_rawgeti(L, -1, i);
            all += std::string(lua_tostring(L, -1)) + "|";
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return all;
    }
    Error e;
    zvscript scr;
    lua_State *L;
    ZVLua::SpecMgrZVLua specMgr;
    ZVLua::ClientUserZVLua user;
};

TEST(ScriptClientUser, InputQueue)
{
    UserFixture f;
    // The doubled backslash leaves the newline escape to Lua. The string splits into four answers,
    // and the empty line in the middle counts as one.
    f.Queue("'one\\ntwo\\n\\nlast'");
    Error failed;
    for (const char *want : {"one", "two", "", "last"})
        EXPECT_EQ(f.Input(failed), want);
    EXPECT_FALSE(failed.Test());
    // An exhausted queue also answers with "", just like the empty line before; only the error
    // tells the two apart.
    EXPECT_EQ(f.Input(failed), "");
    EXPECT_EQ(Text(failed), "No user-input supplied.");
    EXPECT_EQ(failed.GetSeverity(), E_FAILED);

    // A number is skipped; an empty string queues nothing; the end of a command drops the rest.
    Error skipped;
    f.Queue("42");
    f.Queue("''");
    f.Queue("'kept'");
    // Neither the number nor the empty string left an entry, so 'kept' is the first answer.
    EXPECT_EQ(f.Input(skipped), "kept");
    f.Queue("'for nothing'");
    // Finished marks the end of a command, so the answer queued just before must not reach the
    // next request.
    f.user.Finished();
    EXPECT_EQ(f.Input(skipped), "");
    EXPECT_TRUE(skipped.Test());
}

TEST(ScriptClientUser, TrackingTextCases)
{
    struct Case
    {
        const char *text;
        const char *output; // entries joined by |
        // The text as a whole is judged by its start. "--- a\nplain\n" is tracking output, so
        // "plain" is kept as a line although it has no prefix to cut. A bare "--- " has nothing
        // after the prefix and stays output, as does a text with an empty line.
        std::vector<std::string> track;
    } cases[] = {
        {"--- a\n--- b\n", "", {"a", "b"}},
        {"--- a\n--- b", "", {"a", "b"}},
        {"--- a\nplain\n", "", {"a", "plain"}},
        {"--- ab", "", {"ab"}},
        {"--- ", "--- |", {}},
        {"--- a\n\n", "--- a\n\n|", {}},
        {"-- a\n", "-- a\n|", {}},
    };
    for (const Case &c : cases) {
        // A new user for each case, because a rejected text also discards tracking lines gathered
        // earlier.
        UserFixture f;
        f.user.SetTrack(true);
        f.user.OutputText(c.text, static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(f.Output(), c.output) << c.text;
        f.user.GetResults().GetTrack(f.L);
        std::vector<std::string> got;
        for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(f.L, -1)); ++i) {
            lua_rawgeti(f.L, -1, i);
            got.push_back(lua_tostring(f.L, -1));
            lua_pop(f.L, 1);
        }
        lua_pop(f.L, 1);
        EXPECT_EQ(got, c.track) << c.text;
    }
}

TEST(ScriptClientUser, DiffOfBinaryFiles)
{
    std::string dir = zvtest::MakeTempDir("diff");
    // Writes the bytes untranslated and returns a binary FileSys set to that path. The caller owns
    // the object; the file itself stays in the temporary directory.
    auto write = [&](const char *name, const char *content) {
        std::string p = dir + "/" + name;
        FILE *out = std::fopen(p.c_str(), "wb");
        std::fputs(content, out);
        std::fclose(out);
        std::unique_ptr<FileSys> file(FileSys::Create(FTYPE_BINARY));
        file->Set(StrRef(p.c_str()));
        return file;
    };
    auto a = write("a", "one\n"), b = write("b", "two\n"), c = write("c", "one\n");
    UserFixture f;
    // Equal contents at two different paths give no output, so the comparison is of bytes and not
    // of names.
    f.user.Diff(a.get(), c.get(), 0, nullptr, &f.e);
    EXPECT_EQ(f.Output(), "");
    f.user.Diff(a.get(), b.get(), 0, nullptr, &f.e);
    EXPECT_EQ(f.Output(), "(... files differ ...)|");
    // The same two paths are opened as text: the file type, not the content, decides between the
    // one-line notice and a line by line diff.
    std::unique_ptr<FileSys> ta(FileSys::Create(FTYPE_TEXT)), tb(FileSys::Create(FTYPE_TEXT));
    ta->Set(*a->Path());
    tb->Set(*b->Path());
    // Without the reset, the notice from the binary comparison would still stand in front of the
    // text diff.
    f.user.Reset();
    f.user.Diff(ta.get(), tb.get(), 0, nullptr, &f.e);
    EXPECT_EQ(f.Output(), "1c1|< one|---|> two|");
}

// The transfer runs on a connection of its own, reports to the same user and gives the user's
// variable list and settings back; a fatal error there is that connection's, not the owner's.
TEST(ScriptClientTransfer, RunsOnItsOwnConnectionAndRestoresTheUser)
{
    zvtest::TestServer server(
        Scenario({{"user-transmit", {Send("client-OutputText", {{"data", "moved"}})}},
                  {"user-broken", {Send("errorHandler")}}}));
    ASSERT_FALSE(server.Address().empty());
    UserFixture f;
    // The owner is never connected in this test. It supplies the port, user and program name for
    // the connection the transfer makes.
    ClientApi owner;
    owner.SetPort(server.Address().c_str());
    owner.SetUser("ann");
    owner.SetProg("tool");
    StrBufDict vars;
    Enviro env;
    // Both pointers are set to recognisable objects so the test can see that the transfer puts
    // them back.
    f.user.SetVarList(&vars);
    f.user.SetEnviro(&env);
    ZVLua::ClientTransferZVLua transfer;
    StrArray args;
    args.Put()->Set("-t");
    StrBufDict pv;
    // These variables go into the protocol message of the transfer's connection, while args go
    // with the command itself.
    pv.SetVar("mine", "7");
    Error e;
    EXPECT_EQ(transfer.Transfer(&owner, &f.user, "transmit", args, pv, 4, &e), 0) << Text(e);
    EXPECT_EQ(f.user.GetVarList(), &vars);
    EXPECT_EQ(f.user.GetEnviro(), &env);
    // The line came in over the transfer's connection but is found in this user's results, since
    // both report to the same user.
    EXPECT_EQ(f.Output(), "moved|");

    Error broken;
    // The fatal error shows in the return value. It must not stay behind in the user, where the
    // owner would take it as a reason to end its own connection.
    EXPECT_NE(transfer.Transfer(&owner, &f.user, "broken", args, pv, 1, &broken), 0);
    EXPECT_FALSE(f.user.TakeFatal()) << "the transfer's fatal error is not the owner's";
    // The variable list has to be restored after a failed transfer too.
    EXPECT_EQ(f.user.GetVarList(), &vars);

    // Each transfer opened a connection of its own; the messages checked below are from the first
    // one.
    ASSERT_TRUE(server.WaitEnded(2));
    auto protocol = Received(server, "protocol");
    ASSERT_EQ(protocol.size(), 1u);
    EXPECT_EQ(*Value(protocol[0], "mine"), "7");
    EXPECT_EQ(*Value(protocol[0], "api"), "99999");
    auto sent = Received(server, "user-transmit");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*Value(sent[0], ""), "-t");
    EXPECT_EQ(*Value(sent[0], "user"), "ann");
}

} // namespace
