// Ticket and trust files: line parsing with and without user markers, matching, updates and
// removals, values that would corrupt the file, and many processes updating one file at once.
#include "support/ticket.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/hermetic.h"
#include "support/error.h"

namespace {

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Lookup(const std::string &file, const char *port, const char *user)
{
    StrBuf p(file.c_str());
    Ticket t(&p);
    const char *v = t.GetTicket(StrRef(port), StrRef(user));
    return v ? v : "(null)";
}

std::string Listing(const std::string &file)
{
    StrBuf p(file.c_str());
    Ticket t(&p);
    StrBuf out;
    t.List(out);
    return out.Text();
}

void Update(const std::string &file, const char *port, const char *user, const char *value,
            int remove, Error *e)
{
    StrBuf p(file.c_str());
    Ticket t(&p);
    t.UpdateTicket(StrRef(port), StrRef(user), StrRef(value), remove, e);
}

TEST(Ticket, ParsesLinesAndMatchesEntries)
{
    std::string file = zvtest::MakeTempDir("tickets") + "/t";
    std::ofstream(file, std::ios::binary) << "ssl:h:1666=alice:ABC123\r\n"
                                          << "localhost:1666=bob:T1\r"
                                          << "host:1666=c:ar:ol:T2\n"
                                          << "ssl:h:1666=**++**:AA:BB:CC\n"
                                          << "no equals sign\n"
                                          << "p=no colon\n"
                                          << "any:1=******:T3\n";
    EXPECT_EQ(Listing(file), "ssl:h:1666 (alice) ABC123\n"
                             "localhost:1666 (bob) T1\n"
                             "host:1666 (c:ar:ol) T2\n"
                             "ssl:h:1666 (**++**) AA:BB:CC\n"
                             "any:1 (******) T3\n");
    struct Case
    {
        const char *port, *user, *value;
    } cases[] = {
        {"ssl:h:1666", "alice", "ABC123"},
        {"SSL:H:1666", "alice", "ABC123"},
        {"1666", "bob", "T1"},
        {"HOST:1666", "c:ar:ol", "T2"},
        {"ssl:h:1666", "**++**", "AA:BB:CC"},
        {"any:1", "whoever", "T3"},
        {"ssl:h:1666", "******", "ABC123"},
        {"ssl:h:1666", "nobody", "(null)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Lookup(file, c.port, c.user), c.value) << c.port << " " << c.user;

    StrBuf p(file.c_str());
    Ticket once(&p);
    StrBuf out;
    once.ListUser(StrRef("alice"), out);
    EXPECT_STREQ(out.Text(), "ssl:h:1666 ABC123\n");
    EXPECT_EQ(once.GetTicket(StrRef("ssl:h:1666"), StrRef("alice")), nullptr); // one use only
}

TEST(Ticket, UpdatesRemovalsAndTheFileMode)
{
    std::string dir = zvtest::MakeTempDir("update");
    std::string file = dir + "/t";
    Error e;
    Update(file, "1666", "alice", "T1", 0, &e);
    Update(file, "h:1", "bob", "T2", 0, &e);
    Update(file, "localhost:1666", "alice", "T3", 0, &e); // replaces in place
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(Slurp(file), "localhost:1666=alice:T3\nh:1=bob:T2\n");
    struct stat st
    {
    };
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0400u);

    // A user matching only through the marker takes the entry over, user and all.
    Update(file, "h:1", "******", "T4", 0, &e);
    EXPECT_EQ(Slurp(file), "localhost:1666=alice:T3\nh:1=******:T4\n");
    Update(file, "1666", "******", "", 1, &e); // the first entry of the port, whatever its user
    Update(file, "none:1", "x", "", 1, &e);    // nothing matches: nothing changes
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(Slurp(file), "h:1=******:T4\n");

    // Values that would end the line or move the user's end are refused; the file stays.
    const char *bad[][3] = {
        {"h:2", "u", "a\nb"}, {"h:2", "u", "a\rb"}, {"h:2", "u", "x:y"}, {"p=q:1", "u", "v"}};
    for (const auto &b : bad) {
        Error be;
        Update(file, b[0], b[1], b[2], 0, &be);
        EXPECT_TRUE(be.Test()) << b[2];
    }
    Update(file, "ssl:h:2", "**++**", "AA:BB", 0, &e); // fingerprints may hold colons
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(Slurp(file), "h:1=******:T4\nssl:h:2=**++**:AA:BB\n");

    // A directory as the path: nothing is touched.
    Error de;
    Update(dir, "h:1", "u", "v", 0, &de);
    EXPECT_FALSE(de.Test());
    EXPECT_EQ(Lookup(dir, "h:1", "u"), "(null)");
}

// A link planted as the lock file fails the update and creates nothing at its target.
TEST(Ticket, LockFileLinkIsNotFollowed)
{
    std::string dir = zvtest::MakeTempDir("locklink");
    std::string file = dir + "/t", target = dir + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), (file + ".lck").c_str()), 0);
    Error e;
    Update(file, "h:1", "u", "v", 0, &e);
    EXPECT_TRUE(e.Test());
    struct stat st
    {
    };
    EXPECT_NE(lstat(target.c_str(), &st), 0);
    EXPECT_NE(lstat(file.c_str(), &st), 0);

    // Once the link is gone the update goes through.
    unlink((file + ".lck").c_str());
    Error ok;
    Update(file, "h:1", "u", "v", 0, &ok);
    EXPECT_FALSE(ok.Test());
    EXPECT_EQ(Lookup(file, "h:1", "u"), "v");
}

// True when some file in dir is readable or writable by group or others.
bool AnyOpenToOthers(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    bool open = false;
    while (dirent *ent = readdir(d)) {
        std::string name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st
        {
        };
        if (stat((dir + "/" + name).c_str(), &st) == 0 && (st.st_mode & 077))
            open = true;
    }
    closedir(d);
    return open;
}

TEST(Ticket, ConcurrentWritersKeepEveryEntry)
{
    std::string dir = zvtest::MakeTempDir("race");
    std::string file = dir + "/t";
    const int writers = 8, updates = 50;

    pid_t watcher = fork();
    if (watcher == 0) {
        // Runs until killed; reports by exit status whether anything was ever open to others.
        for (;;)
            if (AnyOpenToOthers(dir))
                _exit(1);
    }
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < updates; ++i) {
                std::string port = "h" + std::to_string(w) + "-" + std::to_string(i) + ":1";
                std::string value = "T" + std::to_string(w * 1000 + i);
                Error e;
                Update(file, port.c_str(), "user", value.c_str(), 0, &e);
                if (e.Test())
                    _exit(2);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int wstatus = 0;
    EXPECT_EQ(waitpid(watcher, &wstatus, WNOHANG), 0) << "a file was open to others";
    kill(watcher, SIGKILL);
    waitpid(watcher, &wstatus, 0);

    std::istringstream in(Slurp(file));
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        ++count;
    EXPECT_EQ(count, writers * updates);
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < updates; i += 7) {
            std::string port = "h" + std::to_string(w) + "-" + std::to_string(i) + ":1";
            EXPECT_EQ(Lookup(file, port.c_str(), "user"), "T" + std::to_string(w * 1000 + i));
        }
}

} // namespace
