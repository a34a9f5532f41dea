// Shared plumbing of the file tests: byte files in fresh folders, modes, child processes (forked,
// or this test program run again for one test with a given umask and environment), and Python.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace systest {

std::string Dir(const char *stem = "f");
void Put(const std::string &path, const std::string &bytes);
std::string Get(const std::string &path);
int Mode(const std::string &path);    // permission bits, -1 when missing
bool Exists(const std::string &path); // lstat
std::string RandomBytes(size_t n, unsigned seed);

// Runs fn in a forked child; returns its wait status. The child exits 0 when fn returns true.
int InChild(const std::function<bool()> &fn);
int ExitCode(int status); // -1 when the child did not exit normally

// Runs only this test again in a new process of this program, with the umask and the
// environment assignments given; the variable SYS_TEST_CHILD is set there. Returns the exit code.
int RunTestInChild(const std::string &test, mode_t mask, const std::vector<std::string> &env = {});
bool IsChild();

// Runs a command through /bin/sh; its standard output, or "" with ok false when it fails.
std::string Capture(const std::string &command, bool *ok = nullptr);
extern const char *const python;

// Sets a tunable for one scope.
struct Tune
{
    Tune(const char *name, const char *value);
    ~Tune();
    std::string name;
};

} // namespace systest
