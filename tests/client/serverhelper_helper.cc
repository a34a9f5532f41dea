// Personal-server test kit: the stand-in launcher, the working folders and the clone source.
#include "client/serverhelper_helper.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/childline.h"
#include "common/hermetic.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace zvtest {

// The callbacks below all append to the one list of lines, each under its own prefix, so tests can
// check the order of output across different kinds.
void RecordingUser::Message(Error *err)
{
    StrBuf buf;
    err->Fmt(buf, EF_PLAIN);
    lines.push_back("msg:" + std::string(buf.Text()));
}

void RecordingUser::OutputError(const char *text)
{
    lines.push_back("error:" + std::string(text));
}

void RecordingUser::OutputInfo(char, const char *text)
{
    lines.push_back("info:" + std::string(text));
}

// Copies exactly length bytes, so the text needs no terminating NUL and any NULs inside it are
// kept.
void RecordingUser::OutputText(const char *text, int length)
{
    lines.push_back("text:" + std::string(text, static_cast<size_t>(length)));
}

// Puts all variables but func on one line. The separator goes by index, not by what was written:
// func, a=1, b=2 gives "stat: a=1 b=2".
void RecordingUser::OutputStat(StrDict *vars)
{
    std::string line = "stat:";
    StrRef n, v;
    for (int i = 0; vars->GetVar(i, n, v); ++i)
        if (std::string(n.Text()) != "func")
            line += std::string(i ? " " : "") + n.Text() + "=" + v.Text();
    lines.push_back(line);
}

std::string RecordingUser::Joined() const
{
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    return all;
}

// Takes the config by value, then sets root and msgcodes over whatever the caller gave. Both files
// are closed at the end of their statements, so they are complete before the fork.
CloneSource::CloneSource(nlohmann::json config)
{
    std::string dir = MakeTempDir("clonesource");
    std::string depot = dir + "/depot";
    mkdir(depot.c_str(), 0755);
    std::ofstream(depot + "/a.txt") << "a\n";
    config["root"] = depot;
    config["msgcodes"] = ZV_BINARY_DIR "/generated/msgcodes.json";
    std::string configPath = dir + "/config.json";
    std::ofstream(configPath) << config.dump();
    int out[2];
    if (pipe(out) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(ZV_SOURCE_DIR) != 0)
            _exit(127);
        setenv("PYTHONPATH", ZV_SOURCE_DIR, 1);
        execl("/usr/bin/python3", "python3", "-m", "testserver", "--clone-source",
              configPath.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl fails; _exit keeps the child from running the test process's exit
        // handlers or flushing its copied buffers.
        _exit(127);
    }
    // While the parent holds a write end, the pipe can't report end of file, even if the child
    // dies before printing its port.
    close(out[1]);
    std::string port = zvtest::FirstLine(out[0], 20000);
    if (!port.empty())
        address = "127.0.0.1:" + port;
}

CloneSource::~CloneSource()
{
    // With a pid of 0 or -1, kill would signal the whole process group or every process it may
    // reach.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void PersonalServerTest::SetUp()
{
    char buf[4096];
    savedCwd = getcwd(buf, sizeof buf) ? buf : "/";
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    work = MakeTempDir("personal");
    std::string bin = work + "/bin";
    mkdir(bin.c_str(), 0755);
    // Being first on PATH, this script answers to a plain zvd; exec makes Python take over the
    // shell's process, so signals reach it directly.
    std::ofstream(bin + "/zvd") << "#!/bin/sh\nexec /usr/bin/python3 " ZV_SOURCE_DIR
                                   "/testserver --zvd \"$@\"\n";
    chmod((bin + "/zvd").c_str(), 0755);
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    logPath = work + "/zvd.log";
    setenv("ZVD_LOG", logPath.c_str(), 1);
    unsetenv("ZVD_INIT_FAIL");
    unsetenv("ZVD_FETCH");
    unsetenv("ZVCONFIG");
    // Each test starts with an empty enviro file: the helper records ZVCONFIG there.
    std::ofstream(std::getenv("ZVENVIRO"), std::ios::trunc);
}

void PersonalServerTest::TearDown()
{
    // A non-fatal failure, so the environment is still restored for the next test.
    if (chdir(savedCwd.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << savedCwd;
    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("ZVD_LOG");
    unsetenv("ZVD_INIT_FAIL");
    unsetenv("ZVD_FETCH");
}

// Rereads the file on each call; a missing log gives an empty list, and a malformed line throws.
std::vector<nlohmann::json> PersonalServerTest::Log() const
{
    std::vector<nlohmann::json> out;
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    return out;
}

// An empty command selects the argv of launch entries; otherwise the args of entries whose cmd
// matches, in log order.
std::vector<std::vector<std::string>> PersonalServerTest::Logged(const std::string &command) const
{
    std::vector<std::vector<std::string>> out;
    for (const nlohmann::json &j : Log()) {
        if (command.empty() && j.contains("argv"))
            out.push_back(j["argv"].get<std::vector<std::string>>());
        else if (j.contains("cmd") && j["cmd"] == command)
            out.push_back(j["args"].get<std::vector<std::string>>());
    }
    return out;
}

// A missing file reads as empty, so use Exists to tell the two apart.
std::string PersonalServerTest::ReadFile(const std::string &path) const
{
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

void PersonalServerTest::WriteFile(const std::string &path, const std::string &text) const
{
    std::ofstream(path, std::ios::binary) << text;
}

// Follows links, so a dangling one counts as absent; directories count as present.
bool PersonalServerTest::Exists(const std::string &path) const
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace zvtest
