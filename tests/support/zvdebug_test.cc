// Tests of debug levels and debug output: levels per area, lines collected per thread and sent
// to a callback, a log stand-in or standard output, the timed prefix and masked secrets.
#include "support/zvdebug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/strbuf.h"

namespace {

// Stands in for the error log: records what it is given and counts its copies.
struct RecordingSink : ZVDebugSink
{
    std::vector<std::string> *lines;
    // Points at a counter outside the sink, so a test can still read it after the sinks are gone.
    // It is atomic because a copy may be deleted on another thread.
    std::atomic<int> *alive;

    RecordingSink(std::vector<std::string> *l, std::atomic<int> *a) : lines(l), alive(a)
    {
        ++*alive;
    }
    ~RecordingSink() override { --*alive; }
    void LogWrite(const StrPtr &text, int flag) override
    {
        // Each write becomes one entry, copied by its length. A nonzero flag shows as a suffix, so
        // a match with "plain\n" also proves that the flag was 0.
        lines->push_back(std::string(text.Text(), text.Length()) + (flag ? "<flag>" : ""));
    }
    // The copy writes to the same vector, and the caller owns it. The vector has no lock, so a
    // test must join the writing thread before reading the lines.
    ZVDebugSink *CloneSink() const override { return new RecordingSink(lines, alive); }
};

// The context must be the vector passed to SetCallback. One entry is added per call, so the size
// counts deliveries, not lines.
void Collect(void *context, StrBuf *text)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(text->Text(), text->Length());
}

class ZVDebugTest : public testing::Test
{
protected:
    int saved[ZVTunable::DebugCount];

    void SetUp() override
    {
        // Unsetting comes first, so that the saved levels are those beneath any set value.
        zvtunable.UnsetAll();
        for (int i = 0; i < ZVTunable::DebugCount; ++i)
            saved[i] = zvtunable.Value(i);
    }
    void TearDown() override
    {
        zvtunable.UnsetAll();
        // Needed after UnsetAll because a single level for all areas changes values without
        // marking them as set, and UnsetAll leaves such rows alone.
        for (int i = 0; i < ZVTunable::DebugCount; ++i)
            zvtunable.SetActive(i, saved[i]);
        zvdebughelp = nullptr;
    }
};

TEST_F(ZVDebugTest, SetLevelTakesAreaListsOrOneLevelForAll)
{
    zvdebug.SetLevel("rpc=5");
    EXPECT_EQ(zvtunable.Value(DT_RPC), 5);
    EXPECT_EQ(zvtunable.IsSet(DT_RPC), 1);
    EXPECT_EQ(zvdebug.Level(DT_RPC), 5);
    EXPECT_EQ(zvdebug.Level(DT_NET), 0);
    zvdebug.SetLevel("rpc=0,map=2,net.maxwait=30");
    EXPECT_EQ(zvdebug.Level(DT_RPC), 0);
    EXPECT_EQ(zvdebug.Level(DT_MAP), 2);
    EXPECT_EQ(zvtunable.Value(ZVT_NET_MAXWAIT), 30);

    zvdebug.SetLevel("3");
    for (int i = 0; i < ZVTunable::DebugCount; ++i) {
        EXPECT_EQ(zvtunable.Value(i), 3) << i;
        // Only rpc and map were set by name earlier. The bare 3 reached the other areas too, but
        // did not mark them as set.
        EXPECT_EQ(zvtunable.IsSet(i), i == DT_RPC || i == DT_MAP) << i;
    }
    EXPECT_EQ(zvtunable.Value(ZVT_NET_MAXWAIT), 30); // only the debug areas
}

TEST_F(ZVDebugTest, PrintSitesUseTheLargerOfOverrideAndGlobalLevel)
{
    zvdebug.SetLevel("net=5,ssl=1");
    // The override lives on its own thread. For print sites net gives max(5, 3) = 5 and ssl gives
    // max(1, 4) = 4, while GetLevel returns the override 3 by itself.
    std::thread t([] {
        zvtunable.SetTLocal("net=3,ssl=4");
        EXPECT_EQ(zvdebug.Level(DT_NET), 5);
        EXPECT_EQ(zvtunable.GetLevel("net"), 3);
        EXPECT_EQ(zvdebug.Level(DT_SSL), 4);
    });
    t.join();
    EXPECT_EQ(zvdebug.Level(DT_SSL), 1);
    EXPECT_EQ(zvdebug.Level(ZVT_SSL_KEYLOG_FILE), 0);
}

TEST_F(ZVDebugTest, ShowLevelsListsSetRowsOrAll)
{
    StrBuf out;
    zvdebug.ShowLevels(0, out);
    EXPECT_STREQ(out.Text(), "");

    zvtunable.Set("net.maxwait=60,rpc=5,ssl.keylog.file=/tmp/keys");
    zvdebug.ShowLevels(0, out);
    // Rows come out in table order, not in the order they were set: rpc is at 13, net.maxwait at
    // 257, and the string rows follow the numeric ones.
    EXPECT_STREQ(out.Text(), "rpc: 5\nnet.maxwait: 60\nssl.keylog.file: /tmp/keys\n");

    out.Clear();
    zvdebug.ShowLevels(1, out);
    std::string all = out.Text();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'),
              ZVTunable::NumericCount + ZVTunable::StringCount);
    EXPECT_EQ(all.rfind("db: 0\ndiff: 0\n", 0), 0u);
    // The leading newline ties each name to the start of a line. The last entry spans two lines to
    // show that the first string row directly follows the last numeric row.
    for (const char *line :
         {"\ntrack: -1\n", "\nfilesys.bufsize: 65536\n", "\nsecurity.digest: sha256\n",
          "\nssl.cipher.list: \n", "\nzlib.disable.optim: 0\nlbr.scan.ignore_pattern: \n"})
        EXPECT_NE(all.find(line), std::string::npos) << line;
}

TEST_F(ZVDebugTest, PartialLinesWaitForTheirNewline)
{
    std::vector<std::string> got;
    ZVDebugConfig config;
    config.SetCallback(Collect, &got);
    config.Install();

    zvdebug.printf("abc %d", 1);
    zvdebug.printf("; ");
    EXPECT_TRUE(got.empty());
    zvdebug.printf("def\n");
    std::string longLine(5000, 'x');
    zvdebug.printf("%s|%s\n", longLine.c_str(), "end");
    // A newline inside the text does not send it; only one at the end does. So "one\ntwo" waits,
    // and the next call delivers both lines as a single entry.
    zvdebug.printf("one\ntwo");
    zvdebug.printf("\n");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "abc 1; def\n");
    EXPECT_EQ(got[1], longLine + "|end\n");
    EXPECT_EQ(got[2], "one\ntwo\n");
    EXPECT_EQ(config.Buffer()->Length(), 0);
}

TEST_F(ZVDebugTest, PrintfKeepsErrno)
{
    std::vector<std::string> got;
    ZVDebugConfig config;
    config.SetCallback(Collect, &got);
    config.Install();
    // Set just before the call, so that a change by the formatting or the delivery would show.
    // Code may then print between a failed system call and its check of errno.
    errno = EACCES;
    zvdebug.printf("line %s\n", "x");
    EXPECT_EQ(errno, EACCES);
}

TEST_F(ZVDebugTest, LinesGoToTheLogWithTheTimedPrefixWhenAsked)
{
    std::vector<std::string> lines;
    std::atomic<int> alive{0};
    {
        // The sink is declared before the configuration and so outlives it. The configuration only
        // borrows it, and the count falls to 0 at the end of the scope.
        RecordingSink sink(&lines, &alive);
        ZVDebugConfig config;
        config.SetLog(&sink);
        config.Install();
        zvdebug.printf("plain\n");
        zvdebug.SetLevel("time=1");
        zvdebug.printf("stamped %d\n", 7);
        zvdebug.SetLevel("time=0");
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "plain\n");
    std::regex stamped(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \d{9} pid (\d+): stamped 7\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, stamped)) << lines[1];
    EXPECT_EQ(std::stoi(m[1]), getpid());
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(zvdebughelp, nullptr); // the destroyed configuration removed itself
}

TEST_F(ZVDebugTest, WithoutConfigurationOrLogLinesGoToStandardOutput)
{
    testing::internal::CaptureStdout();
    zvdebug.printf("direct %s\n", "line");
    {
        ZVDebugConfig config;
        config.Install();
        zvdebug.printf("collected ");
        zvdebug.printf("line\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "direct line\ncollected line\n");
}

TEST_F(ZVDebugTest, EventStampsTheNextLine)
{
    std::vector<std::string> got;
    ZVDebugConfig config;
    config.SetCallback(Collect, &got);
    config.Install();
    // The time level is not raised here, so the prefix comes from the event alone.
    zvdebug.Event();
    zvdebug.printf("after\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\d{4}/\d\d/\d\d .* pid \d+: after\n)")))
        << got[0];
}

TEST_F(ZVDebugTest, ThreadCloneGivesAnotherThreadItsOwnCopyOfTheLog)
{
    EXPECT_EQ(ZVDebugConfig::ThreadClone(), nullptr);

    std::vector<std::string> lines;
    std::atomic<int> alive{0};
    RecordingSink sink(&lines, &alive);
    std::vector<std::string> got;
    ZVDebugConfig config;
    config.SetLog(&sink);
    config.SetCallback(Collect, &got);
    config.Install();

    // The clone is made on the thread whose configuration is installed and then handed over. The
    // count of 2 is the original sink plus its copy.
    ZVDebugConfig *clone = ZVDebugConfig::ThreadClone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(alive, 2);
    std::thread t([clone] {
        // The installed configuration belongs to a thread, so the new thread starts without one
        // although the test's thread has its own.
        EXPECT_EQ(zvdebughelp, nullptr);
        clone->Install();
        zvdebug.printf("from the other thread\n"); // no callback in a clone: the log copy
        delete clone;
        EXPECT_EQ(zvdebughelp, nullptr);
    });
    t.join();
    EXPECT_EQ(alive, 1); // the clone owned and deleted its copy, not the original
    EXPECT_EQ(lines, std::vector<std::string>{"from the other thread\n"});
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(zvdebughelp, &config);
}

TEST_F(ZVDebugTest, AllocReportsTheRoomReservedBeyondThePendingText)
{
    ZVDebugConfig config;
    EXPECT_EQ(config.Alloc(80), 80);
    config.Buffer()->Set("12345");
    // With 5 characters pending, 80 - 5 = 75 are free. A request for 10 fits and reports all 75; a
    // request for 100 does not, so the buffer grows and reports 100.
    EXPECT_EQ(config.Alloc(10), 75); // 80 reserved already
    EXPECT_EQ(config.Alloc(100), 100);
}

TEST_F(ZVDebugTest, SecretVariablesAreMasked)
{
    const std::pair<const char *, bool> names[] = {
        {"password", true}, {"newPassword", true}, {"passwd", true}, {"ZVPASSWD", true},
        {"ticket", true},   {"ticketFile", true},  {"token", true},  {"ssoToken", true},
        {"user", false},    {"client", false},     {"data", false},  {"pass", false},
    };
    for (auto [name, secret] : names) {
        StrRef n(name), v("s3cr3t");
        EXPECT_EQ(ZVDebug::IsSecret(n), secret) << name;
        // The mask has eight characters and the value six, so the output does not give away the
        // length.
        EXPECT_STREQ(ZVDebug::Shown(n, v), secret ? "********" : "s3cr3t") << name;
    }
}

} // namespace
