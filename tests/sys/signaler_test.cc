// Signaler: every interrupt case runs in a forked child, which reports through a pipe what its
// clean-ups did and how it ended.
#include "sys/signaler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int reportFd = -1;

void Note(const char *text)
{
    ssize_t n = write(reportFd, text, std::char_traits<char>::length(text));
    (void)n;
}

void NoteData(void *data)
{
    Note(static_cast<const char *>(data));
}

extern "C" void HostHandler(int)
{
    Note("host;");
}

struct ChildResult
{
    std::string notes;
    int status; // waitpid status
};

// Runs body in a child that then raises SIGINT and, if still alive, notes "alive" and exits 0.
template <typename Body> ChildResult InChild(Body body)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        reportFd = fds[1];
        body();
        std::raise(SIGINT);
        Note("alive;");
        _exit(0);
    }
    close(fds[1]);
    ChildResult r{"", 0};
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.notes.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

bool ExitedWith(const ChildResult &r, int code)
{
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

char dataA[] = "A;", dataB[] = "B;", dataC[] = "C;";

TEST(Signaler, CleanupsRunNewestFirstThenExit255)
{
    ChildResult r = InChild([] {
        signaler.OnIntr(NoteData, dataA);
        signaler.OnIntr(NoteData, dataB);
        signaler.OnIntr(NoteData, dataC);
        signaler.DeleteOnIntr(dataB);
        signaler.DeleteOnIntr(dataA + 1); // not registered: nothing happens
    });
    EXPECT_EQ(r.notes, "C;A;");
    EXPECT_TRUE(ExitedWith(r, 255));
}

TEST(Signaler, DeleteRemovesOnlyTheNewestOfTwin)
{
    ChildResult r = InChild([] {
        signaler.OnIntr(NoteData, dataA);
        signaler.OnIntr(NoteData, dataB);
        signaler.OnIntr(NoteData, dataA);
        signaler.DeleteOnIntr(dataA);
    });
    EXPECT_EQ(r.notes, "B;A;");
    EXPECT_TRUE(ExitedWith(r, 255));
}

TEST(Signaler, MaskedInterruptIsOnlyRecorded)
{
    ChildResult r = InChild([] {
        signaler.OnIntr(NoteData, dataA);
        signaler.Mask();
        signaler.Mask();
        signaler.Unmask();
        std::raise(SIGINT);
        Note(signaler.IsMaskedIntr() ? "masked;" : "unmasked;");
        Note(signaler.IsIntr() ? "intr;" : "nointr;");
        signaler.Unmask();
        signaler.Unmask(); // below zero stays zero
        // Not replayed, and the record stays.
        Note(signaler.IsMaskedIntr() ? "still;" : "cleared;");
        // The count is 0 again, so the child's own SIGINT now runs the clean-up.
    });
    EXPECT_EQ(r.notes, "masked;nointr;still;A;");
    EXPECT_TRUE(ExitedWith(r, 255));
}

TEST(Signaler, DisabledExitsWithoutCleanups)
{
    ChildResult r = InChild([] {
        signaler.OnIntr(NoteData, dataA);
        signaler.Disable();
        signaler.OnIntr(NoteData, dataB); // ignored
        signaler.DeleteOnIntr(dataA);     // ignored
        Note(signaler.GetState() ? "off;" : "on;");
    });
    EXPECT_EQ(r.notes, "off;");
    EXPECT_TRUE(ExitedWith(r, 255));

    r = InChild([] {
        signaler.Disable();
        signaler.OnIntr(NoteData, dataB);
        signaler.Enable();
        signaler.OnIntr(NoteData, dataA);
    });
    EXPECT_EQ(r.notes, "A;");
}

TEST(Signaler, HostHandlerIsPutBack)
{
    // Catch keeps a handler function that was there before.
    ChildResult r = InChild([] {
        signaler.OnIntr(NoteData, dataA);
        std::signal(SIGINT, HostHandler);
        signaler.Catch();
    });
    EXPECT_EQ(r.notes, "host;alive;");
    EXPECT_TRUE(ExitedWith(r, 0));

    // So does construction; over the default or ignored disposition it installs itself.
    r = InChild([] {
        signaler.OnIntr(NoteData, dataA);
        std::signal(SIGINT, HostHandler);
        Signaler another;
        std::raise(SIGINT);
        std::signal(SIGINT, SIG_IGN);
        Signaler third;
    });
    EXPECT_EQ(r.notes, "host;A;");
    EXPECT_TRUE(ExitedWith(r, 255));
}

TEST(Signaler, BlockIgnoresUntilCatch)
{
    ChildResult r = InChild([] {
        signaler.OnIntr(NoteData, dataA);
        signaler.Block();
        std::raise(SIGINT);
        Note("ignored;");
        signaler.Catch();
    });
    EXPECT_EQ(r.notes, "ignored;A;");
    EXPECT_TRUE(ExitedWith(r, 255));
}

TEST(Signaler, InterruptDuringRegistrationDoesNotDeadlock)
{
    // The mutex is held (as by a registration on this thread) when SIGINT arrives.
    ChildResult r = InChild([] {
        signaler.OnIntr(NoteData, dataA);
        signaler.GetMutex()->lock();
    });
    EXPECT_EQ(r.notes, "");
    EXPECT_TRUE(ExitedWith(r, 255));
}

// A library thread leaves the signals to the thread running the command, but not the faults it
// raises itself; the thread that started it keeps its mask.
TEST(Signaler, WorkerThreadBlocksAllButFaults)
{
    sigset_t worker, caller;
    std::thread([&worker] {
        Signaler::BlockInWorkerThread();
        pthread_sigmask(SIG_BLOCK, nullptr, &worker);
    }).join();
    pthread_sigmask(SIG_BLOCK, nullptr, &caller);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1})
        EXPECT_TRUE(sigismember(&worker, sig)) << sig;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        EXPECT_FALSE(sigismember(&worker, sig)) << sig;
    EXPECT_FALSE(sigismember(&caller, SIGINT));
}

} // namespace
