// End to end against the stand-in server: "client-ReceiveFiles" runs "transmit" on several
// connections at once with the request's arguments and protocol values (the server checks each
// and the records show them), a failed run counts once, a caller's own ClientTransfer is used and
// kept, and the caller's extensions, interrupt mask and charset are as before afterwards.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/clientapi.h"
#include "client/clientreceivefiles.h"
#include "client/clientscript.h"
#include "client/clienttransfer.h"
#include "client/threadedtransfer.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "i18n/globalcharset.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"
#include "sys/signaler.h"

namespace {

using zvtest::Vars;

// Every callback notes whether another one was still running: the transfer must hand them over
// one at a time. Each stays a moment, so that overlapping runs would be caught.
class RecordingUser : public zvtest::FileUser
{
public:
    void HandleError(Error *e) override
    {
        Guard g(this);
        FileUser::HandleError(e);
    }
    void Message(Error *e) override
    {
        Guard g(this);
        FileUser::Message(e);
    }
    using FileUser::OutputInfo;
    void OutputInfo(char level, const char *data) override
    {
        Guard g(this);
        // Sampled while the guard is held, once for each info line, so two runs that report one
        // line each leave two entries. With no watch set the list stays empty.
        if (watch)
            extensionsSeen.push_back(watch->ExtensionsEnabled());
        FileUser::OutputInfo(level, data);
    }

    // Atomic because the callbacks may come from different run threads. With a plain bool, the
    // very overlap being looked for would be a data race.
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    // Not owned; the pointed-to connection has to outlive the command being run.
    ClientApi *watch = nullptr; // the main connection, read during the runs
    std::vector<bool> extensionsSeen;

private:
    struct Guard
    {
        explicit Guard(RecordingUser *u) : user(u)
        {
            // exchange sets the flag and returns its old value in one step, so of two callbacks
            // entering together one gets false and the other gets true and is counted. A separate
            // test and set could let both see false.
            if (user->inside.exchange(true))
                ++user->overlaps;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The first callback to leave clears the flag even if another is still inside, so overlaps
        // may count low once runs mix. The first overlap is still counted, which is enough for
        // tests that expect exactly 0.
        ~Guard() { user->inside = false; }
        RecordingUser *user;
    };
};

// Builds one scenario step. Variables and files are lists of two-element arrays, not JSON objects,
// because an object would sort the names and drop repeats. fail picks the runs that are to fail:
// {1, 3} with three peers gives two failures.
nlohmann::json ReceiveFiles(const Vars &vars,
                            const std::vector<std::pair<std::string, std::string>> &files = {},
                            const std::vector<int> &fail = {})
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto &[name, value] : vars)
        list.push_back({name, value});
    nlohmann::json spread = nlohmann::json::array();
    for (const auto &[path, content] : files)
        spread.push_back({path, content});
    return {{"receive_files", {{"vars", list}, {"files", spread}, {"fail", fail}}}};
}

// The transmit runs the server saw, by connection: the arguments of "user-transmit" and the
// protocol values before it.
struct Run
{
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> protocol;
};

// Connection 1 is the main one, so the search starts at 2. The result is in connection order, and
// the tests rely on that when they match runs to requests by index.
std::vector<Run> Runs(zvtest::TestServer &server, int connections)
{
    std::vector<Run> out;
    for (int c = 2; c <= connections; ++c) {
        Run run;
        for (auto &m : server.Messages(c)) {
            if (m.func == "protocol")
                for (auto &v : m.vars)
                    if (v.first != "func")
                        run.protocol.push_back(v);
            // The arguments are the variables with an empty name; named ones in the same message
            // are passed over.
            if (m.func == "user-transmit")
                for (auto &v : m.vars)
                    if (v.first.empty())
                        run.args.push_back(v.second);
        }
        // A connection that sent no unnamed argument is left out, so a check on the result's size
        // also shows that each expected run got its arguments.
        if (!run.args.empty())
            out.push_back(run);
    }
    return out;
}

// Gives "(none)" for a value that was not sent, which keeps it apart from one sent empty: "tag" is
// expected as "", while "app" is expected as "(none)" where the request had none. If a name
// repeats, the first one wins.
std::string Value(const Run &run, const std::string &name)
{
    for (auto &[n, v] : run.protocol)
        if (n == name)
            return v;
    return "(none)";
}

int Count(const std::vector<zvtest::RecordedMessage> &msgs, const std::string &func)
{
    int n = 0;
    for (auto &m : msgs)
        n += m.func == func;
    return n;
}

// The lambda holds the workspace by reference. Session calls it inside its constructor, before
// Init, so the path is in the Enviro by the time the client connects.
auto InWorkspace(const zvtest::Workspace &ws)
{
    return [&ws](Enviro &env, Client &) { env.Update("ZVCLIENTPATH", ws.root.c_str()); };
}

struct ArgsCase
{
    const char *name;
    Vars vars;
    std::vector<std::string> args;
    // Connections the request should open, and so also the number of "transmit ok" lines its user
    // should get.
    int runs;
};

TEST(ThreadedTransfer, RunsAtOnceWithTheRequestsArguments)
{
    // The second case gives its variables in a mixed order to show that the argument order is
    // fixed and not taken from the request. In the third, peer still opens two connections
    // although no -n is passed, and fileSize is given but yields no -z.
    const std::vector<ArgsCase> cases = {
        {"peer 4 and fileCount 100",
         {{"token", "T4"}, {"peer", "4"}, {"fileCount", "100"}},
         {"-tT4", "-n4", "-c100"},
         4},
        {"every argument, in order",
         {{"fileSize", "900"},
          {"doPublish", ""},
          {"clientSend", ""},
          {"token", "TA"},
          {"peer", "2"},
          {"scanSize", "64"},
          {"fileCount", "7"},
          {"blockCount", "3"},
          {"proxyload", ""},
          {"proxyverbose", ""},
          {"app", "tool"}},
         {"-tTA", "-b3", "-s64", "-r", "-p", "-n2", "-c7", "-z900"},
         2},
        {"no fileCount: no -n, -c or -z",
         {{"token", "TN"}, {"peer", "2"}, {"fileSize", "900"}},
         {"-tTN"},
         2},
    };
    zvtest::Workspace ws;
    std::vector<std::pair<std::string, std::string>> files;
    // Only the first case carries files, so its four runs share eight of them. The paths are
    // absolute, under the workspace root.
    for (int i = 0; i < 8; ++i)
        files.emplace_back(ws.Path("d/f" + std::to_string(i)), "file " + std::to_string(i));
    nlohmann::json commands = nlohmann::json::object();
    for (size_t i = 0; i < cases.size(); ++i)
        commands["user-c" + std::to_string(i)] = {
            ReceiveFiles(cases[i].vars, i == 0 ? files : decltype(files){})};
    // The server's unicode value makes every run learn a charset for its own connection.
    zvtest::Session s(commands, {{"server2", "50"}, {"unicode", "1"}}, InWorkspace(ws));
    // Read after the session has connected, so whatever connecting did to the charset is part of
    // the baseline and only the runs can make a difference.
    const int charsetBefore = GlobalCharSet::Get();

    std::vector<std::unique_ptr<RecordingUser>> users;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Held by pointer because the atomic members make the class impossible to move, which a
        // growing vector of objects would need. One user per case keeps the results apart for the
        // checks below.
        users.push_back(std::make_unique<RecordingUser>());
        // The commands go one after another, so the connections follow in case order: 2 to 5 for
        // the first, 6 and 7 for the second, 8 and 9 for the third.
        s.client.Run(("c" + std::to_string(i)).c_str(), users.back().get());
    }
    EXPECT_EQ(s.client.GetErrors(), 0);
    EXPECT_EQ(GlobalCharSet::Get(), charsetBefore) << "a run changed the caller's charset";
    Error e;
    s.client.Final(&e);
    // The main connection plus 4, 2 and 2 runs makes nine. Final has to come first, since the main
    // connection is one of those waited for.
    ASSERT_TRUE(s.server->WaitEnded(1 + 4 + 2 + 2));

    auto runs = Runs(*s.server, 1 + 4 + 2 + 2);
    ASSERT_EQ(runs.size(), 8u);
    // Runs on across the cases and is not reset: 0 to 3, then 4 and 5, then 6 and 7. That is why
    // runs[4] below is the first run of the second case.
    size_t at = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto &u = *users[i];
        EXPECT_EQ(u.overlaps, 0);
        EXPECT_EQ(u.errors, std::vector<std::string>{});
        EXPECT_EQ(u.infos, std::vector<std::string>(cases[i].runs, "transmit ok"));
        for (int r = 0; r < cases[i].runs; ++r, ++at) {
            EXPECT_EQ(runs[at].args, cases[i].args);
            EXPECT_EQ(Value(runs[at], "api"), "99999");
            EXPECT_EQ(Value(runs[at], "tag"), "");
        }
    }
    EXPECT_EQ(Value(runs[4], "app"), "tool");
    EXPECT_EQ(Value(runs[4], "proxyload"), "");
    EXPECT_EQ(Value(runs[0], "app"), "(none)");
    // A clean transfer sends nothing back on the main connection.
    auto main = s.server->Messages(1);
    EXPECT_EQ(Count(main, "user-c0") + Count(main, "user-c1") + Count(main, "user-c2"), 3);
    for (auto &m : main)
        EXPECT_TRUE(m.func.rfind("user-", 0) == 0 || m.func == "protocol" || m.func == "release2")
            << m.func;
    // Read wants a path relative to the root, so the root and the slash after it are cut off,
    // leaving for example "d/f0".
    for (auto &[path, content] : files)
        EXPECT_EQ(ws.Read(path.substr(ws.root.size() + 1)), content);
}

TEST(ThreadedTransfer, AFailedRunCountsOnceAndConfirmsOnce)
{
    zvtest::Workspace ws;
    nlohmann::json commands = {
        {"user-sync",
         {ReceiveFiles({{"token", "TF"}, {"peer", "3"}, {"confirm", "dm-TransferFailed"}}, {},
                       {1, 3})}}};
    zvtest::Session s(commands, {}, InWorkspace(ws));
    RecordingUser u;
    s.client.Run("sync", &u);
    EXPECT_EQ(s.client.GetErrors(), 1) << "one error for the transfer, however many runs failed";
    // Both failing runs reach the user as messages, while the client's error count rises by one
    // only.
    EXPECT_EQ(u.messages, std::vector<std::string>(2, "transmit failed"));
    EXPECT_EQ(u.overlaps, 0);
    Error e;
    s.client.Final(&e);
    ASSERT_TRUE(s.server->WaitEnded(4));
    EXPECT_EQ(Count(s.server->Messages(1), "dm-TransferFailed"), 1);
}

// A run asked for a transfer of its own refuses it: nothing fans out past the first request.
TEST(ThreadedTransfer, ARunIsNotSentAnotherTransfer)
{
    // The outer request opens two runs, and the nested one is put to each of them. The tokens TO
    // and TI differ so that the arguments show which request a run came from.
    nlohmann::json step = ReceiveFiles({{"token", "TO"}, {"peer", "2"}, {"confirm", "dm-Failed"}});
    step["receive_files"]["nested"] = {{"token", "TI"}, {"peer", "1"}, {"confirm", "dm-Refused"}};
    zvtest::Session s(nlohmann::json{{"user-sync", {step}}});
    RecordingUser u;
    s.client.Run("sync", &u);
    const std::string refused =
        "client-ReceiveFiles refused: a parallel transfer run may not start another transfer.";
    EXPECT_EQ(u.errors, std::vector<std::string>(2, refused));
    EXPECT_EQ(s.client.GetErrors(), 1);
    Error e;
    s.client.Final(&e);
    ASSERT_TRUE(s.server->WaitEnded(3));
    auto runs = Runs(*s.server, 3);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(s.server->Messages(4).empty()) << "only the first request's runs connect";
    for (auto &run : runs)
        EXPECT_EQ(run.args, std::vector<std::string>{"-tTO"});
    // Each run answers the nested request on its own connection, while the outer request's failure
    // is confirmed once on the main one.
    for (int c = 2; c <= 3; ++c)
        EXPECT_EQ(Count(s.server->Messages(c), "dm-Refused"), 1) << "run " << c;
    EXPECT_EQ(Count(s.server->Messages(1), "dm-Failed"), 1);
}

// A strategy of the caller's own: it records what it is asked and answers as told.
class FakeTransfer : public ClientTransfer
{
public:
    // The flag belongs to the test, because the object cannot be asked anything once it has been
    // deleted.
    explicit FakeTransfer(bool *deleted) : deleted(deleted) {}
    ~FakeTransfer() override { *deleted = true; }
    // Starts no runs. Arguments and values are copied into its own strings so that the test can
    // look at them after the command is over.
    int Transfer(ClientApi *, ClientUser *u, const char *cmd, StrArray &args, StrDict &pv,
                 int threads, Error *) override
    {
        ++calls;
        user = u;
        command = cmd;
        // Emptied on each call, so the lists describe the latest request only, while calls keeps
        // adding up.
        given.clear();
        for (int i = 0; i < args.Count(); ++i)
            given.emplace_back(args.Get(i)->Text());
        StrRef var, val;
        values.clear();
        for (int i = 0; pv.GetVar(i, var, val); ++i)
            values.emplace_back(std::string(var.Text()) + "=" + val.Text());
        runs = threads;
        return result;
    }
    bool *deleted;
    int calls = 0;
    int result = 0;
    int runs = -1;
    ClientUser *user = nullptr;
    std::string command;
    std::vector<std::string> given;
    std::vector<std::string> values;
};

void Collect(void *context, StrBuf *text)
{
    // context is the string handed to SetCallback. Appending by length keeps text that has a zero
    // byte in it whole.
    static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

TEST(ThreadedTransfer, ACallersTransferIsUsedAndKept)
{
    nlohmann::json commands = {
        {"user-a", {ReceiveFiles({{"token", "TC"}, {"peer", "3"}, {"app", "x"}})}},
        {"user-b", {ReceiveFiles({{"token", "TB"}, {"peer", "2"}, {"confirm", "dm-Failed"}})}},
        {"user-c", {ReceiveFiles({{"token", "TM"}, {"peer", "40"}, {"fileCount", "5"}})}},
        {"user-d", {ReceiveFiles({{"peer", "2"}})}}};
    zvtest::Session s(commands);
    // Declared before the user, so it is still there if the strategy is deleted when the user
    // goes.
    bool deleted = false;
    RecordingUser u;
    auto *fake = new FakeTransfer(&deleted);
    u.SetTransfer(fake);

    s.client.Run("a", &u);
    EXPECT_EQ(fake->calls, 1);
    EXPECT_EQ(fake->user, &u);
    EXPECT_EQ(fake->command, "transmit");
    EXPECT_EQ(fake->given, std::vector<std::string>{"-tTC"});
    EXPECT_EQ(fake->values, std::vector<std::string>{"app=x"});
    // The three runs show up only in this count: without a fileCount there is no -n among the
    // arguments.
    EXPECT_EQ(fake->runs, 3);
    EXPECT_EQ(s.client.GetErrors(), 0);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(u.GetTransfer(), fake);

    fake->result = 1; // one run failed
    s.client.Run("b", &u);
    EXPECT_EQ(s.client.GetErrors(), 1);

    // Past the cap: the cap's count of runs, told to the server too, and a debug line.
    std::string debug;
    ZVDebugConfig config;
    config.SetCallback(Collect, &debug);
    config.Install();
    zvtunable.Set("rpc=1");
    fake->result = 0;
    s.client.Run("c", &u);
    zvtunable.Unset("rpc");
    // Ends the capture before the checks, so later debug output does not reach the local string.
    zvdebughelp = nullptr;
    EXPECT_EQ(fake->runs, clientReceiveFilesMaxPeers);
    EXPECT_EQ(fake->given, (std::vector<std::string>{"-tTM", "-n32", "-c5"}));
    EXPECT_NE(debug.find("client-ReceiveFiles: 40 peers asked, 32 opened"), std::string::npos)
        << debug;

    // Without a token the request is refused: reported, counted, nothing run.
    s.client.Run("d", &u);
    EXPECT_EQ(fake->calls, 3);
    // The count adds up over the session: one from "b", none from "c" and one from this refusal.
    // The fake was not asked again, so its calls stay at 3.
    EXPECT_EQ(s.client.GetErrors(), 2);
    // The refusal is the only error with a text; the failed run of "b" was counted without one.
    EXPECT_EQ(u.errors.size(), 1u);

    auto replies = s.Replies();
    EXPECT_EQ(Count(replies["a"], "dm-Failed"), 0);
    EXPECT_EQ(Count(replies["b"], "dm-Failed"), 1);
    EXPECT_FALSE(deleted);
}

TEST(ThreadedTransfer, ExtensionsAndTheInterruptMaskAreAsBefore)
{
    zvtest::Workspace ws;
    nlohmann::json commands = {{"user-sync", {ReceiveFiles({{"token", "TX"}, {"peer", "2"}})}}};
    zvtest::Session s(commands, {}, InWorkspace(ws));
    // Built on the session's own client, so it reports the extension state of the connection that
    // runs the command.
    ClientApi api(&s.client);
    Error e;
    api.SetExtension(new ClientScript(&s.client), &e);
    ASSERT_FALSE(e.Test());
    RecordingUser u;
    u.watch = &api;
    s.client.Run("sync", &u);
    EXPECT_EQ(u.extensionsSeen, std::vector<bool>(2, false)) << "off while the runs go";
    EXPECT_TRUE(api.ExtensionsEnabled());
    EXPECT_FALSE(signaler.GetState());
    // Unmasked again: an interrupt now runs the clean-ups and ends the process.
    EXPECT_EXIT(signaler.Intr(), ::testing::ExitedWithCode(255), "");
}

} // namespace
