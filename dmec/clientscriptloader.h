// ClientScriptLoader: the extension loader the script runtime gives every Client: the scripts
// found by the patterns, each loaded once as an ExtensionClient, and the hooks run in load order
// with their answers folded into one action.
#pragma once

#include <memory>
#include <vector>

#include "client/clientscript.h"

class Extension;

class ClientScriptLoader : public ClientScript
{
public:
    explicit ClientScriptLoader(Client *c, bool fromSetting = true);
    ~ClientScriptLoader() override;

    bool CanLoad() const override { return !patterns.empty(); }
    // Loads once: later calls (an Init retried, or after Final) keep what the first loaded. An
    // attempt that failed is dropped and made again in full.
    void LoadScripts(bool walkUp, Error *e) override;
    long long Run(const char *hook, const char *cmd, ClientUser *ui, bool post, Error *e) override;
    int ExtensionCount() const override { return static_cast<int>(exts.size()); }
    int LoginSSO(StrBuf &data, StrBuf &result, int argc, const std::vector<std::string> &args,
                 const std::map<std::string, std::string> &vars, Error *e) override;

    const std::vector<std::unique_ptr<Extension>> &GetExts() const { return exts; }

private:
    void Unload();

    std::vector<std::unique_ptr<Extension>> exts;
    bool loaded = false;
};
