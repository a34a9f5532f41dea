// Personal server creation against the `zvd` stand-in: the directory check, the configuration and
// ignore files byte for byte, the server program's arguments, and the commands that register it.
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/serverhelper.h"
#include "client/serverhelper_helper.h"
#include "msgs/msgclient.h"
#include "support/error.h"

namespace {

using zvtest::PersonalServerTest;
using zvtest::RecordingUser;

std::string ExpectedConfig(const std::string &charset, const std::string &user,
                           const std::string &client)
{
    // $configdir stays as plain text in the file and is filled in when the port is used: the later
    // starts in the log show dir + "/.zvroot" in its place. The single quotes inside the sh -c
    // text keep the root one argument when the folder name has blanks.
    return "ZVIGNORE=.zvignore\nZVCHARSET=" + charset + "\nZVINITROOT=$configdir\nZVUSER=" + user +
           "\nZVPORT=rsh:/bin/sh -c \"umask 077 && exec zvd -i -J off -r "
           "'$configdir/.zvroot'\"\nZVCLIENT=" +
           client + "\n";
}

// The block is added whole or not at all: an ignore file holding just "*.o" gets all seven lines
// appended, while one that already lists .zvroot gets none.
const char ExpectedIgnore[] = ".zvconfig\n.zvignore\n.svn\n.git\n.DS_Store\n.zvroot\n*.swp\n";

// Gives the permission bits alone, so a regular file's 0100600 becomes 0600. A file that can't be
// examined gives -1, which no expected mode can equal.
int Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Uses ls -A so that dot files count while "." and ".." do not. The path stands between single
// quotes, so it may hold blanks but no single quote.
std::vector<std::string> Listing(const std::string &dir)
{
    std::vector<std::string> out;
    std::string cmd = "ls -A '" + dir + "'";
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[512];
        // Each name must fit in the buffer with its newline, because the last character read is
        // cut off as the line end.
        while (fgets(line, sizeof line, p)) {
            std::string s(line);
            out.push_back(s.substr(0, s.size() - 1));
        }
        pclose(p);
    }
    return out;
}

// None of a, a/b and a/b/repo is there before the call, so Exists has to make the parents as well
// as the last folder.
TEST_F(PersonalServerTest, ExistsCreatesTheDirectoryAndMovesThere)
{
    std::string dir = work + "/a/b/repo";
    Error e;
    ServerHelper h(&e);
    ASSERT_FALSE(e.Test());
    h.dvcsDir.Set(dir.c_str());
    RecordingUser ui;
    EXPECT_EQ(h.Exists(&ui, &e), 0);
    EXPECT_FALSE(e.Test());
    EXPECT_TRUE(Listing(dir).empty()) << "the lock check leaves nothing behind";
    char cwd[4096];
    // getcwd reports a path with symbolic links resolved, so this comparison relies on work being
    // such a path too.
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(std::string(cwd), dir);
    EXPECT_EQ(ui.Joined(), "");
    // ZVCONFIG went to the user's enviro file.
    EXPECT_NE(ReadFile(std::getenv("ZVENVIRO")).find("ZVCONFIG=.zvconfig"), std::string::npos);
}

// The file the user already has under the name db.check must keep its content and must not be
// deleted with the lock check's own traces. The null user shows that Exists can run without anyone
// to report to.
TEST_F(PersonalServerTest, ExistsLeavesAnExistingLockFileNameAlone)
{
    std::string dir = work + "/repo";
    mkdir(dir.c_str(), 0755);
    WriteFile(dir + "/db.check", "mine\n");
    Error e;
    ServerHelper h(&e);
    h.dvcsDir.Set(dir.c_str());
    EXPECT_EQ(h.Exists(nullptr, &e), 0);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(ReadFile(dir + "/db.check"), "mine\n");
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"db.check"});
}

// A personal server counts as present when the .zvroot folder is there or when the settings name a
// ZVINITROOT. In both cases Exists returns 1 and leaves the Error unset, as the finding is an
// answer and not a failure.
TEST_F(PersonalServerTest, AnExistingRootIsReported)
{
    struct Case
    {
        const char *what;
        const char *config; // written as .zvconfig, or null
        bool makeRoot;
        // The message names the root as it was found: the relative .zvroot for the folder, but the
        // setting's own value for ZVINITROOT, even though the test makes no root folder in that
        // case.
        const char *shown;
    } cases[] = {
        {"a .zvroot directory", nullptr, true,
         "msg:Nothing to do - existing dvcs tree at .zvroot\n"},
        {"ZVINITROOT in the settings", "ZVINITROOT=/elsewhere\n", false,
         "msg:Nothing to do - existing dvcs tree at /elsewhere\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = work + "/root" + std::to_string(n++);
        mkdir(dir.c_str(), 0755);
        if (c.makeRoot)
            mkdir((dir + "/.zvroot").c_str(), 0755);
        if (c.config)
            WriteFile(dir + "/.zvconfig", c.config);
        Error e;
        ServerHelper h(&e);
        h.dvcsDir.Set(dir.c_str());
        RecordingUser ui;
        EXPECT_EQ(h.Exists(&ui, &e), 1);
        EXPECT_FALSE(e.Test());
        EXPECT_EQ(ui.Joined(), c.shown);
        // Quiet: the same answer, nothing shown.
        ServerHelper q(&e);
        q.dvcsDir.Set(dir.c_str());
        // Quiet mode may drop the message only; the result must still be 1, since callers decide
        // on it whether to create a server.
        q.SetQuiet();
        RecordingUser quiet;
        EXPECT_EQ(q.Exists(&quiet, &e), 1);
        EXPECT_EQ(quiet.Joined(), "");
    }
}

// Follows one complete creation in order: the three files, the creating start, the two registering
// commands, the file modes, and a second call that must do nothing.
TEST_F(PersonalServerTest, InitWritesTheFilesRunsTheServerAndRegistersIt)
{
    std::string dir = work + "/repo";
    Error e;
    ServerHelper h(&e);
    h.dvcsDir.Set(dir.c_str());
    h.user.Set("bob");
    h.client.Set("bob-ws");
    ASSERT_EQ(h.Exists(nullptr, &e), 0);
    StrRef c0("-C0");
    h.SetCaseFlag(&c0, &e);
    h.unicode = 0;
    RecordingUser ui;
    EXPECT_EQ(h.InitLocalServer(&ui, &e), 0);
    EXPECT_FALSE(e.Test()) << ui.Joined();

    EXPECT_EQ(ReadFile(dir + "/.zvconfig"), ExpectedConfig("none", "bob", "bob-ws"));
    EXPECT_EQ(ReadFile(dir + "/.zvignore"), ExpectedIgnore);
    // The server takes its id from the client name, not from the user or the folder.
    EXPECT_EQ(ReadFile(dir + "/.zvroot/server.id"), "bob-ws\n");
    auto starts = Logged("");
    ASSERT_GE(starts.size(), 1u);
    EXPECT_EQ(starts[0], (std::vector<std::string>{"-r", dir + "/.zvroot", "-xnn", "-u", "bob",
                                                   "-C0", "-q", "-Joff"}));
    // Later starts come through the configuration's port.
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_EQ(starts[i], (std::vector<std::string>{"-i", "-J", "off", "-r", dir + "/.zvroot"}));
    // With no remote loaded and no default stream set, both registering commands run once with
    // "-i" as their single argument.
    EXPECT_EQ(Logged("server"), (std::vector<std::vector<std::string>>{{"-i"}}));
    EXPECT_EQ(Logged("switch"), (std::vector<std::vector<std::string>>{{"-i"}}));
    // The server ran under umask 077; the configuration follows the umask in force.
    EXPECT_EQ(Mode(dir + "/.zvroot/server.id"), 0600);
    // umask can be read only by setting it, so it is set to 0 and put straight back. With a mask
    // of 022, for example, the configuration must have mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(Mode(dir + "/.zvconfig"), 0666 & ~static_cast<int>(mask));

    // Once only.
    RecordingUser again;
    // The second call on the same object also returns 0, so the unchanged number of logged starts
    // is what shows that nothing ran again.
    EXPECT_EQ(h.InitLocalServer(&again, &e), 0);
    EXPECT_EQ(Logged("").size(), starts.size());
}

// With umask 027 the files the helper writes get 0666 & ~027 = 0640. The server's own file stays
// at 0600, because the server is started under umask 077 whatever the caller has in force.
TEST_F(PersonalServerTest, ConfigurationFollowsTheUmaskInForce)
{
    std::string dir = work + "/masked";
    mode_t old = umask(027);
    Error e;
    ServerHelper h(&e);
    h.dvcsDir.Set(dir.c_str());
    h.user.Set("bob");
    h.client.Set("ws");
    h.Exists(nullptr, &e);
    StrRef c0("0");
    h.SetCaseFlag(&c0, &e);
    h.unicode = 0;
    RecordingUser ui;
    EXPECT_EQ(h.InitLocalServer(&ui, &e), 0);
    // The mask belongs to the whole process, so it goes back before the checks and doesn't reach
    // the tests that follow.
    umask(old);
    EXPECT_EQ(Mode(dir + "/.zvconfig"), 0640);
    EXPECT_EQ(Mode(dir + "/.zvignore"), 0640);
    EXPECT_EQ(Mode(dir + "/.zvroot/server.id"), 0600);
}

// The case flag may come as "-C0" or as a bare digit, so "1" becomes -C1, and "x", which is no
// number, falls back to -C0.
TEST_F(PersonalServerTest, InitArgumentsFollowCaseAndUnicode)
{
    struct Case
    {
        const char *caseFlag;
        int unicode;
        const char *user;
        // The -x option is "-xnn" without unicode and "-xn" with it, and gains an "e" when the
        // user name had to be encoded. In the last case the two UTF-8 bytes C3 B8 become %C3%B8
        // and the dot becomes %2E, giving b%C3%B8b%2Ex.
        std::vector<std::string> tail; // after "-r ROOT"
    } cases[] = {
        {"-C0", 0, "bob", {"-xnn", "-u", "bob", "-C0", "-q", "-Joff"}},
        {"1", 0, "bob", {"-xnn", "-u", "bob", "-C1", "-q", "-Joff"}},
        {"-C2", 1, "bob", {"-xn", "-u", "bob", "-C2", "-q", "-Joff"}},
        {"x",
         1,
         "b\xc3\xb8"
         "b.x",
         {"-xne", "-u", "b%C3%B8b%2Ex", "-C0", "-q", "-Joff"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        std::string dir = work + "/args" + std::to_string(n++);
        // The log grows across the cases, so it is removed here to make starts[0] the creating
        // start of this case.
        unlink(logPath.c_str());
        Error e;
        ServerHelper h(&e);
        h.dvcsDir.Set(dir.c_str());
        h.user.Set(c.user);
        h.client.Set("ws");
        h.charset.Set("utf8");
        h.Exists(nullptr, &e);
        StrRef flag(c.caseFlag);
        h.SetCaseFlag(&flag, &e);
        h.unicode = c.unicode;
        RecordingUser ui;
        EXPECT_EQ(h.InitLocalServer(&ui, &e), 0) << ui.Joined();
        auto starts = Logged("");
        ASSERT_FALSE(starts.empty());
        std::vector<std::string> want{"-r", dir + "/.zvroot"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(starts[0], want);
        // The utf8 charset given above does not reach the file: the line depends on the unicode
        // choice alone, auto for 1 and none for 0.
        EXPECT_NE(
            ReadFile(dir + "/.zvconfig").find(c.unicode ? "ZVCHARSET=auto\n" : "ZVCHARSET=none\n"),
            std::string::npos);
    }
}

// When the creating start fails, the folder must be as it was before: a configuration made by the
// call is removed, and one that was there gets its old bytes back without the appended block.
TEST_F(PersonalServerTest, AFailingServerTakesBackWhatInitWrote)
{
    setenv("ZVD_INIT_FAIL", "cannot create the database", 1);
    struct Case
    {
        const char *what;
        const char *before; // the configuration file's content before, or null
    } cases[] = {{"a new configuration", nullptr}, {"an existing one", "ZVEDITOR=vi\n"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = work + "/fail" + std::to_string(n++);
        mkdir(dir.c_str(), 0755);
        if (c.before)
            WriteFile(dir + "/.zvconfig", c.before);
        Error e;
        ServerHelper h(&e);
        h.dvcsDir.Set(dir.c_str());
        h.user.Set("bob");
        h.Exists(nullptr, &e);
        StrRef c0("-C0");
        h.SetCaseFlag(&c0, &e);
        h.unicode = 0;
        RecordingUser ui;
        // A failed start has its own result, 3, and the user sees both the server's message and
        // the helper's summary. The repeated call at the end returns 0 although no server was
        // made.
        EXPECT_EQ(h.InitLocalServer(&ui, &e), 3);
        EXPECT_TRUE(e.CheckId(MsgClient::InitServerFail));
        EXPECT_NE(ui.Joined().find("msg:cannot create the database\n"), std::string::npos);
        EXPECT_NE(ui.Joined().find("zvd server failed to initialize."), std::string::npos);
        if (c.before) {
            EXPECT_EQ(ReadFile(dir + "/.zvconfig"), c.before);
        } else {
            EXPECT_FALSE(Exists(dir + "/.zvconfig"));
        }
        EXPECT_FALSE(Exists(dir + "/.zvroot"));
        EXPECT_FALSE(Exists(dir + "/.zvignore"));
        EXPECT_EQ(h.InitLocalServer(&ui, &e), 0) << "a failed creation is not retried";
    }
}

// Settings the user already has stay at the top and the new block follows them. The configuration
// is appended to in both cases, the ignore file only when it does not mention .zvroot yet.
TEST_F(PersonalServerTest, ExistingFilesAreAppendedTo)
{
    struct Case
    {
        const char *what;
        const char *ignoreBefore;
        bool ignoreChanged;
    } cases[] = {{"an ignore file without .zvroot", "*.o\n", true},
                 {"an ignore file with .zvroot", "*.o\n.zvroot\n", false}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = work + "/append" + std::to_string(n++);
        mkdir(dir.c_str(), 0755);
        WriteFile(dir + "/.zvconfig", "ZVEDITOR=vi\n");
        WriteFile(dir + "/.zvignore", c.ignoreBefore);
        Error e;
        ServerHelper h(&e);
        h.dvcsDir.Set(dir.c_str());
        h.user.Set("bob");
        h.client.Set("ws");
        h.Exists(nullptr, &e);
        StrRef c1("-C1");
        h.SetCaseFlag(&c1, &e);
        h.unicode = 1;
        RecordingUser ui;
        EXPECT_EQ(h.InitLocalServer(&ui, &e), 0) << ui.Joined();
        EXPECT_EQ(ReadFile(dir + "/.zvconfig"),
                  "ZVEDITOR=vi\n" + ExpectedConfig("auto", "bob", "ws"));
        EXPECT_EQ(ReadFile(dir + "/.zvignore"),
                  std::string(c.ignoreBefore) + (c.ignoreChanged ? ExpectedIgnore : ""));
    }
}

TEST_F(PersonalServerTest, ADirectoryWithQuotesIsQuotedForTheShell)
{
    // The name holds a blank, both kinds of quotes and a command substitution. If a shell ever
    // expanded the last, a file named pwned would appear in the current folder, which is why dir
    // and work are both searched for it at the end.
    std::string dir = work + "/it's \"mine\" $(touch pwned)";
    Error e;
    ServerHelper h(&e);
    h.dvcsDir.Set(dir.c_str());
    h.user.Set("bob");
    h.client.Set("ws");
    h.Exists(nullptr, &e);
    StrRef c0("-C0");
    h.SetCaseFlag(&c0, &e);
    h.unicode = 0;
    RecordingUser ui;
    EXPECT_EQ(h.InitLocalServer(&ui, &e), 0) << ui.Joined();
    EXPECT_FALSE(e.Test());
    // The registering commands reached the server through the quoted port.
    EXPECT_EQ(Logged("server").size(), 1u);
    auto starts = Logged("");
    ASSERT_GE(starts.size(), 2u);
    // A start through the port ends with "-r" and the root, so the last argument must be the full
    // path, unsplit and with its quotes intact.
    EXPECT_EQ(starts[1].back(), dir + "/.zvroot");
    EXPECT_FALSE(Exists(dir + "/pwned"));
    EXPECT_FALSE(Exists(work + "/pwned"));
}

// The configuration holds one setting per line, so this user name would otherwise add a ZVPORT
// line of its own. The refusal has to come before any file is written and before the server is
// started, hence the missing file and the empty log.
TEST_F(PersonalServerTest, ALineBreakInAValueIsRefused)
{
    std::string dir = work + "/nl";
    Error e;
    ServerHelper h(&e);
    h.dvcsDir.Set(dir.c_str());
    h.user.Set("bob\nZVPORT=elsewhere:1666");
    h.client.Set("ws");
    h.Exists(nullptr, &e);
    StrRef c0("-C0");
    h.SetCaseFlag(&c0, &e);
    h.unicode = 0;
    RecordingUser ui;
    EXPECT_NE(h.InitLocalServer(&ui, &e), 0);
    EXPECT_TRUE(e.Test());
    EXPECT_FALSE(Exists(dir + "/.zvconfig"));
    EXPECT_TRUE(Logged("").empty());
}

// Both choices must be made before InitLocalServer, and -1 stands for a unicode choice not made.
// The call returns 0 here as it does on success, so a caller has to test the Error to notice the
// refusal.
TEST_F(PersonalServerTest, InitNeedsCaseAndUnicode)
{
    struct Case
    {
        const char *caseFlag; // null: not set
        int unicode;
        const ErrorId *want;
    } cases[] = {{nullptr, 0, &MsgClient::InitCaseFlagUnset},
                 {"-C0", -1, &MsgClient::InitUnicodeUnset}};
    for (const Case &c : cases) {
        Error e;
        ServerHelper h(&e);
        // Both cases can share one folder because a refused call leaves no configuration behind
        // for the next.
        h.dvcsDir.Set((work + "/unset").c_str());
        h.Exists(nullptr, &e);
        if (c.caseFlag) {
            StrRef f(c.caseFlag);
            h.SetCaseFlag(&f, &e);
        }
        h.unicode = c.unicode;
        RecordingUser ui;
        EXPECT_EQ(h.InitLocalServer(&ui, &e), 0);
        EXPECT_TRUE(e.CheckId(*c.want));
        EXPECT_FALSE(Exists(work + "/unset/.zvconfig"));
    }
}

TEST(ServerHelperNames, CaseFlagsAndStreamNames)
{
    // A number outside 0 to 2 is refused and leaves caseFlag empty, as "3" and "-1" show, while
    // text that is no number is taken as -C0.
    struct CaseFlag
    {
        const char *in;
        const char *stored; // null: refused
    } flags[] = {{"-C2", "-C2"}, {"1", "-C1"}, {"3", nullptr}, {"-1", nullptr}, {"x", "-C0"}};
    for (const CaseFlag &c : flags) {
        SCOPED_TRACE(c.in);
        Error e;
        ServerHelper h(&e);
        StrRef in(c.in);
        h.SetCaseFlag(&in, &e);
        EXPECT_EQ(e.Test() != 0, c.stored == nullptr);
        EXPECT_EQ(std::string(h.caseFlag.Text()), c.stored ? c.stored : "");
    }
    // A stream is a bare name or //depot/name, and "//depot/" with nothing after the slash passes
    // as well. Further levels, empty parts, "*", "..." and "@" are refused, and streamSet stays 0
    // then.
    struct Stream
    {
        const char *name;
        bool valid;
    } streams[] = {{"main", true},     {"//depot/main", true},      {"//depot/", true},
                   {"//depot", false}, {"//depot/main/dev", false}, {"///depot/main", false},
                   {"ma*in", false},   {"//d/m...", false},         {"//depot//main", false},
                   {"a@b", false}};
    for (const Stream &s : streams) {
        SCOPED_TRACE(s.name);
        Error e;
        ServerHelper h(&e);
        StrRef in(s.name);
        h.SetDefaultStream(&in, &e);
        EXPECT_EQ(e.Test() == 0, s.valid);
        EXPECT_EQ(h.streamSet, s.valid ? 1 : 0);
        if (!s.valid) {
            EXPECT_TRUE(e.CheckId(MsgClient::NotValidStreamName));
        }
    }
}

// GetStreamName takes the first two parts of a map line's left side, and Trim gives what follows
// them. From "//depot/main/a/x //r/x" come "//depot/main" and "a/x"; quotes around a side with
// blanks are dropped. A line with too few parts gives an empty stream, and Trim is not tried on
// it.
TEST(ServerHelperNames, MapLineHelpers)
{
    struct Case
    {
        const char *line;
        const char *stream;
        const char *rest;
    } cases[] = {
        {"//depot/main/... //remote/...", "//depot/main", "..."},
        {"//depot/main/a/x //r/x", "//depot/main", "a/x"},
        {"\"//depot/main/a b/...\" \"//r/a b/...\"", "//depot/main", "a b/..."},
        {"//d", "", nullptr},
        {"//depot", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        StrBuf stream;
        StrRef line(c.line);
        ServerHelper::GetStreamName(&stream, line);
        EXPECT_EQ(std::string(stream.Text()), c.stream);
        if (c.rest) {
            char *t = ServerHelper::Trim(stream, line);
            EXPECT_EQ(std::string(t), c.rest);
            // Trim hands over a buffer that the caller owns and must release with free, not
            // delete.
            std::free(t);
        }
    }
    Error e;
    ServerHelper h(&e);
    // Asking is also recording: the first question about a name answers 0 and notes it, so the
    // same question later answers 1. Asking about b in between does not disturb a.
    StrRef a("//depot/a"), b("//depot/b");
    EXPECT_EQ(h.StreamExists(a), 0);
    EXPECT_EQ(h.StreamExists(b), 0);
    EXPECT_EQ(h.StreamExists(a), 1);
}

// With a debug text, "-J off" gives way to a -v option in the port. The text holds a blank, so it
// is quoted in the file, and the shell must pass it on as the single argument "-vrpc=3 net=1".
TEST_F(PersonalServerTest, ADebugTextReplacesTheJournalOptionAndShowsAllOutput)
{
    std::string dir = work + "/debug";
    Error e;
    ServerHelper h(&e);
    h.dvcsDir.Set(dir.c_str());
    h.user.Set("bob");
    h.client.Set("ws");
    h.debug.Set("rpc=3 net=1");
    h.Exists(nullptr, &e);
    StrRef c0("-C0");
    h.SetCaseFlag(&c0, &e);
    h.unicode = 0;
    zvtest::RecordingUser ui;
    EXPECT_EQ(h.InitLocalServer(&ui, &e), 0) << ui.Joined();
    EXPECT_NE(ReadFile(dir + "/.zvconfig").find("exec zvd -i -v'rpc=3 net=1' -r '$configdir"),
              std::string::npos);
    auto starts = Logged("");
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[1], (std::vector<std::string>{"-i", "-vrpc=3 net=1", "-r", dir + "/.zvroot"}));
    // The switch's own report is shown only with a debug text.
    EXPECT_NE(ui.Joined().find("info:-i - created"), std::string::npos) << ui.Joined();
}

} // namespace
