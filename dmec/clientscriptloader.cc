// ClientScriptLoader: loading the found scripts with the loading client's settings handed to the
// connections they open, running a hook across them, and the factory installed at start-up.
#include "dmec/clientscriptloader.h"

#include <any>
#include <string>

#include "client/client.h"
#include "client/clientapi.h"
#include "dmec/extensionclient.h"
#include "msgs/msgscript.h"
#include "script/modules/modulelibraries.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// The script API version of client extensions.
constexpr int clientExtensionApi = 20191;

// The string owns its bytes, so the connection hook that captures it does not depend on the
// client's buffers later.
std::string Copy(const StrPtr &s)
{
    return std::string(s.Text(), s.Length());
}

// Meant for a value already known not to be an int. Of the kinds RunCallBack yields, a table is
// then the one left for the last line; a new kind there needs a case here.
const char *KindOf(const std::any &value)
{
    if (value.type() == typeid(std::string))
        return "a string";
    if (value.type() == typeid(bool))
        return "a boolean";
    return "a table";
}

std::unique_ptr<ClientScript> MakeLoader(Client *c, bool fromSetting)
{
    return std::make_unique<ClientScriptLoader>(c, fromSetting);
}

} // namespace

// Linking the script runtime gives every Client made from then on this loader, and the library
// start-up its modules' SQLite and libcurl. The library's link options name this symbol, so the
// object is in every program that links the library.
extern "C" {
// The comma expression exists for its two calls, which run during static initialisation; the
// variable itself just becomes 1.
int zvClientScriptLoader = (ClientScript::SetFactory(&MakeLoader),
                            ZVLibraries::SetScriptFacilities(&zvModuleFacilities), 1);
}

ClientScriptLoader::ClientScriptLoader(Client *c, bool fromSetting) : ClientScript(c, fromSetting)
{
}

ClientScriptLoader::~ClientScriptLoader()
{
    // std::vector promises no order for destroying its elements, so the scripts are unloaded
    // explicitly, newest first.
    Unload();
}

void ClientScriptLoader::Unload()
{
    while (!exts.empty())
        exts.pop_back(); // the last loaded first
}

void ClientScriptLoader::LoadScripts(bool walkUp, Error *e)
{
    // A second call after a success does nothing, and neither does a call without a client; e is
    // left as it was.
    if (loaded || !client)
        return;
    // An attempt that failed midway leaves its earlier scripts in exts with loaded still false.
    // Clearing them keeps a retry from loading them twice.
    Unload();
    StrBuf dir;
    dir.Set(searchPath.Length() ? searchPath : client->GetCwd());
    std::vector<FoundScript> found = FindLooseExts(dir, walkUp, e);
    if (e->Test())
        return;
    for (const FoundScript &script : found) {
        // The fields are filled in before the move, after which the extension owns the data. The
        // client pointer is merely borrowed.
        auto data = std::make_unique<ExtensionCallerDataC>();
        data->sourcePath = script.path;
        data->client = client;
        auto ext = std::make_unique<ExtensionClient>(1, clientExtensionApi, std::move(data), e);
        if (e->Test())
            return;
        // The connections the script opens start with this client's settings.
        zvscript::ClientApiHook hook =
            [port = Copy(client->GetPort()), language = Copy(client->GetLanguage()),
             host = Copy(client->GetHost()), user = Copy(client->GetUser()),
             version = Copy(client->GetVersion()), charset = Copy(client->GetCharset()),
             name = Copy(client->GetClient())](ClientApi &api) {
                api.SetPort(port.c_str());
                api.SetLanguage(language.c_str());
                api.SetHost(host.c_str());
                api.SetUser(user.c_str());
                api.SetVersion(version.c_str());
                api.SetCharset(charset.c_str());
                api.SetClient(name.c_str());
            };
        // The settings must be in place before LoadFile, which runs the whole file and so may
        // already execute code that opens a connection. The any holds exactly a ClientApiHook, not
        // the lambda's own type, because any_cast matches exact types.
        ext->ConfigBinding(SCR_BINDING_CLIENTAPI, std::any(hook), e);
        ext->DisableExtensionBinding();
        ext->LoadFile(script.path.c_str(), e);
        if (e->Test())
            return;
        // Reached only by a script that loaded without error; a failing one is destroyed on
        // return.
        exts.push_back(std::move(ext));
    }
    loaded = true;
}

// Runs the hook in loading order until a script answers something other than CSA_PASS. The count
// packed with the result covers the scripts that had the hook and were reached, including the one
// that ended the run: if the first of three lacks it, the second passes and the third rejects, the
// result is Pack(CSA_FAIL, 2).
long long ClientScriptLoader::Run(const char *hook, const char *cmd, ClientUser *ui, bool post,
                                  Error *e)
{
    unsigned count = 0;
    for (const std::unique_ptr<Extension> &ext : exts) {
        if (!ext->fnExists(hook))
            continue;
        ++count;
        // The cast relies on LoadScripts having given the extension an ExtensionCallerDataC.
        auto *data = static_cast<ExtensionCallerDataC *>(ext->GetCallerData());
        data->ui = ui;
        if (cmd)
            data->func = cmd;
        std::any value = ext->RunCallBack(hook, e);
        // The user interface is lent for this one callback. It is cleared before any of the
        // returns below, so no pointer to it outlives the call.
        data->ui = nullptr;

        // Both a script error and an empty result count as failure. The error's text is taken out
        // of e before Set changes e.
        if (e->Test() || !value.has_value()) {
            StrBuf text;
            if (e->Test())
                e->Fmt(text, EF_NEWLINE);
            else
                text.Set("no return from callback");
            e->Set(MsgScript::ExtClientRuntimeFail) << data->sourcePath.c_str() << text;
            return Pack(CSA_FAIL, count);
        }
        // The type must be int exactly, so a script that returns true is refused as "a boolean".
        const int *action = std::any_cast<int>(&value);
        if (!action) {
            std::string text = std::string("Callback returned bad data: cb: '") + hook +
                               "', err: expected an integer, got " + KindOf(value);
            e->Set(MsgScript::ExtCodingErr) << data->sourcePath.c_str() << "0" << text.c_str();
            return Pack(CSA_FAIL, count);
        }
        switch (*action) {
        case CSA_FAIL:
            e->Set(MsgScript::ExtClientCmdRejected) << hook << data->sourcePath.c_str();
            return Pack(CSA_FAIL, count);
        case CSA_PASS:
            continue;
        case CSA_REPLACE:
            // CSA_REPLACE is an error in a post hook; otherwise it ends the run, and later scripts
            // are not asked.
            if (post) {
                std::string text =
                    std::string("Client Extension can't return REPLACE for the ") + hook + " hook";
                e->Set(MsgScript::ExtCodingErr) << data->sourcePath.c_str() << "0" << text.c_str();
                return Pack(CSA_FAIL, count);
            }
            return Pack(CSA_REPLACE, count);
        default:
            // Debug actions need a client with debug hooks enabled and otherwise turn into
            // CSA_UNKNOWN, without an error. Other values are handed back unchanged.
            if (*action >= CSA_PRE_DEBUG && (!client || !client->ExtensionsDebugHooksEnabled()))
                return Pack(CSA_UNKNOWN, count);
            return Pack(*action, count);
        }
    }
    // Also the result when no script has the hook, with a count of 0.
    return Pack(CSA_PASS, count);
}

int ClientScriptLoader::LoginSSO(StrBuf &data, StrBuf &result, int argc,
                                 const std::vector<std::string> &args,
                                 const std::map<std::string, std::string> &vars, Error *e)
{
    if (exts.empty())
        return 0;
    // The first loaded script alone is asked. No scripts, no caller data or no loginSSO function
    // all give 0 and leave data, result and e untouched.
    auto *caller = static_cast<ExtensionCallerDataC *>(exts.front()->GetCallerData());
    if (!caller || !caller->loginSSO)
        return 0;
    return caller->loginSSO(data, result, argc, args, vars, e);
}
