// TestServer: fork and exec of `python3 -m testserver`, the port read from its first line with a
// bounded wait, and the JSON-lines record read back with nlohmann-json.
#include "rpc/testserver_helper.h"

#include "common/childline.h"
#include "common/hermetic.h"
#include "rpc/framingvectors_helper.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zvtest {

namespace {

constexpr int StartMs = 20000;
// The message-code table of the build these tests belong to.
constexpr const char *MsgCodes = ZV_BINARY_DIR "/generated/msgcodes.json";

// Reads the whole record afresh at each call, since the server may still be adding to it. With
// exceptions off, a half-written line parses to a discarded value instead of throwing, so callers
// test is_object first.
std::vector<nlohmann::json> ReadRecord(const std::string &path)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

} // namespace

// Gives the first variable of that name, or null. The pointer leads into vars and is good only
// while the message lives and vars is unchanged.
const std::string *RecordedMessage::Get(const std::string &name) const
{
    for (auto &v : vars)
        if (v.first == name)
            return &v.second;
    return nullptr;
}

TestServer::TestServer(const std::string &scenario, const std::vector<std::string> &args)
{
    std::string dir = MakeTempDir("testserver");
    std::string scenarioPath = dir + "/scenario.json";
    recordPath = dir + "/record.jsonl";
    // The temporary stream closes at the end of this statement, so the scenario is written out
    // before the child starts.
    std::ofstream(scenarioPath) << scenario;

    // TESTSERVER_TLS=1 runs the same tests over TLS, with a certificate made here.
    const char *tlsMode = getenv("TESTSERVER_TLS");
    bool tls = tlsMode && std::string(tlsMode) == "1";
    std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    if (tls && std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                            " -keyout " +
                            key + " -out " + cert + " 2>/dev/null")
                               .c_str()) != 0)
        return;

    // Made before the fork: the child only execs.
    std::vector<std::string> words = {
        "python3",  "-m",       "testserver", "--port", "0",          "--scenario", scenarioPath,
        "--record", recordPath, "--idle",     "30",     "--msgcodes", MsgCodes};
    if (tls)
        words.insert(words.end(), {"--tls-cert", cert, "--tls-key", key});
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of words, so words must not grow or change after this.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // _exit ends the child without running exit handlers or flushing stdio buffers inherited
        // from the test process.
        if (chdir(ZV_SOURCE_DIR) != 0)
            _exit(127);
        setenv("PYTHONPATH", ZV_SOURCE_DIR, 1);
        execv("/usr/bin/python3", argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early shows up as end of file on the
    // pipe. If no port line comes, address stays empty.
    close(out[1]);
    std::string port = zvtest::FirstLine(out[0], StartMs);
    if (!port.empty())
        address = (tls ? "ssl:127.0.0.1:" : "127.0.0.1:") + port;
}

// Up to 100 checks 50 ms apart give the server about 5 seconds to leave after SIGTERM; then
// SIGKILL ends it. The waitpid calls also reap the child, so no zombie remains.
TestServer::~TestServer()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Polls the record every 20 ms for about 20 seconds at most. End events are counted over all
// connections, so WaitEnded(2) needs two ends, whichever connections they belong to.
bool TestServer::WaitEnded(int connections)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int ended = 0;
        for (auto &j : ReadRecord(recordPath))
            if (j.is_object() && j.value("event", "") == "end")
                ++ended;
        if (ended >= connections)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<RecordedMessage> TestServer::Messages(int connection) const
{
    std::vector<RecordedMessage> out;
    for (auto &j : ReadRecord(recordPath)) {
        // Entries without a func, such as a bare end event, are not messages and are passed over.
        if (!j.is_object() || j.value("conn", 0) != connection || !j.contains("func"))
            continue;
        RecordedMessage m;
        if (j["func"].is_string())
            m.func = Bytes(j["func"].get<std::string>());
        for (auto &v : j["vars"])
            m.vars.emplace_back(Bytes(v[0].get<std::string>()), Bytes(v[1].get<std::string>()));
        out.push_back(std::move(m));
    }
    return out;
}

// The result is empty both when no end is recorded yet and when the end has no reason; calling
// WaitEnded first rules out an end that is merely late.
std::string TestServer::EndReason(int connection) const
{
    for (auto &j : ReadRecord(recordPath))
        if (j.is_object() && j.value("conn", 0) == connection && j.value("event", "") == "end")
            return j.value("reason", "");
    return "";
}

} // namespace zvtest
