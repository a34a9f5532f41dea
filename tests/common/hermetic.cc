// Sets up the hermetic environment of a test process before any test runs.
#include "common/hermetic.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Builds the process's private environment once, as a static object whose constructor clears
// inherited settings, creates a temporary home and points variables into it. The constant at
// namespace scope forces that before main; the two public functions read the same object, and its
// destructor removes the folder at exit.
extern char **environ;

namespace zvtest {
namespace {

struct Hermetic
{
    std::string home;

    Hermetic()
    {
        std::vector<std::string> inherited;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "ZV", 2) == 0)
                inherited.emplace_back(*e, std::strcspn(*e, "="));
        // The names are copied first because unsetenv changes the environ array that the loop
        // above walks.
        for (const auto &name : inherited)
            unsetenv(name.c_str());

        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvtest-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated
        // buffer.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            std::abort();
        home = buf.data();

        setenv("HOME", home.c_str(), 1);
        setenv("ZVENVIRO", (home + "/.zvenviro").c_str(), 1);
        setenv("ZVTRUST", (home + "/.zvtrust").c_str(), 1);
        setenv("ZVTICKETS", (home + "/.zvtickets").c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("TZ", "UTC", 1);
        pid = getpid();
    }

    ~Hermetic()
    {
        // A forked child must not remove its parent's folder.
        if (getpid() == pid) {
            std::error_code ec;
            std::filesystem::remove_all(home, ec);
        }
    }

    pid_t pid;
};

Hermetic &State()
{
    // Built on first use, so a static initialiser in another file also finds it ready.
    static Hermetic state;
    return state;
}

// Runs before main, so before any test reads the environment.
[[maybe_unused]] const bool installed = (State(), true);

} // namespace

const std::string &TestHome()
{
    return State().home;
}

std::string MakeTempDir(const char *stem)
{
    // The number keeps repeated stems apart: dir1, then dir2.
    static int counter = 0;
    std::string dir = TestHome() + "/" + stem + std::to_string(++counter);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace zvtest
