// The extension tests' folder of scripts and recording user.
#include "dmec/extfixture_helper.h"

#include <fstream>
#include <sys/stat.h>

#include "common/hermetic.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace zvtest {

ExtDir::ExtDir() : dir(MakeTempDir("exts"))
{
    // Sets the mode outright, so it doesn't depend on the umask or on how the folder was created.
    chmod(dir.c_str(), 0755);
}

std::string ExtDir::Write(const std::string &name, const std::string &code) const
{
    std::string path = dir + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the script is completely
    // written before its mode is set and its path returned.
    std::ofstream(path, std::ios::binary) << code;
    chmod(path.c_str(), 0644);
    return path;
}

std::string RecordingUser::Text(const Error *e)
{
    StrBuf b;
    e->Fmt(b, EF_PLAIN);
    std::string s = b.Text();
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

void RecordingUser::Message(Error *e)
{
    calls.push_back("Message:" + std::string(e->FmtSeverity()) + ":" + Text(e));
}

void RecordingUser::HandleError(Error *e)
{
    calls.push_back("HandleError:" + std::string(e->FmtSeverity()) + ":" + Text(e));
}

void RecordingUser::OutputInfo(char, const char *data)
{
    calls.push_back(std::string("Info:") + data);
}

void RecordingUser::Prompt(Error *msg, StrBuf &answer, int noEcho, Error *)
{
    calls.push_back("Prompt:" + std::to_string(noEcho) + ":" + Text(msg));
    // With no answers left the prompt gets an empty string. The front entry is erased only after
    // Set has read its text.
    answer.Set(answers.empty() ? "" : answers.front().c_str());
    if (!answers.empty())
        answers.erase(answers.begin());
}

std::string WithPaths(std::string text, const std::vector<std::string> &paths)
{
    // Runs from the highest number down, so that "%1" can't match the start of a longer key: with
    // 12 paths, "%12" is replaced before "%1" is looked for.
    for (size_t i = paths.size(); i-- > 0;) {
        std::string key = "%" + std::to_string(i + 1);
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), paths[i]);
    }
    return text;
}

} // namespace zvtest
