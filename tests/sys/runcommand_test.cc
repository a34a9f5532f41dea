// RunArgs, RunArgv, RunCommand and RunCommandIo against real children: quoting that the shell
// cannot misread, exit statuses, pipes, socket pairs and descriptor hygiene.
#include "sys/runcommand.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/hermetic.h"
#include "msgs/msgsupp.h"
#include "support/error.h"

namespace {

// Gives the message as plain text, both for substring checks and for the output of a failed
// assertion.
std::string Fmt(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return b.Text();
}

// A file that cannot be opened reads as an empty string, so a child that never wrote its output
// shows up as a mismatch in the comparison.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything.
int OpenFds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

// Arguments a shell would split, expand or run if it ever saw them unquoted.
const std::vector<std::string> &Hostile(const std::string &canary)
{
    // One static vector is refilled on each call, so a returned reference shows the arguments of
    // the latest canary.
    static std::vector<std::string> args;
    args = {"two words",
            "it's",
            "say \"hi\"",
            "x; touch " + canary,
            "$(touch " + canary + ")",
            "`touch " + canary + "`",
            "'; touch " + canary + "; '",
            "\"; touch " + canary + "; \"",
            "a && touch " + canary,
            "",
            "tab\there",
            "back\\slash \\' \\\"",
            "$HOME ~ * ?",
            "\"\"",
            "line\nbreak"};
    return args;
}

// Writes its arguments after the first, NUL-separated, into the file named by the first.
const char *dumpScript = "import sys; open(sys.argv[1], 'w').write('\\0'.join(sys.argv[2:]))";

// Builds the same bytes dumpScript writes: a NUL between arguments and none at the end. Empty
// arguments stay visible, as "a", "", "b" gives two NULs in a row.
std::string Joined(const std::vector<std::string> &args)
{
    std::string s;
    for (size_t i = 0; i < args.size(); ++i)
        s += (i ? std::string(1, '\0') : std::string()) + args[i];
    return s;
}

TEST(RunCommand, HostileArgumentsArriveWholeThroughEveryPath)
{
    std::string dir = zvtest::MakeTempDir("canary");
    std::string canary = dir + "/CANARY";
    const auto &args = Hostile(canary);

    // Bit by bit: paths 0 and 1 build a RunArgs text that needs quoting, 2 and 3 a RunArgv vector;
    // the even ones run through RunCommand, the odd ones through RunCommandIo. Each path has its
    // own output file, so a stale result cannot pass for a new one.
    for (int path = 0; path < 4; ++path) {
        SCOPED_TRACE(path);
        std::string out = dir + "/out" + std::to_string(path);
        Error e;
        if (path < 2) {
            RunArgs cmd;
            cmd << "/usr/bin/python3"
                << "-c" << dumpScript << out.c_str();
            for (const auto &a : args)
                cmd.AddArg(a.c_str());
            if (path == 0) {
                // Through the shell.
                RunCommand rc;
                rc.Run(cmd, &e);
            } else {
                // Split into words and run directly.
                RunCommandIo rc;
                StrBuf output;
                EXPECT_EQ(rc.Run(cmd, StrRef(""), output, &e), 0) << output.Text();
            }
        } else {
            RunArgv cmd;
            cmd << "/usr/bin/python3"
                << "-c" << dumpScript << out.c_str();
            for (const auto &a : args)
                cmd.AddArg(a.c_str());
            if (path == 2) {
                RunCommand rc;
                rc.Run(cmd, &e);
            } else {
                RunCommandIo rc;
                StrBuf output;
                EXPECT_EQ(rc.Run(cmd, StrRef(""), output, &e), 0) << output.Text();
            }
        }
        EXPECT_FALSE(e.Test()) << Fmt(e);
        EXPECT_EQ(Slurp(out), Joined(args));
    }
    // The comparison above shows that the arguments arrived whole; this shows that none of them
    // was also executed on the way, since every injected command would create this file.
    EXPECT_NE(access(canary.c_str(), F_OK), 0) << "an argument ran a command";
}

TEST(RunCommand, QuotedTextsReadBackAsTheArguments)
{
    struct Case
    {
        const char *arg;
        const char *text;
    } cases[] = {
        {"plain", "plain"}, {"a b", "'a b'"}, {"it's", "'it'\"'\"'s'"}, {"", "''"}, {"$x", "'$x'"},
    };
    // Checks the round trip, text and then split. For "it's" the single quotes close before the
    // apostrophe, which stands in double quotes, and then open again. The empty argument must
    // become '' or it would vanish from the text and Argc would count 0 instead of 1.
    for (const auto &c : cases) {
        RunArgs a;
        a.AddArg(c.arg);
        EXPECT_EQ(std::string(a.Text().Text()), c.text);
        char *argv[4];
        ASSERT_EQ(a.Argc(argv, 4), 1);
        EXPECT_STREQ(argv[0], c.arg);
    }
    // Without single quotes the split is the double-quote word split.
    RunArgs plain(StrRef("a \"b c\" d\"\"e"));
    char *argv[8];
    // The words are a, then b c with its quotes removed, then d"e: inside a word a doubled double
    // quote stands for one literal quote.
    ASSERT_EQ(plain.Argc(argv, 8), 3);
    EXPECT_STREQ(argv[1], "b c");
    EXPECT_STREQ(argv[2], "d\"e");

    RunArgv v;
    // Each blank ends a word here, so the two blanks enclose an empty one, which Text has to show
    // as ''.
    v.AddCmd("x  y");
    StrBuf t;
    EXPECT_STREQ(v.Text(t), "x '' y");
}

TEST(RunCommand, ShellStatusRules)
{
    struct Case
    {
        const char *cmd;
        int ignoreExit;
        bool fails;
    } cases[] = {
        {"exit 0", 0, false},    {"exit 1", 0, true},   {"exit 1", 1, false},
        {"exit 127", 1, true},   {"exit 126", 1, true}, {"exit 130", 1, true},
        {"kill -9 $$", 1, true},
    };
    // With ignoreExit set, exit 1 is excused, but 126, 127, 130 and death by a signal still count
    // as failures.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        RunArgs a(StrRef(c.cmd));
        RunCommand rc;
        Error e;
        rc.Run(a, &e, c.ignoreExit);
        EXPECT_EQ(e.Test() != 0, c.fails);
        if (c.fails) {
            EXPECT_NE(Fmt(e).find("Execution Failed"), std::string::npos);
        }
    }
    // An argument vector whose program cannot be found fails like the shell's 127.
    RunArgv missing;
    missing << "/nonexistent/program";
    RunCommand rc;
    Error e;
    rc.Run(missing, &e, 1);
    EXPECT_TRUE(e.Test());
}

// Output and error text land in one buffer with the final newline dropped, and a failing child
// that printed nothing gets a stock text instead. Death by a signal is reported as 128 plus its
// number, so SIGKILL gives 137 and SIGTERM 143.
TEST(RunCommandIo, OutputAndExitStatus)
{
    struct Case
    {
        const char *script;
        const char *input;
        int code;
        const char *output;
    } cases[] = {
        {"echo out; echo err >&2", "", 0, "out\nerr"},
        {"exit 3", "", 3, "no error message"},
        {"cat; exit 2", "fed in\n", 2, "fed in"},
        {"echo dying; kill -9 $$", "", 128 + 9, "dying"},
        {"kill -TERM $$", "", 128 + 15, "no error message"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        RunArgv a;
        a << "/bin/sh"
          << "-c" << c.script;
        RunCommandIo rc;
        StrBuf out;
        Error e;
        EXPECT_EQ(rc.Run(a, StrRef(c.input), out, &e), c.code);
        EXPECT_STREQ(out.Text(), c.output);
    }
}

TEST(RunCommand, MissingProgramAndEmptyCommand)
{
    RunArgv a;
    a << "/nonexistent/zv-no-such-program";
    RunCommand rc;
    // Seeded with a value other than -1, so the checks below prove that a failed RunChild resets
    // both descriptors and the caller cannot close a number it does not own.
    int fds[2] = {7, 7};
    Error e;
    rc.RunChild(a, RCF_PIPES, fds, &e);
    // The failed exec is reported by RunChild itself, with the program and the system's reason,
    // rather than later as an exit status.
    EXPECT_NE(Fmt(e).find("Execution Failed: /nonexistent/zv-no-such-program: No such file"),
              std::string::npos)
        << Fmt(e);
    EXPECT_EQ(fds[0], -1);
    EXPECT_EQ(fds[1], -1);

    RunArgs empty;
    // A separate Error, because e still holds the failure from above.
    Error e2;
    rc.RunChild(empty, RCF_PIPES, fds, &e2);
    EXPECT_TRUE(e2.CheckId(MsgSupp::MissingCmd));
}

TEST(RunCommand, ArgumentLimits)
{
    RunArgs many;
    for (int i = 0; i < 2000; ++i)
        many.AddArg("w");
    RunCommand rc;
    int fds[2];
    Error e;
    rc.RunChild(many, RCF_PIPES, fds, &e);
    EXPECT_TRUE(e.CheckId(MsgSupp::TooMany));

    // Where the text form is refused with TooMany, the vector form drops the arguments beyond its
    // limit and still runs, so the shell's own count tells how many got through.
    RunArgv v;
    v << "/bin/sh"
      << "-c"
      << "echo $#"
      << "sh";
    for (int i = 0; i < 2000; ++i)
        v << "w";
    RunCommandIo io;
    StrBuf out;
    Error e2;
    EXPECT_EQ(io.Run(v, StrRef(""), out, &e2), 0);
    EXPECT_STREQ(out.Text(), "1019"); // 1023 elements: sh, -c, the script, $0 and 1019 more
}

// Alternates socket and input-only children next to captured ones, so each way of setting up
// descriptors is repeated often enough for even a rare leak to show in the count.
TEST(RunCommand, NoDescriptorLeaksAfterManyChildren)
{
    int before = OpenFds();
    for (int i = 0; i < 100; ++i) {
        RunArgv a;
        a << "/bin/echo"
          << "hi";
        RunCommandIo io;
        StrBuf out;
        Error e;
        ASSERT_EQ(io.Run(a, StrRef(""), out, &e), 0);

        RunArgv quiet;
        quiet << "/bin/true";
        RunCommand rc;
        int fds[2];
        rc.RunChild(quiet, i % 2 ? RCF_SOCKET : RCF_INPUT, fds, &e);
        ASSERT_FALSE(e.Test());
        // Descriptors handed back by RunChild belong to the caller; a negative entry is one that
        // was not opened.
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        EXPECT_EQ(rc.WaitChild(), 0);
    }
    EXPECT_EQ(OpenFds(), before);
}

TEST(RunCommand, SocketPairCarriesBothWays)
{
    RunArgv a;
    a << "/bin/cat";
    RunCommand rc;
    int fds[2];
    Error e;
    rc.RunChild(a, RCF_SOCKET | RCF_STDERR, fds, &e);
    ASSERT_FALSE(e.Test()) << Fmt(e);
    ASSERT_EQ(write(fds[1], "ping\n", 5), 5);
    // Gives cat its end of input while the reading side stays open. Without it cat would wait for
    // more, never exit, and the loop below would not end.
    shutdown(fds[1], SHUT_WR);
    char buf[16] = {};
    std::string got;
    ssize_t n;
    // A stream may deliver the reply in pieces, so reading goes on until cat exits and its end
    // closes.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, "ping\n");
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(rc.WaitChild(), 0);
    EXPECT_EQ(rc.WaitChild(), 0); // nothing recorded any more
}

// The result counts the newline, including one that ReadLine adds: the unfinished "b" comes back
// as "b\n" with 2.
TEST(RunCommandIo, ReadLineAddsTheMissingNewline)
{
    RunArgv a;
    a << "/usr/bin/printf"
      << "a\\nb";
    RunCommandIo io;
    Error e;
    io.RunChild(a, RCF_PIPES, io.Fds(), &e);
    ASSERT_FALSE(e.Test());
    StrBuf line, carry;
    // After the end a lone newline for ever, told from an empty line by the result 0.
    struct
    {
        const char *line;
        int result;
    } want[] = {{"a\n", 2}, {"b\n", 2}, {"\n", 0}, {"\n", 0}};
    for (const auto &w : want) {
        EXPECT_EQ(io.ReadLine(line, carry, &e), w.result);
        EXPECT_STREQ(line.Text(), w.line);
    }

    // An empty line of the output counts 1.
    RunArgv empty;
    empty << "/usr/bin/printf"
          << "\\n";
    RunCommandIo io2;
    io2.RunChild(empty, RCF_PIPES, io2.Fds(), &e);
    ASSERT_FALSE(e.Test());
    // The carry holds bytes read beyond the line last returned, so it belongs to one stream and
    // must be emptied before it serves another.
    carry.Clear();
    EXPECT_EQ(io2.ReadLine(line, carry, &e), 1);
    EXPECT_EQ(io2.ReadLine(line, carry, &e), 0);
}

TEST(RunCommandIo, ReadErrorAndWritesToAVanishedChild)
{
    RunArgv fails;
    fails << "/bin/sh"
          << "-c"
          << "echo broken >&2; exit 4";
    RunCommandIo io;
    Error e;
    io.RunChild(fails, RCF_PIPES, io.Fds(), &e);
    StrBuf *text = io.ReadError(&e);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->Text(), "broken");

    // The child is gone before anything is written: an error, not a SIGPIPE death.
    RunArgv quick;
    quick << "/bin/true";
    RunCommandIo gone;
    gone.RunChild(quick, RCF_PIPES, gone.Fds(), &e);
    ASSERT_FALSE(e.Test());
    // Waits until the child has really ended, so that the write below cannot race with it. The
    // first call may already have reaped the child, so the loop relies on PollChild still
    // answering nonzero afterwards.
    gone.PollChild(50);
    while (!gone.PollChild(10)) {
    }
    // One mebibyte is more than a Linux pipe buffers by default, so the write cannot succeed
    // merely by filling the buffer.
    std::string big(1 << 20, 'x');
    Error we;
    gone.Write(StrRef(big.data(), static_cast<int>(big.size())), &we);
    EXPECT_NE(Fmt(we).find("write: command"), std::string::npos) << Fmt(we);
    gone.StopChild(); // reaped already: no signal goes to a pid that may be reused
    EXPECT_EQ(gone.WaitChild(), -1);
}

} // namespace

#include <sys/stat.h>

#include "sys/pipeio.h"

namespace {

// A single object opened both ways feeds itself, which works in one thread because the writes are
// far smaller than the pipe's buffer. Unlike RunCommandIo, ReadLine here strips the newline and
// leaves it out of the count, so 0 is an empty line and -1 the end.
TEST(PipeIo, LinesWithoutNewlines)
{
    std::string path = zvtest::MakeTempDir("fifo") + "/p";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    PipeIo pipe(StrRef(path.c_str()));
    Error e;
    pipe.Open(&e);
    ASSERT_FALSE(e.Test());
    pipe.Write(StrRef("a\nb"), &e);
    StrBuf line, carry;
    EXPECT_EQ(pipe.ReadLine(line, carry, &e), 1);
    EXPECT_STREQ(line.Text(), "a");
    // The first newline completes the "b" left in the carry, the second makes the empty line, and
    // "long" waits in the carry until "er\n" turns it into the six bytes of "longer".
    pipe.Write(StrRef("\n\nlong"), &e);
    EXPECT_EQ(pipe.ReadLine(line, carry, &e), 1);
    EXPECT_STREQ(line.Text(), "b");
    EXPECT_EQ(pipe.ReadLine(line, carry, &e), 0); // an empty line
    pipe.Write(StrRef("er\n"), &e);
    EXPECT_EQ(pipe.ReadLine(line, carry, &e), 6);
    EXPECT_STREQ(line.Text(), "longer");
    pipe.Write(StrRef("whole"), &e);
    StrBuf buf;
    // Read takes bytes straight from the pipe without needing a newline; the carry is empty by
    // now, so nothing is left out of order.
    EXPECT_EQ(pipe.Read(buf, &e), 5);
    EXPECT_STREQ(buf.Text(), "whole");
    EXPECT_EQ(pipe.Peek(&e), 0); // nothing waits; a pipe open both ways never sees an end
    pipe.Write(StrRef("x"), &e);
    EXPECT_EQ(pipe.Peek(&e), 1);
    pipe.Close(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(pipe.ReadLine(line, carry, &e), -1); // closed: not an empty line
}

// One way each: a write end needs a reader, a read end waits for a writer's data, and each
// sees the other end go.
TEST(PipeIo, OneWayEndsSeeTheOtherGo)
{
    std::string path = zvtest::MakeTempDir("fifo") + "/p";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Error e;
    PipeIo writer(StrRef(path.c_str()));
    // With no reader the open fails at once instead of blocking, and the object stays closed but
    // can be opened again later.
    writer.OpenWrite(&e);
    EXPECT_NE(Fmt(e).find("open: " + path), std::string::npos) << Fmt(e); // no reader
    EXPECT_FALSE(writer.IsOpen());
    e.Clear();

    PipeIo reader(StrRef(path.c_str()));
    // The reader has to come first: it opens without a writer, whereas the writer's open needs it
    // to be there.
    reader.OpenRead(&e);
    writer.OpenWrite(&e);
    ASSERT_FALSE(e.Test()) << Fmt(e);
    // Both ends are connected and idle, which Peek reports as 0, distinct from the -1 for a
    // vanished other end.
    EXPECT_EQ(reader.Peek(&e), 0);
    EXPECT_EQ(writer.Peek(&e), 0);
    writer.Write(StrRef("one\n\ntwo"), &e);
    StrBuf line, carry;
    EXPECT_EQ(reader.ReadLine(line, carry, &e), 3);
    EXPECT_EQ(reader.ReadLine(line, carry, &e), 0);
    // "two" has no newline, so only the writer's close ends it; it is still delivered as a last
    // line before the end is reported.
    writer.Close(&e);
    EXPECT_EQ(reader.ReadLine(line, carry, &e), 3);
    EXPECT_STREQ(line.Text(), "two");
    EXPECT_EQ(reader.Peek(&e), -1);
    EXPECT_TRUE(e.Test());
    e.Clear();
    EXPECT_EQ(reader.ReadLine(line, carry, &e), -1);

    // A reader that goes shows on the write end.
    reader.Close(&e);
    PipeIo reader2(StrRef(path.c_str()));
    reader2.OpenRead(&e);
    writer.OpenWrite(&e);
    ASSERT_FALSE(e.Test()) << Fmt(e);
    reader2.Close(&e);
    // The loss of the reader is noticed without writing anything.
    EXPECT_EQ(writer.Peek(&e), -1);
}

} // namespace
