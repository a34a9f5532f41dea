// Both readers of reply lines, a child's output and a named pipe, given bytes that never end a
// line: the line is refused once it passes the bound, instead of being read for ever.
#include "sys/replyline.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/hermetic.h"
#include "support/error.h"
#include "sys/pipeio.h"
#include "sys/runcommand.h"

namespace {

void ExpectRefused(int got, const StrBuf &line, const StrBuf &carry)
{
    EXPECT_EQ(got, sysReplyLineTooLong);
    EXPECT_EQ(line.Length(), 0);
    // Refused as soon as the bound is passed, not after reading on.
    EXPECT_GT(carry.Length(), sysMaxReplyLine);
    EXPECT_LE(carry.Length(), sysMaxReplyLine + 65536);
}

TEST(ReplyLine, NoNewlineFromAChild)
{
    RunArgv a;
    a << "/bin/cat"
      << "/dev/zero";
    RunCommandIo io;
    Error e;
    io.RunChild(a, RCF_PIPES, io.Fds(), &e);
    ASSERT_FALSE(e.Test());
    StrBuf line, carry;
    int got = io.ReadLine(line, carry, &e);
    EXPECT_FALSE(e.Test());
    ExpectRefused(got, line, carry);
    io.CloseInput();
    io.CloseOutput(); // the writer's next write fails and it ends
    io.WaitChild();
}

TEST(ReplyLine, NoNewlineFromANamedPipe)
{
    std::string fifo = zvtest::MakeTempDir("pipe") + "/p";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PipeIo pipe{StrRef(fifo.c_str())};
    Error e;
    pipe.OpenRead(&e);
    ASSERT_FALSE(e.Test());
    RunArgv a;
    a << "/bin/sh"
      << "-c"
      << "exec cat /dev/zero > \"$0\"" << fifo.c_str();
    RunCommand writer;
    int fds[2] = {-1, -1};
    writer.RunChild(a, RCF_INPUT, fds, &e);
    ASSERT_FALSE(e.Test());
    StrBuf line, carry;
    int got = pipe.ReadLine(line, carry, &e);
    EXPECT_FALSE(e.Test());
    ExpectRefused(got, line, carry);
    pipe.Close(&e);
    close(fds[1]);
    writer.WaitChild();
}

} // namespace
