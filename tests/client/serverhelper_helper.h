// Personal-server test kit: the `zvd` stand-in first on PATH with its log, a fresh working folder
// per test (the start folder restored afterwards), a clone source server, and a recording user.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/clientuser.h"

namespace zvtest {

// Records what reaches it as text lines, marked "msg:", "info:", "error:", "text:" or "stat:"
// (name=value pairs).
class RecordingUser : public ClientUser
{
public:
    void Message(Error *err) override;
    void OutputError(const char *text) override;
    void OutputInfo(char level, const char *text) override;
    void OutputText(const char *text, int length) override;
    void OutputStat(StrDict *vars) override;
    using ClientUser::OutputError;
    using ClientUser::OutputInfo;
    using ClientUser::OutputText;
    std::string Joined() const;
    std::vector<std::string> lines;
};

// The remote side of a clone: the stand-in in depot mode with remote specs, over TCP.
class CloneSource
{
public:
    // config: a JSON object with "remotes", "allow_fetch", "logged_in" (see
    // testserver/personal.py).
    explicit CloneSource(nlohmann::json config);
    ~CloneSource();
    CloneSource(const CloneSource &) = delete;
    CloneSource &operator=(const CloneSource &) = delete;
    const std::string &Address() const { return address; }

private:
    int pid = -1;
    std::string address;
};

class PersonalServerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // The stand-in's log lines, parsed.
    std::vector<nlohmann::json> Log() const;
    // The argument vectors the stand-in logged for a command ("" for its own start).
    std::vector<std::vector<std::string>> Logged(const std::string &command) const;
    std::string ReadFile(const std::string &path) const;
    void WriteFile(const std::string &path, const std::string &text) const;
    bool Exists(const std::string &path) const;

    std::string work;    // a fresh folder for the test
    std::string logPath; // the stand-in's log
    std::string savedCwd;
    std::string savedPath;
};

} // namespace zvtest
