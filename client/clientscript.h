// ClientScript: the client's loader of extension scripts: the search patterns of ZVEXTENSIONS and
// the search for script files. Loading and running them needs the script runtime, which installs
// its loader through SetFactory; without it Create gives a stand-in that loads nothing, and
// enabling extensions fails.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/strbuf.h"

class Client;
class ClientUser;
class Error;

enum ClientScriptAction
{
    CSA_UNKNOWN = 0,
    CSA_FAIL = 1,    // the extension rejects the command
    CSA_PASS = 2,    // carry on
    CSA_REPLACE = 3, // the extension did the command's work; nothing is sent
    CSA_PRE_DEBUG = 4,
    CSA_ABORT = 5,
    CSA_EARLY_RETURN = 6
};

// 1 a Lua 5.3 script, 0 a file that is not a loadable script.
using SCR_VERSION = int;

class ClientScript
{
public:
    // Makes the loader for a Client: fromSetting reads the patterns of ZVEXTENSIONS.
    using Factory = std::unique_ptr<ClientScript> (*)(Client *c, bool fromSetting);

    // The installed factory's loader, else this stand-in.
    static std::unique_ptr<ClientScript> Create(Client *c, bool fromSetting = true);
    // Installed by the script runtime when it is linked.
    static void SetFactory(Factory f);

    explicit ClientScript(Client *c, bool fromSetting = true);
    virtual ~ClientScript() = default;

    ClientScript(const ClientScript &) = delete;
    ClientScript &operator=(const ClientScript &) = delete;

    // Appends the patterns of a comma-separated list; earlier ones stay.
    void SetSearchPattern(const char *list);
    // The folder relative patterns are found in; the client's current directory when empty.
    void SetSearchPath(const char *dir) { searchPath.Set(dir); }
    void SetClient(Client *c) { client = c; }
    const std::vector<std::string> &GetSearchPatterns() const { return patterns; }

    // Whether this loader can load and run extensions: a loader a caller installs can; the
    // stand-in of a program without the script runtime cannot.
    virtual bool BuildCheck() const { return true; }
    // Whether loading would look for anything: never for this stand-in.
    virtual bool CanLoad() const { return false; }

    virtual void LoadScripts(bool walkUp, Error *e);
    // The action in the low 32 bits, the count of extensions that define the hook in the high 32.
    virtual long long Run(const char *hook, const char *cmd, ClientUser *ui, bool post, Error *e);

    // Single sign-on through the first loaded extension: its "loginSSO" with the data, the word
    // count, the words after the first and the request's variables; nonzero when it signed on.
    virtual int ExtensionCount() const { return 0; }
    virtual int LoginSSO(StrBuf &data, StrBuf &result, int argc,
                         const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &vars, Error *e);

    struct FoundScript
    {
        std::string path;
        SCR_VERSION version;
    };
    // The scripts the patterns find from dir (nearest folder first when walkUp). Files or
    // folders that other users could have written are passed over with a debug line.
    std::vector<FoundScript> FindLooseExts(const StrPtr &dir, bool walkUp, Error *e);
    // 1 for a name whose last two dot-separated parts are "53" and "lua", else 0.
    static SCR_VERSION scrVerFromFileName(const char *name);

    static long long Pack(int action, unsigned count)
    {
        return static_cast<long long>((static_cast<unsigned long long>(count) << 32) |
                                      static_cast<unsigned>(action));
    }

protected:
    std::vector<std::string> patterns;
    StrBuf searchPath;
    Client *client;
};
