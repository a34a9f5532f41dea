// IsClientExtensionName: the extension-file names of a client, matched as its loader matches
// them (a name prefix per pattern, the ".53.lua" ending), without case.
#include "client/clientextensionname.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "client/clientscript.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strops.h"
#include "sys/filesys.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (StrPtr::Fold(static_cast<unsigned char>(text[i])) !=
            StrPtr::Fold(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() &&
           StartsWithNoCase(text.substr(text.size() - tail.size()), tail);
}

// The patterns of ZVEXTENSIONS, and those of the login setting's first word.
std::vector<std::string> Patterns(Client *client)
{
    std::vector<std::string> out;
    if (ClientScript *loader = client->GetExtension())
        out = loader->GetSearchPatterns();
    const StrPtr &login = client->GetLoginSSO();
    if (!login.Length())
        return out;
    StrBuf words;
    char *vec[50];
    Error ignored;
    if (StrOps::WordsQ(&words, StrRef(login.Text(), login.Length()), vec, 50, &ignored) > 0) {
        ClientScript split(nullptr, false);
        split.SetSearchPattern(vec[0]);
        const std::vector<std::string> &more = split.GetSearchPatterns();
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

} // namespace

bool IsClientExtensionName(Client *client, const StrPtr &path)
{
    const char *slash = std::strrchr(path.Text(), '/');
    std::string_view name(slash ? slash + 1 : path.Text());
    if (!EndsWithNoCase(name, ".53.lua"))
        return false;
    for (const std::string &pattern : Patterns(client)) {
        // Patterns the loader passes over; a relative one with a folder part never matches a
        // name either.
        if (pattern.empty() || pattern.back() == '/' || pattern.back() == '\\')
            continue;
        std::string_view prefix(pattern);
        if (!FileSys::IsRelative(StrRef(pattern.c_str(), static_cast<int>(pattern.size()))))
            prefix = prefix.substr(prefix.find_last_of('/') + 1);
        if (StartsWithNoCase(name, prefix))
            return true;
    }
    return false;
}
