// The file tests' plumbing: plain POSIX calls, fork and exec of this program, popen of Python.
#include "sys/sys_helper.h"

#include "common/hermetic.h"
#include "support/zvtunable.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace systest {

const char *const python = "/usr/bin/python3";

std::string Dir(const char *stem)
{
    return zvtest::MakeTempDir(stem);
}

void Put(const std::string &path, const std::string &bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before Put returns; an existing file is truncated first.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

std::string Get(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Mode(const std::string &path)
{
    struct stat st;
    // lstat reads a link's own mode, and the mask drops the file type: 0100644 gives 0644.
    return lstat(path.c_str(), &st) < 0 ? -1 : static_cast<int>(st.st_mode & 07777);
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string RandomBytes(size_t n, unsigned seed)
{
    // The generator is fixed by its seed, so equal n and seed give equal bytes.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

int InChild(const std::function<bool()> &fn)
{
    // Flushed before the fork, or the child would inherit pending output that fn could print
    // again.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit keeps the child from returning into the test runner or running the parent's exit
    // handlers.
    if (pid == 0)
        _exit(fn() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

int ExitCode(int status)
{
    // A status of 256 gives 1; a child killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsChild()
{
    return std::getenv("SYS_TEST_CHILD") != nullptr;
}

int RunTestInChild(const std::string &test, mode_t mask, const std::vector<std::string> &env)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The umask and environment both survive the exec.
        umask(mask);
        setenv("SYS_TEST_CHILD", "1", 1);
        // putenv keeps the pointer it is given, hence the copy.
        for (const auto &kv : env)
            putenv(strdup(kv.c_str()));
        std::string filter = "--gtest_filter=" + test;
        execl("/proc/self/exe", "child", filter.c_str(), "--gtest_brief=1",
              static_cast<char *>(nullptr));
        // Reached only when execl fails.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return ExitCode(status);
}

std::string Capture(const std::string &command, bool *ok)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (ok)
            *ok = false;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives a wait status, zero only for a normal exit with code 0.
    int rc = pclose(p);
    if (ok)
        *ok = rc == 0;
    return out;
}

// Keeps its own copy of the name, which the destructor needs.
Tune::Tune(const char *n, const char *value) : name(n)
{
    zvtunable.Set((name + "=" + value).c_str());
}

Tune::~Tune()
{
    zvtunable.Unset(name.c_str());
}

} // namespace systest
