// Host facts and the small system services: file names from settings or the home directory,
// the current directory, locks, standard-descriptor guards, timers and millisecond texts.
#include "sys/hostenv.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/hermetic.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strms.h"
#include "sys/checkfd.h"
#include "sys/enviro.h"
#include "sys/lockfile.h"
#include "sys/noecho.h"
#include "sys/pid.h"
#include "sys/timer.h"

namespace {

// Checks what the host services return against values the test sets up itself or asks of the
// system directly. Settings are put into a local Enviro, and an empty value stands for one that is
// not set. Tests that change the working directory, the standard descriptors or the terminal run
// in a forked child, which leaves the test process as it was. The child reports through its exit
// status, 0 for success, and leaves by _exit so that it never runs the test framework's own
// ending.
TEST(HostEnv, FileNamesFromSettingsOrHome)
{
    struct Case
    {
        const char *home;
        const char *tickets;
        int result;
        const char *name;
    } cases[] = {
        {"/home/u/", nullptr, 1, "/home/u/.zvtickets"},
        {"/home/u", nullptr, 1, "/home/u/.zvtickets"},
        {"", nullptr, 0, ""},
        {"/home/u", "/elsewhere/t", 1, "/elsewhere/t"},
    };
    // A home with or without a final slash gives one slash before the name; an empty home gives
    // failure and an empty name; a ZVTICKETS setting is used whole, without the home.
    for (const auto &c : cases) {
        Enviro env;
        env.Update("HOME", c.home);
        // Written even when the case has none, so that a value in the environment of whoever runs
        // the test cannot show through.
        env.Update("ZVTICKETS", c.tickets ? c.tickets : "");
        StrBuf out;
        EXPECT_EQ(HostEnv().GetTicketFile(out, &env) != 0, c.result != 0) << c.home;
        EXPECT_STREQ(out.Text(), c.name);
    }
    Enviro env;
    env.Update("HOME", "/h");
    env.Update("ZVTRUST", "");
    env.Update("ZVALIASES", "");
    StrBuf trust, aliases;
    HostEnv().GetTrustFile(trust, &env);
    HostEnv().GetAliasesFile(aliases, &env);
    EXPECT_STREQ(trust.Text(), "/h/.zvtrust");
    EXPECT_STREQ(aliases.Text(), "/h/.zvaliases");
}

TEST(HostEnv, UserHostAndCwd)
{
    Enviro env;
    env.Update("USER", "someone");
    env.Update("PWD", "/not/here");
    StrBuf user, host, cwd;
    EXPECT_EQ(HostEnv().GetUser(user, &env), 1);
    EXPECT_STREQ(user.Text(), "someone");
    EXPECT_EQ(HostEnv().GetHost(host), 1);
    EXPECT_GT(host.Length(), 0);
    HostEnv().GetCwd(cwd, &env);
    EXPECT_STREQ(cwd.Text(), "/not/here"); // PWD wins even when stale
    // With PWD empty the answer has to come from the system, so it must equal getcwd's.
    env.Update("PWD", "");
    HostEnv().GetCwd(cwd, &env);
    char real[4096];
    ASSERT_TRUE(getcwd(real, sizeof real));
    EXPECT_STREQ(cwd.Text(), real);
    env.Update("USER", "");
    EXPECT_EQ(HostEnv().GetUser(user, &env), 1); // from the password database
    // No user has the id -1 here, so a GetUid that left the variable alone would be noticed.
    int uid = -1;
    EXPECT_EQ(HostEnv().GetUid(uid), 1);
    EXPECT_EQ(uid, static_cast<int>(getuid()));
}

TEST(HostEnv, CwdTooLongForItsBuffer)
{
    pid_t pid = fork();
    if (pid == 0) {
        // Two names of 150 characters and their slashes add 302 characters to the temporary
        // folder's path.
        std::string dir = zvtest::MakeTempDir("deep") + "/" + std::string(150, 'd');
        mkdir(dir.c_str(), 0755);
        dir += "/" + std::string(150, 'e');
        mkdir(dir.c_str(), 0755);
        if (chdir(dir.c_str()) < 0)
            _exit(2);
        Enviro env;
        env.Update("PWD", "");
        StrBuf cwd;
        Error e;
        HostEnv().GetCwd(cwd, &e, &env);
        StrBuf t;
        e.Fmt(t);
        // On failure the name must be empty and the error must mention getcwd. Status 1 means this
        // check failed, 2 that the folder could not be entered.
        _exit(cwd.Length() == 0 && std::string(t.Text()).find("getcwd") != std::string::npos ? 0
                                                                                             : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LockFile, TypesAndContention)
{
    std::string path = zvtest::MakeTempDir("lock") + "/f";
    int a = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    // A second open of the same file, not a copy of the descriptor. Both belong to this process,
    // so the refusals below need locks that are held per open file.
    int b = open(path.c_str(), O_RDWR);
    // 5 is no lock type, and is refused before a lock is taken: the next call still succeeds.
    EXPECT_EQ(lockFile(a, 5), -1);
    EXPECT_EQ(lockFile(a, LOCKF_EX), 0);
    EXPECT_EQ(lockFile(b, LOCKF_EX_NB), -1);
    EXPECT_EQ(lockFile(b, LOCKF_SH_NB), -1);
    // A timed wait asks the callback, which gives up.
    int asked = 0;
    // Returning 0 ends the wait; the count shows that it was asked exactly once.
    auto giveUp = [](void *data) {
        ++*static_cast<int *>(data);
        return 0;
    };
    EXPECT_EQ(lockFile(b, LOCKF_EX, giveUp, &asked), -1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(lockFile(a, LOCKF_UN), 0);
    EXPECT_EQ(lockFile(b, LOCKF_SH_NB), 0);
    close(a);
    close(b);
}

TEST(CheckFd, StandardDescriptorsStayStandard)
{
    pid_t pid = fork();
    if (pid == 0) {
        // The old descriptor 1 must come back as a number of at least 3, with /dev/null now
        // standing at 1; equal device numbers prove that. A number above the standard ones, such
        // as 7, comes back unchanged.
        int moved = checkFd(1);
        struct stat st
        {
        }, null{};
        fstat(1, &st);
        stat("/dev/null", &null);
        bool ok = moved >= 3 && st.st_rdev == null.st_rdev && checkFd(7) == 7;
        // With descriptor 0 closed, the next open would land on it. checkStdio must fill the gap,
        // and F_GETFD succeeds only on an open descriptor.
        close(0);
        checkStdio(0);
        ok = ok && fcntl(0, F_GETFD) >= 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Timer, ReadingsAndText)
{
    Timer t;
    t.Start();
    EXPECT_EQ(t.Time(), 0);
    t.Restart();
    StrBuf text;
    t.Fmt(text);
    Timer u;
    // The reading differs from run to run, so the test compares texts: parsed and formatted again,
    // it must be the same.
    u.Parse(text);
    StrBuf again;
    u.Fmt(again);
    EXPECT_STREQ(again.Text(), text.Text());

    // Three digits are kept and the rest is cut, not rounded: 9999 gives 9.99 and 99999 gives
    // 99.9. Under a second there are always three decimals, so 5 gives .005.
    struct Case
    {
        int ms;
        const char *text;
    } cases[] = {{0, ".000"},     {5, ".005"},     {999, ".999"},   {1000, "1.00"},
                 {1234, "1.23"},  {9999, "9.99"},  {10000, "10.0"}, {12345, "12.3"},
                 {99999, "99.9"}, {100000, "100"}, {123456, "123"}};
    for (const auto &c : cases)
        EXPECT_STREQ(StrMs(c.ms).Text(), c.text) << c.ms;
}

TEST(Pid, Ids)
{
    Pid p;
    EXPECT_EQ(p.GetID(), static_cast<int>(getpid()));
    EXPECT_TRUE(p.CheckID(getpid()));
    EXPECT_NE(p.GetThreadID64(), 0);
}

} // namespace

namespace {

TEST(NoEcho, EchoOffWhileItLives)
{
    pid_t pid = fork();
    if (pid == 0) {
        // A pseudo-terminal gives the child a real terminal even when the tests run without one.
        // The slave can be opened only after grantpt and unlockpt.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0)
            _exit(2);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        // NoEcho takes no descriptor, so the terminal is put in place of standard input, where the
        // settings are read too.
        if (slave < 0 || dup2(slave, 0) < 0)
            _exit(3);
        termios before{};
        tcgetattr(0, &before);
        // Echo must be on at first, or seeing it off later would prove nothing.
        bool ok = before.c_lflag & ECHO;
        // Made with new so that its destructor runs at the delete, between the two readings of the
        // settings.
        auto *quiet = new NoEcho;
        termios during{};
        tcgetattr(0, &during);
        ok = ok && !(during.c_lflag & (ECHO | ECHOE | ECHOK | ECHONL));
        delete quiet;
        termios after{};
        tcgetattr(0, &after);
        ok = ok && after.c_lflag == before.c_lflag;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

} // namespace
