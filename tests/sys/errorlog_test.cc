// ErrorLog: where reports and text go (standard error, standard output, a log file, nowhere),
// the report layout, log-file failures, whole messages from several writers, and debug output
// routed to a log. Stream cases run in forked children whose streams are files.
#include "sys/errorlog.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/hermetic.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strops.h"
#include "support/zvdebug.h"

namespace {

// A missing file reads as an empty string, so an expectation of "" holds both when nothing was
// written and when the file was not created.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Capture fills this by position, so the order of the two members must stay out, then err.
struct Captured
{
    std::string out, err;
};

// Runs fn in a child whose standard output and error are files, and returns what they got.
Captured Capture(const std::function<void()> &fn)
{
    std::string dir = zvtest::MakeTempDir("capture");
    std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        // Replacing descriptors 1 and 2 themselves catches stdio output as well as direct writes
        // to the descriptors.
        dup2(e, 2);
        fn();
        // Standard output goes to a file here and may still sit in the stdio buffer. _exit does
        // not flush, so without this line that text would be lost.
        fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    // The exit status is not judged. A function that ends the process itself, as in the
    // assertion-log test, still gets its output returned.
    waitpid(pid, &status, 0);
    return {Slurp(out), Slurp(err)};
}

Error Warning()
{
    Error e;
    e.Set(MsgSupp::HidesVar) << "ZVPORT";
    return e;
}

// The text of MsgSupp::HidesVar with ZVPORT filled in, as Warning() builds it. It has no newline,
// because the expected reports add their own.
const char *hidesText = "Warning: environment variable hides registry definition of ZVPORT.";

TEST(ErrorLog, ReportLayoutsAndDestinations)
{
    // The table spells out the flags: 1 puts "Error warning:" and a tab before the text, 4 adds a
    // copy on standard error, and 0 gives the bare text with a newline. With no log set, reports
    // go to standard error; with "syslog", neither stream gets anything unless flag 4 is given.
    struct Case
    {
        const char *log;
        int flags;
        std::string out, err;
    } cases[] = {
        {nullptr, 1, "", std::string("Error warning:\n\t") + hidesText + "\n"},
        {nullptr, 0, "", std::string(hidesText) + "\n"},
        {"stdout", 0, std::string(hidesText) + "\n", ""},
        {"stdout", 4, std::string(hidesText) + "\n", std::string(hidesText) + "\n"},
        {"syslog", 0, "", ""},
        {"syslog", 4, "", std::string(hidesText) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.log ? c.log : "default") + " " + std::to_string(c.flags));
        Captured got = Capture([&] {
            // The log is made inside the child, after its streams have been replaced, so it cannot
            // hold on to the streams of the test program.
            ErrorLog log;
            if (c.log)
                log.SetLog(c.log);
            Error w = Warning();
            log.Report(&w, c.flags);
        });
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
    }
}

TEST(ErrorLog, EmptyErrorReportsNothingAndCallsNoHook)
{
    // Only the child's copy of this counter changes; the parent's stays 0. The verdict therefore
    // travels as text on the captured standard output.
    int calls = 0;
    Captured got = Capture([&] {
        ErrorLog log;
        log.SetHook(&calls, [](void *c, Error *) { ++*static_cast<int *>(c); });
        Error empty;
        // 7 is 1 + 2 + 4, the three flags these tests use, so even with the hook flag an empty
        // error must not reach the hook.
        log.Report(&empty, 7);
        if (calls)
            std::fputs("hook called", stdout);
        Error w = Warning();
        log.Report(&w, 0); // no hook flag
        log.Report(&w, 2);
        // Two real reports were made and only the second had the hook flag 2, so the count must be
        // exactly 1. The reports themselves go to standard error and do not disturb the text
        // compared below.
        if (calls == 1)
            std::fputs("hook once", stdout);
    });
    EXPECT_EQ(got.out, "hook once");
}

TEST(ErrorLog, LogFileInAMissingDirectory)
{
    std::string dir = zvtest::MakeTempDir("logs");
    // Neither a nor a/b exists yet, so the log has to create both directories before its file can
    // be opened.
    std::string path = dir + "/a/b/log.txt";
    ErrorLog log;
    log.SetTag("Tagged");
    log.SetLog(path.c_str());
    EXPECT_EQ(log.GetLogType(), ErrorLog::LOG_FILE);
    EXPECT_STREQ(log.Name(), path.c_str());
    EXPECT_STREQ(log.GetTag(), "Tagged");
    Error w = Warning();
    log.Report(&w, 1);
    log.LogWrite(StrRef("plain\n"), 0);
    // The tag takes the place of the word "Error" in the header that flag 1 adds. LogWrite puts
    // its text in the file as given, without a header.
    std::string want = std::string("Tagged warning:\n\t") + hidesText + "\nplain\n";
    EXPECT_EQ(Slurp(path), want);
    EXPECT_EQ(log.Size(), static_cast<long long>(want.size()));

    // A copy writes to the same file.
    ErrorLog copy(&log);
    copy.LogWrite(StrRef("copy\n"), 0);
    EXPECT_EQ(Slurp(path), want + "copy\n");

    Error e;
    log.Rename((path + ".old").c_str(), &e);
    EXPECT_FALSE(e.Test());
    // The object keeps its name after the rename, so this write starts a new file at the old path,
    // while the renamed file keeps everything written before, including the copy's line.
    log.LogWrite(StrRef("fresh\n"), 0);
    EXPECT_EQ(Slurp(path), "fresh\n");
    EXPECT_EQ(Slurp(path + ".old"), want + "copy\n");

    ErrorLog plain;
    // GetTag gives null until a tag is set, although reports from such a log are headed "Error".
    EXPECT_EQ(plain.GetTag(), nullptr);
    EXPECT_EQ(plain.Name(), nullptr);
    EXPECT_EQ(plain.Size(), 0);
}

// A failed stat gives -1, which has all bits set, so Mode(path) & 0222 is then 0222 and not 0. A
// missing file thus cannot pass for a read-only one in the checks below.
int Mode(const std::string &path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A rotated log is left read-only, so that writers still holding it move on to the new file;
// where it cannot be renamed (another file system) it is copied and the log truncated.
TEST(ErrorLog, RotationLeavesTheOldLogReadOnly)
{
    std::string dir = zvtest::MakeTempDir("rotate");
    std::string path = dir + "/log";
    ErrorLog log;
    log.SetLog(path.c_str());
    log.LogWrite(StrRef("one\n"), 0);
    Error e;
    log.Rename((dir + "/log.1").c_str(), &e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(Mode(dir + "/log.1") & 0222, 0);
    EXPECT_EQ(Slurp(dir + "/log.1"), "one\n");
    log.LogWrite(StrRef("two\n"), 0);
    EXPECT_EQ(Slurp(path), "two\n");

    struct stat here
    {
    }, shm{};
    // The copying path is taken only when a rename would cross file systems, which differing
    // device numbers show. Where there is no second file system the rest is skipped, after the
    // checks above have run.
    if (stat(dir.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to rotate onto";
    char other[] = "/dev/shm/zvrotateXXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    std::string target = std::string(other) + "/log.2";
    log.Rename(target.c_str(), &e);
    EXPECT_FALSE(e.Test());
    // The text and the mode are saved before the target and its directory are removed, and the
    // expectations use the saved values.
    std::string copied = Slurp(target);
    int mode = Mode(target);
    unlink(target.c_str());
    rmdir(other);
    EXPECT_EQ(copied, "two\n");
    EXPECT_EQ(mode & 0222, 0);
    EXPECT_EQ(Slurp(path), "");
    // The log was emptied in place, so writing has to start again at its beginning. A write at the
    // old offset of 4 would leave four zero bytes before "three".
    log.LogWrite(StrRef("three\n"), 0);
    EXPECT_EQ(Slurp(path), "three\n");
}

TEST(ErrorLog, UnwritableLogFileFallsBackToStandardError)
{
    std::string dir = zvtest::MakeTempDir("blocked");
    std::string file = dir + "/file";
    std::ofstream(file) << "x";
    std::string path = file + "/sub/log"; // below a plain file: never creatable
    Captured got = Capture([&] {
        ErrorLog log;
        log.SetLog(path.c_str());
        std::fputs(log.GetLogType() == ErrorLog::LOG_STDERR ? "stderr" : "other", stdout);
        // The bars cut standard error into three parts: what SetLog reported, what the first write
        // caused and what the second write caused.
        std::fputs("|", stderr);
        log.LogWrite(StrRef("lost\n"), 0);
        std::fputs("|", stderr);
        log.LogWrite(StrRef("asked\n"), 1);
    });
    EXPECT_EQ(got.out, "stderr");
    // Each write reports the file failure; only the one that asked reaches standard error.
    size_t bar1 = got.err.find('|'), bar2 = got.err.find('|', bar1 + 1);
    // This guards the substr calls. If no bar is found, bar1 is npos and bar1 + 1 wraps to 0, so
    // the second search fails as well and testing bar2 covers both.
    ASSERT_NE(bar2, std::string::npos) << got.err;
    EXPECT_NE(got.err.substr(0, bar1).find("Error error:\n\tmkdir: " + file + "/sub: "),
              std::string::npos);
    std::string second = got.err.substr(bar1 + 1, bar2 - bar1 - 1);
    EXPECT_NE(second.find("open for write: " + path), std::string::npos);
    EXPECT_EQ(second.find("lost"), std::string::npos);
    std::string third = got.err.substr(bar2 + 1);
    EXPECT_NE(third.find("open for write: " + path), std::string::npos);
    EXPECT_NE(third.find("asked\n"), std::string::npos);
}

TEST(ErrorLog, WritersSharingAFileKeepMessagesWhole)
{
    std::string path = zvtest::MakeTempDir("shared") + "/log";
    const int writers = 4, messages = 100;
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            ErrorLog log;
            log.SetLog(path.c_str());
            // Each process fills its lines with its own letter, so a line containing two letters,
            // or one of a wrong length, shows that two messages got mixed.
            std::string line(5000, static_cast<char>('a' + w));
            line += "\n";
            for (int i = 0; i < messages; ++i)
                log.LogWrite(StrRef(line.c_str()), 0);
            // Nothing is flushed here, so a message still held in a buffer after LogWrite returned
            // would be missing from the count of 4 * 100 = 400 lines.
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids)
        waitpid(pid, nullptr, 0);
    std::istringstream in(Slurp(path));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.size(), 5000u);
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
    EXPECT_EQ(count, writers * messages);
}

TEST(ErrorLog, DebugOutputRoutedToALog)
{
    std::string path = zvtest::MakeTempDir("debug") + "/log";
    // The log is declared before the config that is given its address, so it is destroyed after
    // it.
    ErrorLog log;
    log.SetLog(path.c_str());
    ZVDebugConfig config;
    config.SetLog(&log);
    config.Install();
    *config.Buffer() << "debug line\n";
    config.Output();
    EXPECT_NE(Slurp(path).find("debug line\n"), std::string::npos);
    // The caller owns the clone, and the unique_ptr deletes it. The clone writes to the same file
    // as the log it came from.
    std::unique_ptr<ZVDebugSink> clone(log.CloneSink());
    clone->LogWrite(StrRef("from clone\n"), 0);
    EXPECT_NE(Slurp(path).find("from clone\n"), std::string::npos);
}

} // namespace

TEST(ErrorLog, SupportLibraryFaultsGoToTheAssertionLog)
{
    // A misused support call has no caller to report to: the error log takes the fault (here into
    // its log file, with a copy on standard error) and the process ends.
    std::string path = zvtest::MakeTempDir("assertlog") + "/log";
    Captured c = Capture([&] {
        // AssertLog is shared by the whole process, and setting it in the child leaves the test
        // program's own log as it was.
        AssertLog.SetLog(path.c_str());
        StrBuf b("abc");
        // The same buffer is passed as input and output, which is the misuse under test. If the
        // call returned, the _exit after it would end the child with no fault recorded, and both
        // searches below would fail.
        StrOps::Replace(b, b, StrRef("a"), StrRef("b"));
        _exit(0);
    });
    const char *text = "Internal error: StrOps::Replace() input and output are the same!";
    EXPECT_NE(Slurp(path).find(text), std::string::npos) << Slurp(path);
    EXPECT_NE(c.err.find(text), std::string::npos) << c.err;
}
