// The workspace fixture of the file-handler tests.
#include "client/workspace_helper.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/hermetic.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace zvtest {

namespace fs = std::filesystem;

// The pairs stay a list so that order and repeated names survive: Send("f", {{"a", "1"}}) gives
// "send" as "f" and "vars" as [["a", "1"]].
nlohmann::json Send(const std::string &func, const Vars &vars)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto &[name, value] : vars)
        list.push_back({name, value});
    return {{"send", func}, {"vars", list}};
}

// The scenario's text form of bytes: "b64:" and standard padded base64.
std::string B64(const std::string &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "b64:";
    // Three bytes fill 24 bits, which are read back as four 6-bit digits. A lone "A" is 65 << 16,
    // giving the digits 16 and 16, so the result is "b64:QQ==". Empty input gives just the prefix.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast, a byte from 0x80 up could be sign-extended where char is signed and
        // spoil the higher bits.
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// root is built from parent, which works because parent is declared first in the struct.
Workspace::Workspace() : parent(MakeTempDir("parent")), root(parent + "/ws")
{
    fs::create_directories(root);
}

void Workspace::Write(const std::string &rel, const std::string &content) const
{
    fs::path p(Path(rel));
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement. Earlier
    // content is replaced.
    std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, just like an empty file; Exists tells
// them apart.
std::string Workspace::Read(const std::string &rel) const
{
    std::ifstream in(Path(rel), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Workspace::Exists(const std::string &rel) const
{
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(Path(rel), ec));
}

std::map<std::string, std::string> Listing(const std::string &dir)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), dir).string();
        // Links have to be tested first, because is_directory follows them and would report a link
        // to a folder as "<dir>".
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "<dir>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            out[rel] = text.str();
        }
    }
    return out;
}

namespace {

std::string Text(Error *e)
{
    StrBuf buf;
    e->Fmt(buf, 0);
    std::string s = buf.Text();
    // Trailing newlines go, so that tests can compare with the bare message.
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

} // namespace

void FileUser::HandleError(Error *e)
{
    errors.push_back(Text(e));
}

void FileUser::Message(Error *e)
{
    messages.push_back(Text(e));
}

void FileUser::OutputInfo(char, const char *data)
{
    infos.emplace_back(data);
}

Session::Session(const nlohmann::json &commands, const nlohmann::json &protocol,
                 const std::function<void(Enviro &, Client &)> &setup)
{
    nlohmann::json scenario = {{"commands", commands}};
    if (!protocol.empty())
        scenario["protocol"] = protocol;
    // The server has to be up first, since its address becomes the client's port. setup comes
    // after the defaults, so it can override them, and before Init, which connects.
    server = std::make_unique<TestServer>(scenario.dump());
    client.SetPort(server->Address().c_str());
    client.SetCharset("none");
    if (setup)
        setup(env, client);
    Error e;
    client.Init(&e);
}

FileUser &Session::Run(const std::string &cmd)
{
    users.push_back(std::make_unique<FileUser>());
    client.Run(cmd.c_str(), users.back().get());
    // The reference stays good when later commands grow the list, because only the pointers move.
    return *users.back();
}

std::map<std::string, std::vector<RecordedMessage>> Session::Replies()
{
    Error e;
    client.Final(&e);
    server->WaitEnded();
    std::map<std::string, std::vector<RecordedMessage>> out;
    std::string command;
    for (auto &m : server->Messages()) {
        if (m.func.rfind("user-", 0) == 0) {
            command = m.func.substr(5);
            // Naming the key creates it, so a command without replies still appears, with an empty
            // list.
            out[command];
            continue;
        }
        // Messages before the first command belong to none and are dropped, as are "release2" and
        // "flush2" at any point.
        if (command.empty() || m.func == "release2" || m.func == "flush2")
            continue;
        RecordedMessage reply;
        reply.func = m.func;
        for (auto &v : m.vars)
            if (v.first != "func")
                reply.vars.push_back(v);
        out[command].push_back(reply);
    }
    return out;
}

} // namespace zvtest
