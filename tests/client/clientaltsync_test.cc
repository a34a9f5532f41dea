// End to end against the stand-in server and the scripted agent (testserver/altsyncagent.py):
// the request lines the agent receives, the replies it may give and what the client makes of
// them, batches and their boundaries, the agent dying, the end line, and the two-FIFO form.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "client/clientaltsync.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"

namespace {

using zvtest::RecordedMessage;
using zvtest::Send;
using zvtest::Vars;
namespace fs = std::filesystem;

// Plays both ends of the client: a JSON script holds the agent's replies, and a JSON table holds
// the messages the server sends for each command, where Run("x") sets off the entry "user-x". The
// client turns a server message into a request line for the agent and, depending on the reply,
// answers the server through the function named in confirm. The outcome is read from the agent's
// log, the replies the server recorded and the messages and errors shown to the user. Commands of
// a session share one client, so their order matters, and Replies is called after the last Run.
const std::string agentScript = ZV_SOURCE_DIR "/testserver/altsyncagent.py";

// The scenario's text form of bytes (OpenSSL's base64).
std::string B64(const std::string &bytes)
{
    // EVP_EncodeBlock writes four characters for every three bytes begun, and a NUL after them.
    // For 7 bytes the room is 4 * ((7 + 2) / 3) + 1 = 13, while n is 12, so the resize cuts the
    // NUL off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    // The JSON library refuses to dump a string with malformed UTF-8, so such bytes have to travel
    // in this form.
    return "b64:" + out;
}

// The agent's script and log in a fresh folder.
struct Agent
{
    explicit Agent(const nlohmann::json &script)
        : dir(zvtest::MakeTempDir("agent")), scriptPath(dir + "/script.json"), logPath(dir + "/log")
    {
        Script(script);
    }

    // The agent reads its script when it starts, at the first request.
    void Script(const nlohmann::json &script) const { std::ofstream(scriptPath) << script.dump(); }

    // The extra text follows the log path directly, so it must begin with a space.
    std::string Command(const std::string &extra = "") const
    {
        return "/usr/bin/python3 " + agentScript + " --script " + scriptPath + " --log " + logPath +
               extra;
    }

    // Reads the file afresh on each call. A log that is not there yet gives an empty list, which
    // lets a test poll for a line before the agent has started.
    std::vector<std::string> Log() const
    {
        std::ifstream in(logPath, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits (bounded) until the agent last started has ended (a zombie until the client reaps
    // it, or gone).
    void WaitExit() const
    {
        // Each start leaves a pid note in the same log, so the last one found belongs to the agent
        // last started. With no note the loop below is skipped.
        std::string pid;
        for (auto &l : Log())
            if (l.rfind("# pid ", 0) == 0)
                pid = l.substr(6);
        // At most 1000 rounds of 10 ms, about 10 s. Running out is not reported here.
        for (int i = 0; i < 1000 && !pid.empty(); ++i) {
            std::ifstream stat("/proc/" + pid + "/stat");
            std::string text;
            std::getline(stat, text);
            // The program name stands in parentheses and may itself hold spaces or parentheses, so
            // the search is for the last one. In "12 (python3) Z 1" the state letter is two places
            // after it. A file that cannot be read means that the process is gone.
            size_t paren = text.rfind(')');
            if (!stat || paren == std::string::npos || text.substr(paren + 2, 1) == "Z")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The request lines, without the agent's own notes.
    std::vector<std::string> Requests() const
    {
        // A request is a JSON object and begins with a brace, so it cannot be mistaken for a note,
        // which begins with "# ".
        std::vector<std::string> out;
        for (auto &l : Log())
            if (l.rfind("# ", 0) != 0)
                out.push_back(l);
        return out;
    }

    // The log outlives the agent that wrote it, so this counts the starts over the whole test,
    // restarts included.
    int Starts() const
    {
        int n = 0;
        for (auto &l : Log())
            n += l.rfind("# start ", 0) == 0;
        return n;
    }

    // The order counts: members are initialised as declared here, and the two paths are built from
    // dir.
    std::string dir, scriptPath, logPath;
};

// A session whose client has the agent's command (or any ZVALTSYNC value) and fixed names.
std::unique_ptr<zvtest::Session> Connect(const nlohmann::json &commands, const std::string &altSync,
                                         const nlohmann::json &protocol = nlohmann::json::object())
{
    // The callback holds altSync by reference, so it has to run before Connect returns, while the
    // session is being constructed.
    return std::make_unique<zvtest::Session>(commands, protocol, [&](Enviro &env, Client &c) {
        // An empty value is not written at all, which gives a client with no agent configured.
        if (!altSync.empty())
            env.Update("ZVALTSYNC", altSync.c_str());
        c.SetClient("ws");
        c.SetUser("u");
    });
}

nlohmann::json Steps(std::initializer_list<nlohmann::json> steps)
{
    // The library turns a list into an object when every element is a pair led by a string. A step
    // is an object itself, so a list of steps becomes an array.
    return nlohmann::json(steps);
}

std::string Var(const RecordedMessage &m, const std::string &name)
{
    const std::string *v = m.Get(name);
    return v ? *v : "<none>";
}

// Comparing the whole list checks the number, the order and the names of the replies at once.
// Tests that go on to index the replies do it under ASSERT, since an empty list has no element 0.
std::vector<std::string> Funcs(const std::vector<RecordedMessage> &replies)
{
    std::vector<std::string> out;
    for (auto &m : replies)
        out.push_back(m.func);
    return out;
}

// The protocol goes out as a string and the byte limit as a number. With maxBytes 0 the limit is
// left out of the reply.
nlohmann::json Check(int protocol, int maxBytes = 0)
{
    nlohmann::json r = {{"result", "success"}, {"altSyncProtocol", std::to_string(protocol)}};
    if (maxBytes)
        r["altSyncMaxBatchBytes"] = maxBytes;
    return r;
}

// The client learns the agent's protocol level from the reply to this request, so a test that
// depends on level 2 runs it before its other commands.
const nlohmann::json checkStep =
    Send("client-AltSync", {{"altSync", "check"}, {"confirm", "dm-Checked"}});

TEST(ClientAltSync, RequestValuesAndTheirTypes)
{
    // The script is empty, and the agent still answers both requests with success, as the "pass"
    // statuses at the end show.
    Agent agent(nlohmann::json::object());
    nlohmann::json commands = {
        {"user-types", Steps({Send("client-AltSync", {{"altSync", "edit"},
                                                      {"a", "007"},
                                                      {"b", "7"},
                                                      {"c", "-7"},
                                                      {"d", "0"},
                                                      {"e", "true"},
                                                      {"f", "12345678901234567890"},
                                                      {"g", "false"},
                                                      {"h", " 7"},
                                                      {"i", "-0"},
                                                      {"j", "+7"},
                                                      {"l", "-07"},
                                                      {"m", "\t+0"},
                                                      {"n", "7 "},
                                                      {"o", "- 7"},
                                                      {"o1", "-9223372036854775808"},
                                                      {"o2", "9223372036854775808"},
                                                      {"k", "1"},
                                                      {"k", "2"},
                                                      {"handle", "h"},
                                                      {"fileRec", "x"},
                                                      {"confirm", "dm-Done"}})})},
        // Only the listed variables; the client's own settings replace what the server sent.
        {"user-listed", Steps({Send("client-AltSync", {{"altSync", "edit"},
                                                       {"b", "x"},
                                                       {"a", "y"},
                                                       {"port", "bogus"},
                                                       {"altSyncVars", "b,a,absent,port"},
                                                       {"confirm", "dm-Done"}})})}};
    auto s = Connect(commands, agent.Command());
    s->Run("types");
    s->Run("listed");
    std::string port = s->server->Address();
    auto replies = s->Replies();
    // The port is known only once the server is up. These three names sort after the others in
    // both requests, so the expected lines can share the tail.
    std::string settings = "\"port\":\"" + port + "\",\"server\":50,\"user\":\"u\"";
    // Members are sorted by name. Leading white space and a sign are accepted in a number, so " 7"
    // and "+7" give 7 and "-07" gives -7, but "007", "7 " and "- 7" stay strings.
    // 9223372036854775808 is one more than a signed 64-bit number can hold and stays a string,
    // while -9223372036854775808 just fits. The later of the two k values counts, and handle,
    // fileRec and confirm are not passed on.
    std::vector<std::string> want = {
        "{\"a\":\"007\",\"altSync\":\"edit\",\"b\":7,\"c\":-7,\"client\":\"ws\",\"d\":0,"
        "\"e\":true,\"f\":\"12345678901234567890\",\"g\":false,\"h\":7,\"i\":0,\"j\":7,"
        "\"k\":2,\"l\":-7,\"m\":0,\"n\":\"7 \",\"o\":\"- 7\",\"o1\":-9223372036854775808,"
        "\"o2\":\"9223372036854775808\"," +
            settings + "}",
        "{\"a\":\"y\",\"b\":\"x\",\"client\":\"ws\"," + settings + "}"};
    // The second request lacks even altSync, because its altSyncVars does not name it. The listed
    // name "absent" matches no variable and adds nothing.
    EXPECT_EQ(agent.Requests(), want);
    for (const char *cmd : {"types", "listed"}) {
        ASSERT_EQ(Funcs(replies[cmd]), std::vector<std::string>{"dm-Done"}) << cmd;
        EXPECT_EQ(Var(replies[cmd][0], "status"), "pass");
    }
}

TEST(ClientAltSync, InvalidUtf8AtBothLevels)
{
    Agent agent(nlohmann::json::object({{"check", Check(2)}}));
    // The last character is U+1F600, which does not fit in 16 bits, so its escaped form is a
    // surrogate pair. Less 10000 it is F600: the upper ten bits, 3d, go onto d800 and the lower
    // ten, 200, onto dc00, giving d83d and de00.
    const std::string valid = "caf\xc3\xa9 \xf0\x9f\x98\x80";
    // The byte ff occurs nowhere in valid UTF-8. The two-byte character before it is whole and
    // must survive beside it.
    const std::string invalid = "caf\xc3\xa9 \xff";
    auto step = [](const std::string &text) {
        return Steps({Send("client-AltSync", {{"altSync", "edit"}, {"t", B64(text)}})});
    };
    nlohmann::json commands = {{"user-l1", step(invalid)},
                               {"user-l1valid", step(valid)},
                               {"user-check", Steps({checkStep})},
                               {"user-l2", step(valid)},
                               {"user-l2raw", step(invalid)}};
    auto s = Connect(commands, agent.Command());
    // The order sets the level: the first two commands run before the check, at level 1, and the
    // last two after it, at level 2. The check is a request too and takes up lines[2].
    for (const char *cmd : {"l1", "l1valid", "check", "l2", "l2raw"})
        s->Run(cmd);
    s->Replies();
    auto lines = agent.Requests();
    ASSERT_EQ(lines.size(), 5u);
    auto member = [](const std::string &line) {
        // Cuts from the t member to the user member, its neighbour in name order. A line without t
        // comes back whole, so a failure shows what was sent.
        size_t at = line.find("\"t\":");
        return at == std::string::npos ? line : line.substr(at, line.find(",\"user\"") - at);
    };
    // Level 1: UTF-8 as it is, a malformed byte as U+FFFD.
    EXPECT_EQ(member(lines[0]), "\"t\":\"caf\xc3\xa9 \xef\xbf\xbd\"");
    EXPECT_EQ(member(lines[1]), "\"t\":\"" + valid + "\"");
    // Above it: escapes, and a malformed byte passed through unchanged.
    EXPECT_EQ(member(lines[3]), "\"t\":\"caf\\u00e9 \\ud83d\\ude00\"");
    EXPECT_EQ(member(lines[4]), "\"t\":\"caf\\u00e9 \xff\"");
    // These 20 characters reach to the first letter of "client", so the raw byte further on has
    // not disturbed the start of the line.
    EXPECT_EQ(lines[4].substr(0, 20), "{\"altSync\":\"edit\",\"c");
}

// The kind serves as the altSync value, the key in the agent's script and the name of the command,
// so two rows with the same kind would overwrite each other.
struct ReplyCase
{
    const char *kind;
    nlohmann::json reply;
    Vars extra;           // more variables of the message
    const char *message;  // to ClientUser::Message, or null
    const char *error;    // to ClientUser::HandleError, or null
    const char *answered; // the status of the reply, or null for no reply
};

TEST(ClientAltSync, RepliesAndWhatTheyMean)
{
    // Among the results, "success", true and 0 are agreement, while false, "error" and 3 are
    // refusals, which the user sees only if an error text came along. A fraction or a reply that
    // is no object counts as having no result. The reply "pass", or a member named after the
    // request with that value, asks for the client's own handling, which fails without a passFunc
    // or with one that leads back to client-AltSync.
    std::vector<ReplyCase> cases = {
        {"success", {{"result", "success"}}, {}, nullptr, nullptr, "pass"},
        {"yes", {{"result", true}}, {}, nullptr, nullptr, "pass"},
        {"zero", {{"result", 0}}, {}, nullptr, nullptr, "pass"},
        {"refuse",
         {{"result", false}, {"error", "disk on fire"}},
         {},
         "AltSync Error: disk on fire",
         nullptr,
         nullptr},
        {"errorword", {{"result", "error"}}, {}, nullptr, nullptr, nullptr},
        {"three", {{"result", 3}}, {}, nullptr, nullptr, nullptr},
        {"fraction",
         {{"result", 0.5}},
         {},
         "AltSync Error: JSON response missing 'result' key: {\"result\":0.5}",
         nullptr,
         nullptr},
        {"noresult",
         {{"other", 1}},
         {},
         "AltSync Error: JSON response missing 'result' key: {\"other\":1}",
         nullptr,
         nullptr},
        {"array",
         {{"raw", "[1]"}},
         {},
         "AltSync Error: JSON response missing 'result' key: [1]",
         nullptr,
         nullptr},
        {"maybe",
         {{"result", "maybe"}},
         {},
         "AltSync Error: JSON response contains invalid 'result' value: {\"result\":\"maybe\"}",
         nullptr,
         nullptr},
        {"notjson",
         {{"raw", "not json"}},
         {},
         "AltSync Error: Invalid JSON response: not json",
         nullptr,
         nullptr},
        {"empty", {{"raw", ""}}, {}, "AltSync Error: Invalid JSON response: ", nullptr, nullptr},
        {"pass",
         "pass",
         {},
         nullptr,
         "AltSync Error: Cannot passthrough AltSync command: pass",
         "fail"},
        {"boolpass",
         {{"result", true}, {"boolpass", "pass"}},
         {},
         nullptr,
         "AltSync Error: Cannot passthrough AltSync command: boolpass",
         "fail"},
        {"selfpass",
         "pass",
         {{"passFunc", "client-AltSync"}},
         nullptr,
         "AltSync Error: Cannot passthrough AltSync command: selfpass",
         "fail"},
        {"badfunc",
         {{"result", "success"}},
         {{"passFunc", "client-Nothing"}},
         nullptr,
         "Internal function 'client-Nothing' unregistered!",
         nullptr},
    };
    nlohmann::json script = nlohmann::json::object();
    nlohmann::json commands = nlohmann::json::object();
    for (const ReplyCase &c : cases) {
        script[c.kind] = c.reply;
        Vars vars = {{"altSync", c.kind}, {"confirm", "dm-Done"}};
        // The extra variables, here a passFunc in two of the rows, follow the fixed ones in the
        // message.
        vars.insert(vars.end(), c.extra.begin(), c.extra.end());
        commands[std::string("user-") + c.kind] = Steps({Send("client-AltSync", vars)});
    }
    Agent agent(script);
    auto s = Connect(commands, agent.Command());
    std::vector<zvtest::FileUser *> users;
    // The users are compared after the whole series has run, so the references that Run returns
    // must stay good while later commands run.
    for (const ReplyCase &c : cases)
        users.push_back(&s->Run(c.kind));
    auto replies = s->Replies();
    for (size_t i = 0; i < cases.size(); ++i) {
        const ReplyCase &c = cases[i];
        // Null becomes an empty list, so "no message" and "exactly this message" need just one
        // comparison.
        auto one = [](const char *t) {
            return t ? std::vector<std::string>{t} : std::vector<std::string>{};
        };
        EXPECT_EQ(users[i]->messages, one(c.message)) << c.kind;
        if (c.error) {
            ASSERT_EQ(users[i]->errors.size(), 1u) << c.kind;
            // The error is searched for the wanted text rather than compared whole, so other text
            // may stand around it.
            EXPECT_NE(users[i]->errors[0].find(c.error), std::string::npos) << c.kind;
        } else {
            EXPECT_EQ(users[i]->errors, std::vector<std::string>{}) << c.kind;
        }
        auto &got = replies[c.kind];
        if (!c.answered) {
            EXPECT_EQ(Funcs(got), std::vector<std::string>{}) << c.kind;
            continue;
        }
        ASSERT_EQ(Funcs(got), std::vector<std::string>{"dm-Done"}) << c.kind;
        EXPECT_EQ(Var(got[0], "status"), c.answered) << c.kind;
    }
    // The agent kept running through all of it.
    EXPECT_EQ(agent.Starts(), 1);
}

// A reply that never ends its line is refused once it passes the bound, as a malformed reply
// showing its start, and the agent is ended; the next request starts a fresh one.
TEST(ClientAltSync, AReplyLineWithoutEnd)
{
    // Each entry of "runs" serves one start of the agent: the first sends a line without end, and
    // the second, started for the next request, answers properly.
    Agent agent(nlohmann::json::parse(
        R"({"runs": [{"edit": {"flood": true}}, {"edit": {"result": "success"}}]})"));
    nlohmann::json step =
        Steps({Send("client-AltSync", {{"altSync", "edit"}, {"confirm", "dm-Done"}})});
    std::map<std::string, std::vector<RecordedMessage>> replies;
    std::vector<std::string> messages;
    {
        // The session ends with this block, so the client has let go of its agent before the log
        // is read. What the checks need is copied out first.
        auto s = Connect({{"user-one", step}, {"user-two", step}}, agent.Command());
        messages = s->Run("one").messages;
        s->Run("two");
        replies = s->Replies();
    }
    ASSERT_EQ(messages.size(), 1u);
    const std::string start = "AltSync Error: Invalid JSON response: ";
    // The user is shown the first 1024 characters and three dots, not the whole flood.
    EXPECT_EQ(messages[0], start + std::string(1024, 'x') + "...");
    EXPECT_EQ(Funcs(replies["one"]), std::vector<std::string>{});
    EXPECT_EQ(Funcs(replies["two"]), std::vector<std::string>{"dm-Done"});
    EXPECT_EQ(agent.Starts(), 2);
    auto log = agent.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "# flood ended"), log.end());
}

TEST(ClientAltSync, ResultsCopiedIntoTheReply)
{
    Agent agent(nlohmann::json::object({{"values",
                                         {{"result", "success"},
                                          {"foo", "bar"},
                                          {"n", 3},
                                          {"ok", true},
                                          {"list0", "a"},
                                          {"list1", "b"},
                                          {"list3", "gap"},
                                          {"unasked", "x"}}}}));
    nlohmann::json commands = {
        {"user-values", Steps({Send("client-AltSync", {{"altSync", "values"},
                                                       {"altSyncResults", "foo,n,ok,list*,absent"},
                                                       {"confirm", "dm-Done"}})})}};
    auto s = Connect(commands, agent.Command());
    s->Run("values");
    auto replies = s->Replies();
    ASSERT_EQ(Funcs(replies["values"]), std::vector<std::string>{"dm-Done"});
    const RecordedMessage &m = replies["values"][0];
    EXPECT_EQ(Var(m, "foo"), "bar");
    // Reply variables are text, so the JSON number 3 and the value true arrive as "3" and "true".
    EXPECT_EQ(Var(m, "n"), "3");
    EXPECT_EQ(Var(m, "ok"), "true");
    EXPECT_EQ(Var(m, "list0"), "a");
    EXPECT_EQ(Var(m, "list1"), "b");
    // The pattern "list*" counts up from list0 and ends at the first number missing. With no list2
    // in the reply, list3 is not reached.
    EXPECT_EQ(Var(m, "list3"), "<none>");
    EXPECT_EQ(Var(m, "unasked"), "<none>");
    EXPECT_EQ(Var(m, "status"), "pass");
}

TEST(ClientAltSync, PassLetsTheClientWriteTheFileItself)
{
    zvtest::Workspace ws;
    // The agent declines the work with "pass", so the client runs the message's passFunc,
    // client-OpenFile, on the same variables. The write, close and ack that follow find the open
    // file by the handle "sync".
    Agent agent(nlohmann::json::object({{"sync", "pass"}}));
    nlohmann::json commands = {
        {"user-sync",
         Steps({Send("client-AltSync", {{"altSync", "sync"},
                                        {"passFunc", "client-OpenFile"},
                                        {"path", ws.Path("f")},
                                        {"handle", "sync"},
                                        {"type", "0"}}),
                Send("client-WriteFile", {{"handle", "sync"}, {"data", "hello\n"}}),
                Send("client-CloseFile", {{"handle", "sync"}, {"commit", ""}}),
                Send("client-Ack",
                     {{"handle", "sync"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}})})}};
    auto s = Connect(commands, agent.Command());
    zvtest::FileUser &user = s->Run("sync");
    auto replies = s->Replies();
    EXPECT_EQ(user.errors, std::vector<std::string>{});
    EXPECT_EQ(ws.Read("f"), "hello\n");
    // The ack chooses between confirm and decline by how the handle fared, so dm-Yes shows that
    // the passed-on open and the later steps went well.
    EXPECT_EQ(Funcs(replies["sync"]), std::vector<std::string>{"dm-Yes"});
    // The open alone was put to the agent; the messages that write and close the file did not go
    // there.
    EXPECT_EQ(agent.Requests().size(), 1u);
}

TEST(ClientAltSync, WithoutAnAgentTheServerHearsUnset)
{
    // The first message names a decline function and the second does not. The status "unset" goes
    // to decline where there is one, and otherwise to confirm.
    nlohmann::json commands = {
        {"user-a",
         Steps({Send("client-AltSync",
                     {{"altSync", "add"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}})})},
        {"user-b", Steps({Send("client-AltSync", {{"altSync", "add"}, {"confirm", "dm-Yes"}})})}};
    auto s = Connect(commands, "");
    s->Run("a");
    s->Run("b");
    auto replies = s->Replies();
    ASSERT_EQ(Funcs(replies["a"]), std::vector<std::string>{"dm-No"});
    EXPECT_EQ(Var(replies["a"][0], "status"), "unset");
    ASSERT_EQ(Funcs(replies["b"]), std::vector<std::string>{"dm-Yes"});
    EXPECT_EQ(Var(replies["b"][0], "status"), "unset");
}

TEST(ClientAltSync, AnnouncedToTheServer)
{
    // The command needs no steps, because the protocol message under test is the first thing the
    // client sends.
    nlohmann::json commands = {{"user-x", Steps({})}};
    auto s = Connect(commands, "");
    s->Run("x");
    s->Replies();
    auto messages = s->server->Messages();
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(messages[0].func, "protocol");
    std::vector<std::string> names;
    for (auto &[n, v] : messages[0].vars)
        names.push_back(n);
    auto at = [&](const char *n) { return std::find(names.begin(), names.end(), n); };
    // A missing altSync would be found at end(), and cmpfile would still compare as standing
    // before it, so its presence is checked first.
    ASSERT_NE(at("altSync"), names.end());
    EXPECT_LT(at("cmpfile"), at("altSync"));
    EXPECT_LT(at("altSync"), at("calculateDigest"));
}

// Counts the files of each "syncBatch" request.
std::vector<size_t> BatchSizes(const Agent &agent)
{
    std::vector<size_t> sizes;
    for (auto &line : agent.Requests()) {
        // With exceptions off, a line that is not valid JSON gives a discarded value, which
        // is_object then turns away. Requests may carry malformed bytes, so a throwing parse could
        // end the test.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("altSync", "") == "syncBatch")
            sizes.push_back(j["files"].size());
    }
    return sizes;
}

nlohmann::json Adds(int n, const Vars &more = {})
{
    // The server sends this one message n times, with the count from 0 in the variable "n".
    // Entries of more come after the fixed ones, so a second path given there takes the place of
    // "/w/f".
    Vars vars = {{"altSync", "add"}, {"path", "/w/f"}, {"confirm", "dm-Added"}};
    vars.insert(vars.end(), more.begin(), more.end());
    nlohmann::json step = Send("client-AltSync", vars);
    step["repeat"] = n;
    step["index"] = "n";
    return step;
}

// The batch tests connect with this value, and their requests then carry server 58 where the
// others have 50.
const nlohmann::json level58 = {{"server2", "58"}};

TEST(ClientAltSync, BatchOfExactlyAThousandAndTheRestAtRelease)
{
    // 4000 is too small a limit to count: the default stands.
    nlohmann::json script = nlohmann::json::parse(R"({"syncBatch": {"batch": {}}})");
    script["check"] = Check(2, 4000);
    Agent agent(script);
    nlohmann::json commands = {{"user-check", Steps({checkStep})},
                               {"user-adds", Steps({Adds(1001)})}};
    auto s = Connect(commands, agent.Command(), level58);
    s->Run("check");
    // Fetched once the check has been answered and used again after the adds, so the handler has
    // to live across both commands.
    ClientAltSyncHandler *h = ClientAltSyncHandler::PeekAltSyncHandler(&s->client);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Batching(), 1);
    // 786432 is 768 * 1024 bytes.
    EXPECT_EQ(h->MaxBatchBytes(), 786432);
    zvtest::FileUser &user = s->Run("adds");
    // An add still held at this point would have no reply yet, and its file would be left out of
    // the counts below.
    EXPECT_EQ(h->PendingCount(), 0);
    auto replies = s->Replies();
    EXPECT_EQ(user.errors, std::vector<std::string>{});
    // 1000 go as soon as they are held; the last one is sent at release, not dropped.
    EXPECT_EQ(BatchSizes(agent), (std::vector<size_t>{1000, 1}));
    auto &got = replies["adds"];
    ASSERT_EQ(got.size(), 1001u);
    // The n of each reply shows that the order of the adds is kept, across the border between the
    // two batches as well.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].func, "dm-Added");
        EXPECT_EQ(Var(got[i], "n"), std::to_string(i));
    }
}

// The size estimate of one add as Adds sends it with altSyncVars "altSync,path": 2 for the
// braces, and each member's name and value lengths plus 6.
int AddEstimate(const std::string &port)
{
    // The 6 stands for four quotes, a colon and a comma. The server value goes out as a bare
    // number but is estimated like the rest.
    auto member = [](const std::string &n, const std::string &v) {
        return static_cast<int>(n.size() + v.size()) + 6;
    };
    // Without the port's own text this comes to 2 + 16 + 14 + 10 + 14 + 11 + 14 = 81, so a port of
    // 15 characters makes 96.
    return 2 + member("altSync", "add") + member("path", "/w/f") + member("port", port) +
           member("client", "ws") + member("user", "u") + member("server", "58");
}

std::vector<size_t> BatchesWithLimit(int perBatch, int slack)
{
    // The limit depends on the server's port, which is known only when the session is up, so the
    // agent begins with an empty script. It reads the script at its first request, and writing the
    // real one just before the check is in time.
    Agent agent(nlohmann::json::object());
    nlohmann::json flush = Send("flush1", {{"flushHard", "1"}, {"fseq", "0"}});
    // Listing two variables keeps the index n, which has one digit or two, out of the entries. All
    // 100 are then of the same size, as the sum for the limit requires.
    nlohmann::json commands = {
        {"user-check", Steps({checkStep})},
        {"user-adds", Steps({Adds(100, {{"altSyncVars", "altSync,path"}}), flush})}};
    auto s = Connect(commands, agent.Command(), level58);
    // The client keeps 64 bytes of the limit back. With an estimate of 96, 45 entries and no
    // slack, the limit is 64 + 4320 = 4384 and the batch fills it exactly. With a slack of 1 there
    // is room for 4319, so 45 no longer fit and 44, at 4224, do.
    int limit = 64 + perBatch * AddEstimate(s->server->Address()) - slack;
    nlohmann::json script = nlohmann::json::parse(R"({"syncBatch": {"batch": {}}})");
    script["check"] = Check(2, limit);
    agent.Script(script);
    s->Run("check");
    s->Run("adds");
    auto replies = s->Replies();
    // However the adds are divided, each one gets its own reply.
    EXPECT_EQ(replies["adds"].size(), 100u);
    return BatchSizes(agent);
}

TEST(ClientAltSync, BatchBoundaryAtTheByteEstimate)
{
    // 45 entries fill the limit less 64 exactly; one byte less leaves room for 44.
    EXPECT_EQ(BatchesWithLimit(45, 0), (std::vector<size_t>{45, 45, 10}));
    EXPECT_EQ(BatchesWithLimit(45, 1), (std::vector<size_t>{44, 44, 12}));
}

TEST(ClientAltSync, BatchResultsFileByFile)
{
    // The batch holds files 0 to 4. Files 0 and 3 succeed. File 2 fails, and the later success for
    // the same index does not undo that. Index 7 lies outside the batch and is ignored, the string
    // "1" is not taken for index 1, and the entry for 4 has no result, so files 1 and 4 count as
    // unanswered.
    std::string partial =
        "{\"result\":true,\"results\":[{\"index\":0,\"result\":true},"
        "{\"index\":2,\"result\":false,\"error\":\"no space\"},{\"index\":2,\"result\":true},"
        "{\"index\":3,\"result\":true},{\"index\":7,\"result\":true},"
        "{\"index\":\"1\",\"result\":true},{\"index\":4}]}";
    // This list goes by request: its first entry answers the first batch and its second entry the
    // next one, both from the same agent.
    nlohmann::json script = nlohmann::json::parse(R"({"syncBatch": [
        {"raw": ""},
        {"result": false, "error": "quota", "results": [{"index": 1, "result": true}]}]})");
    script["syncBatch"][0]["raw"] = partial;
    script["check"] = Check(2);
    Agent agent(script);
    nlohmann::json flush = Send("flush1", {{"flushHard", "1"}});
    auto adds = [](int n) {
        nlohmann::json steps = nlohmann::json::array();
        // "add" and "added" take turns, which shows that the two kinds can share one batch.
        for (int i = 0; i < n; ++i)
            steps.push_back(Send("client-AltSync", {{"altSync", i % 2 ? "added" : "add"},
                                                    {"path", "/w/f" + std::to_string(i)},
                                                    {"confirm", "dm-Added"}}));
        return steps;
    };
    nlohmann::json first = adds(5), second = adds(2);
    // The flush sends what is held at the end of each command, so each command makes a batch of
    // its own.
    first.push_back(flush);
    second.push_back(flush);
    nlohmann::json commands = {
        {"user-check", Steps({checkStep})}, {"user-first", first}, {"user-second", second}};
    auto s = Connect(commands, agent.Command(), level58);
    s->Run("check");
    zvtest::FileUser &u1 = s->Run("first");
    zvtest::FileUser &u2 = s->Run("second");
    auto replies = s->Replies();
    EXPECT_EQ(BatchSizes(agent), (std::vector<size_t>{5, 2}));
    // Missing, failed first, and not an integer index: reported one by one, not confirmed.
    EXPECT_EQ(u1.errors, (std::vector<std::string>{
                             "AltSync Error: /w/f1: no result returned by the AltSync agent",
                             "AltSync Error: /w/f2: no space",
                             "AltSync Error: /w/f4: no result returned by the AltSync agent"}));
    std::vector<std::string> paths;
    for (auto &m : replies["first"])
        if (m.func == "dm-Added")
            paths.push_back(Var(m, "path"));
    EXPECT_EQ(paths, (std::vector<std::string>{"/w/f0", "/w/f3"}));
    // A refused batch with its own error: one report; a file it did is still confirmed.
    EXPECT_EQ(u2.errors, std::vector<std::string>{"AltSync Error: quota"});
    paths.clear();
    for (auto &m : replies["second"])
        if (m.func == "dm-Added")
            paths.push_back(Var(m, "path"));
    // File 0 has no entry in the results either, but the error of the whole batch covers it, so it
    // gets no report of its own.
    EXPECT_EQ(paths, std::vector<std::string>{"/w/f1"});
}

TEST(ClientAltSync, TheAgentDiesAndStartsAgainThenQuits)
{
    // The first agent answers and then exits, the second exits without a reply, and the third goes
    // on working.
    Agent agent(nlohmann::json::parse(R"({"runs": [
        {"edit": {"reply": {"result": "success"}, "exit": 0}},
        {"edit": {"exit": 3}},
        {"edit": {"result": "success"}}]})"));
    nlohmann::json step =
        Steps({Send("client-AltSync", {{"altSync", "edit"}, {"confirm", "dm-Done"}})});
    nlohmann::json commands = {{"user-one", step}, {"user-two", step}, {"user-three", step}};
    std::map<std::string, std::vector<RecordedMessage>> replies;
    std::vector<std::string> messages;
    {
        auto s = Connect(commands, agent.Command());
        s->Run("one");
        agent.WaitExit(); // gone before the next request, which finds it dead
        // This request goes to a newly started agent, which dies on it. The user is told, the
        // server gets no confirmation, and the request is not tried again; the next one starts the
        // third agent.
        messages = s->Run("two").messages;
        s->Run("three");
        replies = s->Replies();
    }
    EXPECT_EQ(Funcs(replies["one"]), std::vector<std::string>{"dm-Done"});
    EXPECT_EQ(Funcs(replies["two"]), std::vector<std::string>{});
    EXPECT_EQ(messages,
              std::vector<std::string>{"AltSync Error: the AltSync agent ended without a reply"});
    EXPECT_EQ(Funcs(replies["three"]), std::vector<std::string>{"dm-Done"});
    EXPECT_EQ(agent.Starts(), 3);
    // The client going ends its agent with the end line.
    auto requests = agent.Requests();
    // Three edits and the end line. The two agents that ended by themselves were sent no end line.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests.back(), "{\"altSync\":\"quit\"}");
}

TEST(ClientAltSync, AMessageMeetingTheEndOfBatchingGoesAlone)
{
    // Each add fills the limit, so the second one flushes the first; the agent dies on that
    // batch, batching ends with it, and the second add is sent on its own to a new agent.
    std::string longPath = "/w/" + std::string(4100, 'p');
    nlohmann::json script = nlohmann::json::parse(R"({"runs": [
        {"syncBatch": {"exit": 1}},
        {"add": {"result": "success"}}]})");
    // The path has 3 + 4100 = 4103 characters, more than the whole limit of 4096, so two of these
    // adds cannot share a batch.
    script["runs"][0]["check"] = Check(2, 4096);
    Agent agent(script);
    nlohmann::json commands = {{"user-check", Steps({checkStep})},
                               {"user-adds", Steps({Adds(2, {{"path", longPath}})})}};
    auto s = Connect(commands, agent.Command(), level58);
    s->Run("check");
    s->Run("adds");
    auto replies = s->Replies();
    ASSERT_EQ(Funcs(replies["adds"]), std::vector<std::string>{"dm-Added"});
    // The index 1 marks the second add. The first was in the batch the agent died on, so it is not
    // confirmed.
    EXPECT_EQ(Var(replies["adds"][0], "n"), "1");
    auto requests = agent.Requests();
    // The check, the batch and the single add. The second agent is not sent a check before its
    // first request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].rfind("{\"altSync\":\"syncBatch\"", 0), 0u);
    EXPECT_EQ(requests[2].rfind("{\"altSync\":\"add\"", 0), 0u);
    EXPECT_EQ(agent.Starts(), 2);
}

TEST(ClientAltSync, CommandLineFromTheSettingsOnlyAndNoShell)
{
    std::string dir = zvtest::MakeTempDir("shell");
    std::string marker = dir + "/touched";
    Agent agent(nlohmann::json::object());
    nlohmann::json commands = {
        {"user-x",
         Steps({Send("client-AltSync",
                     {{"altSync", "edit"}, {"path", "/from/server"}, {"confirm", "dm-Done"}})})}};
    // Built here and not through Connect, which would set the client's name to "ws".
    auto s = std::make_unique<zvtest::Session>(
        commands, nlohmann::json::object(), [&](Enviro &env, Client &c) {
            // The names in percent signs are filled in from the client's settings. The path comes
            // from the server's message, so %path% has to reach the agent as it stands.
            std::string cmd = agent.Command(" %client% %user% %port% %server% %ZVCLIENT% %path%");
            env.Update("ZVALTSYNC", cmd.c_str());
            // A shell would end the command at the semicolon and run touch on the marker. The
            // space shows that the command is split into words before the names are filled in: the
            // client's name arrives as one argument.
            c.SetClient(("my ws;touch " + marker).c_str());
            c.SetUser("u");
        });
    s->Run("x");
    std::string port = s->server->Address();
    auto replies = s->Replies();
    EXPECT_EQ(Funcs(replies["x"]), std::vector<std::string>{"dm-Done"});
    ASSERT_GE(agent.Log().size(), 1u);
    // The first line of the log is the start note: "# start " is 8 characters long, and the
    // argument list follows as JSON.
    auto argv = nlohmann::json::parse(agent.Log()[0].substr(8));
    std::string client = "my ws;touch " + marker;
    EXPECT_EQ(argv, nlohmann::json({"--script", agent.scriptPath, "--log", agent.logPath, client,
                                    "u", port, "50", client, "%path%"}));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ClientAltSync, AgentThatCannotStart)
{
    nlohmann::json step =
        Steps({Send("client-AltSync", {{"altSync", "edit"}, {"confirm", "dm-Done"}})});
    // One is a program that does not exist, the other a pipe name in an empty folder. Both must
    // end in the same error, without waiting for a pipe to appear.
    for (std::string how :
         {std::string("/nonexistent/agent"), "pipe:" + zvtest::MakeTempDir("nopipe") + "/agent"}) {
        auto s = Connect({{"user-x", step}}, how);
        zvtest::FileUser &user = s->Run("x");
        auto replies = s->Replies();
        EXPECT_EQ(Funcs(replies["x"]), std::vector<std::string>{}) << how;
        ASSERT_EQ(user.errors.size(), 1u) << how;
        EXPECT_NE(user.errors[0].find("AltSync Error: Failed to start AltSync agent."),
                  std::string::npos)
            << user.errors[0];
    }
}

TEST(ClientAltSync, AgentOnTwoNamedPipes)
{
    Agent agent(nlohmann::json::object({{"edit", {{"result", "success"}, {"checked", "yes"}}}}));
    std::string base = agent.dir + "/agent";
    // With pipes the agent is started by the test and not by the client, so the test also has to
    // wait for its end.
    pid_t pid = fork();
    if (pid == 0) {
        // The first "python3" after the path is the program's own name as it will see it. The
        // closing null needs the cast because a variadic call does not convert it to a pointer.
        execl("/usr/bin/python3", "python3", agentScript.c_str(), "--script",
              agent.scriptPath.c_str(), "--log", agent.logPath.c_str(), "--pipe", base.c_str(),
              static_cast<char *>(nullptr));
        // A child whose exec failed must leave without running the test program's exit handlers or
        // writing out its copied buffers, which exit would do.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Waits up to 500 * 10 ms, or 5 s, for the agent to note that it is listening. A client that
    // came before the pipes exist would fail to start its agent.
    for (int i = 0; i < 500; ++i) {
        auto log = agent.Log();
        if (std::find(log.begin(), log.end(), "# listening") != log.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    nlohmann::json step =
        Steps({Send("client-AltSync", {{"altSync", "edit"}, {"confirm", "dm-Done"}})});
    std::map<std::string, std::vector<RecordedMessage>> replies;
    {
        // The end of this block closes the session, which sends the end line. The agent must be
        // told to stop before the wait below can succeed.
        auto s = Connect({{"user-x", step}, {"user-y", step}}, "pipe:" + base);
        s->Run("x");
        s->Run("y");
        replies = s->Replies();
    }
    int status = 0;
    // Gives the agent 5 s to end by itself. Once this loop has reaped it, a further waitpid
    // returns -1, so the result 0 below means that it is still running.
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        // The kill keeps a stuck agent from outliving the test, and the waitpid after it may block
        // because the end is then certain.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_EQ(Funcs(replies["x"]), std::vector<std::string>{"dm-Done"});
    EXPECT_EQ(Funcs(replies["y"]), std::vector<std::string>{"dm-Done"});
    auto requests = agent.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2], "{\"altSync\":\"quit\"}");
    // An agent that had to be killed did not exit normally, so WIFEXITED is false for it and the
    // test fails.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct CheckCase
{
    const char *kind;
    nlohmann::json reply;
    const char *status; // in the reply to the check
};

TEST(ClientAltSync, CheckFileAskedOfTheAgent)
{
    zvtest::Workspace ws;
    // The file exists, so a client that checks for itself says "exists". The other three statuses
    // can therefore only have come from the agent.
    ws.Write("here", "x");
    std::vector<CheckCase> cases = {
        {"same", {{"result", "success"}, {"checkFile", "same"}}, "same"},
        {"missing", {{"result", "success"}, {"checkFile", "missing"}}, "missing"},
        {"virtual", {{"result", true}, {"checkFile", "virtual"}}, "virtual"},
        {"other", {{"result", "success"}, {"checkFile", "odd"}}, "exists"},
        // The client checks the file itself: the agent says so, knows nothing, or fails.
        {"exists", {{"result", "success"}, {"checkFile", "exists"}}, "exists"},
        {"silent", {{"result", "success"}}, "exists"},
        {"failed", {{"result", false}}, "exists"},
    };
    nlohmann::json script = nlohmann::json::object(), commands = nlohmann::json::object();
    for (const CheckCase &c : cases) {
        script[c.kind] = c.reply;
        commands[std::string("user-") + c.kind] =
            Steps({Send("client-CheckFile", {{"path", ws.Path("here")},
                                             {"type", "binary"},
                                             {"confirm", "dm-Type"},
                                             {"altSync", c.kind}})});
    }
    Agent agent(script);
    auto s = Connect(commands, agent.Command());
    for (const CheckCase &c : cases)
        s->Run(c.kind);
    auto replies = s->Replies();
    for (const CheckCase &c : cases) {
        ASSERT_EQ(Funcs(replies[c.kind]), std::vector<std::string>{"dm-Type"}) << c.kind;
        EXPECT_EQ(Var(replies[c.kind][0], "status"), c.status) << c.kind;
        EXPECT_EQ(Var(replies[c.kind][0], "type"), "binary") << c.kind;
    }
    // The agent is asked in every case, also in those where the client then goes by its own check.
    EXPECT_EQ(agent.Requests().size(), cases.size());
}

TEST(ClientAltSync, DeleteKeepsTheAgentsClientRoot)
{
    zvtest::Workspace ws;
    // Gives the climb through emptied folders one that is not empty, where it has to stop.
    ws.Write("keep", "k");
    ws.Write("sub/a/b/f", "x");
    ws.Write("other/a/b/f", "x");
    Agent agent(nlohmann::json::object());
    // The rmdir variable asks for emptied parent folders to go as well. The two deletes differ in
    // their tree and in whether altSync is present.
    auto del = [](const std::string &path, bool altSync) {
        Vars vars = {{"path", path}, {"rmdir", ""}, {"confirm", "dm-Deleted"}};
        if (altSync)
            vars.push_back({"altSync", "delete"});
        return Send("client-DeleteFile", vars);
    };
    // The check hands over "sub" as the clientRoot, so it must run before the deletes that are to
    // respect it.
    nlohmann::json commands = {
        {"user-check", Steps({Send("client-AltSync", {{"altSync", "check"},
                                                      {"clientRoot", ws.Path("sub")},
                                                      {"confirm", "dm-Checked"}})})},
        {"user-del", Steps({del(ws.Path("sub/a/b/f"), true), del(ws.Path("other/a/b/f"), false)})}};
    auto s = Connect(commands, agent.Command());
    s->Run("check");
    s->Run("del");
    s->Replies();
    // The agent's root stops the removal that names the agent; the other climbs to "keep".
    auto listing = zvtest::Listing(ws.root);
    // The folder "sub" is empty and still there, while a and b below it are gone. The tree "other"
    // went entirely, its top folder included.
    EXPECT_EQ(listing, (std::map<std::string, std::string>{{"keep", "k"}, {"sub", "<dir>"}}));
}

} // namespace
