// A temporary workspace and a client connected to the stand-in server, for the end-to-end tests
// of the file handlers: scenarios built as JSON, the user's errors and messages kept, and the
// client's replies grouped by the command they answered.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "client/clientuser.h"
#include "rpc/testserver_helper.h"
#include "sys/enviro.h"

namespace zvtest {

using Vars = std::vector<std::pair<std::string, std::string>>;

// A scenario step that sends func with the variables in order.
nlohmann::json Send(const std::string &func, const Vars &vars);

// The scenario's text form of bytes: "b64:" and standard padded base64.
std::string B64(const std::string &bytes);

// A folder "ws" inside a fresh parent folder.
struct Workspace
{
    Workspace();
    std::string Path(const std::string &rel) const { return root + "/" + rel; }
    void Write(const std::string &rel, const std::string &content) const;
    std::string Read(const std::string &rel) const;
    bool Exists(const std::string &rel) const;

    std::string parent;
    std::string root;
};

// Every entry below a folder: its content, "<dir>", or "-> target" for a link.
std::map<std::string, std::string> Listing(const std::string &dir);

// Keeps the text of every error and message.
class FileUser : public ClientUser
{
public:
    void HandleError(Error *e) override;
    void Message(Error *e) override;
    using ClientUser::OutputInfo;
    void OutputInfo(char level, const char *data) override;
    std::vector<std::string> errors;   // HandleError
    std::vector<std::string> messages; // Message
    std::vector<std::string> infos;    // OutputInfo
};

struct Session
{
    // commands: "user-<name>" to its steps; protocol: extra protocol values. Before Init, setup
    // may change the Enviro and the Client.
    explicit Session(const nlohmann::json &commands,
                     const nlohmann::json &protocol = nlohmann::json::object(),
                     const std::function<void(Enviro &, Client &)> &setup = {});
    // Runs a command with a fresh user; that user.
    FileUser &Run(const std::string &cmd);
    // Ends the connection; the client's replies to each command, "func" left out of the vars.
    std::map<std::string, std::vector<RecordedMessage>> Replies();

    std::unique_ptr<TestServer> server;
    Enviro env;
    Client client{&env};
    std::vector<std::unique_ptr<FileUser>> users;
};

} // namespace zvtest
