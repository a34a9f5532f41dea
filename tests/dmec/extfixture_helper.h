// A folder of extension scripts with safe modes, and a user that records what extensions tell it.
#pragma once

#include <string>
#include <vector>

#include "client/clientuser.h"

namespace zvtest {

// A fresh folder (mode 0755) below the test home; scripts are written with mode 0644.
struct ExtDir
{
    ExtDir();
    // The script's full path.
    std::string Write(const std::string &name, const std::string &code) const;
    std::string dir;
};

// Keeps "Message:<severity>:<text>", "HandleError:<severity>:<text>", "Prompt:<noecho>:<text>"
// and "Info:<text>"; prompts are answered from a list.
class RecordingUser : public ClientUser
{
public:
    void Message(Error *e) override;
    void HandleError(Error *e) override;
    using ClientUser::OutputInfo;
    void OutputInfo(char level, const char *data) override;
    using ClientUser::Prompt;
    void Prompt(Error *msg, StrBuf &answer, int noEcho, Error *e) override;

    static std::string Text(const Error *e);

    std::vector<std::string> calls;
    std::vector<std::string> answers;
};

// Replaces every "%1", "%2", ... in text by the given paths.
std::string WithPaths(std::string text, const std::vector<std::string> &paths);

} // namespace zvtest
