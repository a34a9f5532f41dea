// End to end against the stand-in server: workspace files sent whole or skipped by digest, the
// variables each server level gets, the permissions left behind, and the chunk map offered only
// where chunking may be used. The server rebuilds every file it took and checks its MD5.
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/clientscript.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "support/chunkmap.h"
#include "support/error.h"
#include "support/zvtunable.h"

namespace {

using zvtest::Vars;
namespace fs = std::filesystem;

// MD5 of nothing and of "hello\n", by md5sum.
const std::string emptyMd5 = "D41D8CD98F00B204E9800998ECF8427E";
const std::string helloMd5 = "B1946AC92492D2347C6235B4D2611184";

nlohmann::json Receive(const std::string &path, const Vars &vars = {}, const std::string &out = "")
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto &[name, value] : vars)
        list.push_back({name, value});
    nlohmann::json step = {{"path", path}, {"vars", list}};
    if (!out.empty())
        step["out"] = out;
    return {{"receive", step}};
}

std::vector<std::string> Funcs(const std::vector<zvtest::RecordedMessage> &replies)
{
    std::vector<std::string> out;
    for (auto &m : replies)
        out.push_back(m.func);
    return out;
}

const zvtest::RecordedMessage *Find(const std::vector<zvtest::RecordedMessage> &replies,
                                    const std::string &func)
{
    for (auto &m : replies)
        if (m.func == func)
            return &m;
    return nullptr;
}

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    unsigned x = 12345;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

auto InWorkspace(const zvtest::Workspace &ws)
{
    return [&ws](Enviro &env, Client &) {
        env.Update("ZVCLIENTPATH", ws.root.c_str());
        env.Update("TEMP", (ws.parent + "/no-temp").c_str()); // nor is the temporary path
    };
}

struct WholeCase
{
    const char *name;
    std::string content; // written to "f" unless null-named
    Vars vars;
    std::vector<std::string> funcs;
    const char *verdict;  // the server's verdict
    bool outside = false; // the path lies outside the workspace
    bool missing = false; // no file at the path
};

TEST(ClientSendFile, WholeAndUnchanged)
{
    const std::string big = Pattern(64 * 1024 + 1);
    const std::vector<WholeCase> cases = {
        {"empty", "", {}, {"dm-OpenFile", "dm-SubmitFile"}, "received 0 bytes md5 ok"},
        {"one block and a byte",
         big,
         {},
         {"dm-OpenFile", "dm-WriteFile", "dm-WriteFile", "dm-SubmitFile"},
         "received 65537 bytes md5 ok"},
        {"server digest matches",
         "hello\n",
         {{"serverDigest", helloMd5}},
         {"dm-SubmitFile"},
         "same"},
        {"pending digest matches",
         "hello\n",
         {{"serverDigest", emptyMd5}, {"pendingDigest", helloMd5}},
         {"dm-SubmitFile"},
         "same"},
        {"digest differs",
         "hello\n",
         {{"serverDigest", emptyMd5}},
         {"dm-OpenFile", "dm-WriteFile", "dm-SubmitFile"},
         "received 6 bytes md5 ok"},
        {"md5 by name matches",
         "hello\n",
         {{"digestType", "md5"}, {"serverDigest", helloMd5}},
         {"dm-SubmitFile"},
         "same"},
        {"digest name without a server digest",
         "hello\n",
         {{"digestType", "md5"}},
         {"dm-OpenFile", "dm-WriteFile", "dm-SubmitFile"},
         "received 6 bytes md5 ok"},
        {"skipped check", "hello\n", {{"skipDigestCheck", "ABC"}}, {"dm-SubmitFile"}, "same"},
        {"outside the workspace",
         "hello\n",
         {},
         {"dm-OpenFile", "dm-SubmitFailed"},
         "declined",
         true},
        {"missing file", "", {}, {"dm-OpenFile", "dm-SubmitFailed"}, "declined", false, true},
        {"more blocks than are digested inline",
         Pattern(7 * 64 * 1024 + 5),
         {},
         {"dm-OpenFile", "dm-WriteFile", "dm-WriteFile", "dm-WriteFile", "dm-WriteFile",
          "dm-WriteFile", "dm-WriteFile", "dm-WriteFile", "dm-WriteFile", "dm-SubmitFile"},
         "received 458757 bytes md5 ok"},
    };
    zvtest::Workspace ws;
    std::string outside = ws.parent + "/outside";
    nlohmann::json commands = nlohmann::json::object();
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string rel = "c" + std::to_string(i);
        std::string path = cases[i].outside ? outside : ws.Path(rel);
        if (!cases[i].missing)
            cases[i].outside ? (void)(std::ofstream(outside) << cases[i].content)
                             : ws.Write(rel, cases[i].content);
        commands["user-" + rel] = {Receive(path, cases[i].vars, ws.parent + "/" + rel + ".out")};
    }
    zvtest::Session s(commands, {{"server2", "50"}}, InWorkspace(ws));
    std::vector<zvtest::FileUser *> users;
    for (size_t i = 0; i < cases.size(); ++i)
        users.push_back(&s.Run("c" + std::to_string(i)));
    auto replies = s.Replies();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string rel = "c" + std::to_string(i);
        auto &r = replies[rel];
        EXPECT_EQ(Funcs(r), cases[i].funcs);
        EXPECT_EQ(users[i]->infos, std::vector<std::string>{cases[i].verdict});
        bool failed = cases[i].outside || cases[i].missing;
        EXPECT_EQ(users[i]->errors.size(), failed ? 1u : 0u);
        if (!cases[i].outside && !cases[i].missing) {
            EXPECT_EQ(ws.Read(rel), cases[i].content); // sending leaves the file as it was
        }
        if (const auto *open = Find(r, "dm-OpenFile")) {
            const std::string *size = open->Get("fileSize");
            if (cases[i].missing || cases[i].outside)
                EXPECT_EQ(size, nullptr);
            else
                EXPECT_EQ(size ? *size : "-", std::to_string(cases[i].content.size()));
        }
        if (std::string(cases[i].verdict).rfind("received", 0) == 0) {
            std::ifstream in(ws.parent + "/" + rel + ".out", std::ios::binary);
            std::string rebuilt((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(rebuilt, cases[i].content);
            const auto *final = Find(r, "dm-SubmitFile");
            ASSERT_NE(final, nullptr);
            EXPECT_EQ(*final->Get("fileSize"), std::to_string(cases[i].content.size()));
        }
    }
    const auto *same = Find(replies["c2"], "dm-SubmitFile");
    EXPECT_EQ(*same->Get("status"), "same");
    EXPECT_EQ(*same->Get("digest"), helloMd5);
    EXPECT_EQ(*Find(replies["c5"], "dm-SubmitFile")->Get("sha"), helloMd5);
    EXPECT_EQ(*Find(replies["c7"], "dm-SubmitFile")->Get("digest"), "ABC");
    EXPECT_EQ(*Find(replies["c0"], "dm-SubmitFile")->Get("digest"), emptyMd5);
}

// What each server level gets: the time with the open up to 16, the digest and time with the
// final reply from 17, the size sent from 19.
// Cuts the file short after its first block has been read, as another program may.
class ShrinkAfterFirstBlock : public ClientScript
{
public:
    ShrinkAfterFirstBlock(std::string path) : ClientScript(nullptr), path(std::move(path)) {}
    long long Run(const char *hook, const char *, ClientUser *, bool, Error *) override
    {
        if (std::string(hook) == "ClientSendFileWholeLoop" && !cut)
            cut = truncate(path.c_str(), 10) == 0;
        return CSA_PASS;
    }

private:
    std::string path;
    bool cut = false;
};

// The size read at the open promised some blocks (few enough to be digested inline, or more);
// after the first the file ends. What was read is what the server gets, sized and digested as
// such, and nothing else rides along.
TEST(ClientSendFile, FileShrinkingWhileSentWhole)
{
    for (size_t blocks : {3, 8}) {
        SCOPED_TRACE(blocks);
        const std::string content = Pattern(blocks * 65536);
        zvtest::Workspace ws;
        ws.Write("f", content);
        std::string out = ws.parent + "/rebuilt";
        ShrinkAfterFirstBlock shrink(ws.Path("f"));
        zvtest::Session s({{"user-send", {Receive(ws.Path("f"), {{"type", "1"}}, out)}}},
                          {{"server2", "50"}}, [&](Enviro &env, Client &c) {
                              InWorkspace(ws)(env, c);
                              Error se;
                              shrink.SetClient(&c);
                              c.SetExtension(&shrink, &se, true);
                              c.EnableDebugHooks();
                          });
        auto &user = s.Run("send");
        auto r = s.Replies()["send"];
        EXPECT_EQ(user.errors, std::vector<std::string>{});
        EXPECT_EQ(user.infos, std::vector<std::string>{"received 65536 bytes md5 ok"});
        const auto *final = Find(r, "dm-SubmitFile");
        ASSERT_NE(final, nullptr);
        EXPECT_EQ(*final->Get("fileSize"), "65536");
        EXPECT_EQ(final->Get("data"), nullptr);
        std::ifstream in(out, std::ios::binary);
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) ==
                    content.substr(0, 65536));
    }
}

TEST(ClientSendFile, LevelDependentVariables)
{
    struct Row
    {
        int level;
        bool openTime, finalDigest, finalTime, finalSize;
    };
    const Row rows[] = {
        {16, true, false, false, false},
        {17, false, true, true, false},
        {18, false, true, true, false},
        {19, false, true, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        zvtest::Workspace ws;
        ws.Write("f", "hello\n");
        zvtest::Session s({{"user-send", {Receive(ws.Path("f"))}}},
                          {{"server2", std::to_string(row.level)}}, InWorkspace(ws));
        EXPECT_EQ(s.Run("send").errors, std::vector<std::string>{});
        auto r = s.Replies()["send"];
        ASSERT_EQ(Funcs(r),
                  (std::vector<std::string>{"dm-OpenFile", "dm-WriteFile", "dm-SubmitFile"}));
        struct stat st
        {
        };
        ASSERT_EQ(stat(ws.Path("f").c_str(), &st), 0);
        const std::string *openTime = r[0].Get("time");
        EXPECT_EQ(openTime != nullptr, row.openTime);
        if (openTime) {
            EXPECT_EQ(*openTime, std::to_string(st.st_mtime));
        }
        const std::string *digest = r[2].Get("digest");
        EXPECT_EQ(digest != nullptr, row.finalDigest);
        if (digest) {
            EXPECT_EQ(*digest, helloMd5);
        }
        EXPECT_EQ(r[2].Get("time") != nullptr, row.finalTime);
        const std::string *size = r[2].Get("fileSize");
        EXPECT_EQ(size != nullptr, row.finalSize);
        if (size) {
            EXPECT_EQ(*size, "6");
        }
    }
}

// The write bits left on the file: "perms" and "reopen" after a send and after a skipped check,
// at the last level before reopen counted and the first after.
TEST(ClientSendFile, PermissionRules)
{
    struct Row
    {
        int level;
        Vars vars;
        bool writable;
    };
    const std::vector<Row> rows = {
        {41, {{"perms", "ro"}}, false},
        {41, {{"perms", "rw"}}, true},
        {41, {{"perms", "ro"}, {"reopen", "1"}}, false}, // reopen unknown: stays as it was
        {42, {{"perms", "ro"}, {"reopen", "1"}}, true},
        {42, {{"perms", "ro"}}, false},
        {41, {{"perms", "ro"}, {"skipDigestCheck", "X"}}, false},
        {41, {{"perms", "ro"}, {"reopen", "1"}, {"skipDigestCheck", "X"}}, false},
        {42, {{"perms", "ro"}, {"reopen", "1"}, {"skipDigestCheck", "X"}}, true},
        {42, {{"perms", "ro"}, {"skipDigestCheck", "X"}}, false},
        // Unchanged: only with revertUnchanged is the permission put back.
        {42, {{"perms", "ro"}, {"serverDigest", helloMd5}}, true},
        {42, {{"perms", "ro"}, {"serverDigest", helloMd5}, {"revertUnchanged", "1"}}, false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        zvtest::Workspace ws;
        ws.Write("f", "hello\n");
        chmod(ws.Path("f").c_str(), i == 2 || i == 6 ? 0444 : 0644);
        zvtest::Session s({{"user-send", {Receive(ws.Path("f"), rows[i].vars)}}},
                          {{"server2", std::to_string(rows[i].level)}}, InWorkspace(ws));
        EXPECT_EQ(s.Run("send").errors, std::vector<std::string>{});
        s.Replies();
        struct stat st
        {
        };
        ASSERT_EQ(stat(ws.Path("f").c_str(), &st), 0);
        EXPECT_EQ((st.st_mode & S_IWUSR) != 0, rows[i].writable);
    }
}

// An unchanged file reverted to the depot time gets that modification time back.
TEST(ClientSendFile, UnchangedFileGetsDepotTime)
{
    zvtest::Workspace ws;
    ws.Write("f", "hello\n");
    zvtest::Session s({{"user-send",
                        {Receive(ws.Path("f"), {{"perms", "rw"},
                                                {"serverDigest", helloMd5},
                                                {"revertUnchanged", "1"},
                                                {"depotTime", "1000000000"}})}}},
                      {{"server2", "50"}}, InWorkspace(ws));
    EXPECT_EQ(s.Run("send").errors, std::vector<std::string>{});
    s.Replies();
    struct stat st
    {
    };
    ASSERT_EQ(stat(ws.Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

// The variables a chunked send copies into its chunk-map and chunk messages.
const Vars chunkVars = {{"chunkWrite", "dm-ChunkWrite"},
                        {"chunkMapWrite", "dm-ChunkMapWrite"},
                        {"depotFile", "//depot/f"},
                        {"depotRev", "3"},
                        {"depotChange", "7"},
                        {"lbrChange", "7"},
                        {"chunkToken", "tok"},
                        {"index", "0"}};

Vars With(Vars vars, const Vars &more)
{
    vars.insert(vars.end(), more.begin(), more.end());
    return vars;
}

// A chunk map is offered only for a file of at least the minimum size, with both tunables on and
// bytes on disk that are the bytes stored: a converted file goes whole. Every file still arrives.
TEST(ClientSendFile, ChunkMapOnlyWhereChunkingApplies)
{
    struct Row
    {
        const char *name;
        size_t size;
        const char *tunable; // set for this row, or null
        Vars vars;
        bool map;
    };
    const std::vector<Row> rows = {
        {"binary at the minimum", 131072, nullptr, With({{"type", "1"}}, chunkVars), true},
        {"text, no conversion", 300000, nullptr, chunkVars, true},
        {"below the minimum", 131071, nullptr, With({{"type", "1"}}, chunkVars), false},
        {"threshold 0", 300000, "net.delta.transfer.threshold=0", chunkVars, false},
        {"minimum size 0", 300000, "net.delta.transfer.minsize=0", chunkVars, false},
        {"line endings converted", 300000, nullptr, With({{"type", "02"}}, chunkVars), false},
        {"no map function", 300000, nullptr, {{"chunkWrite", "dm-ChunkWrite"}}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.tunable)
            zvtunable.Set(row.tunable);
        zvtest::Workspace ws;
        std::string content = Pattern(row.size);
        ws.Write("f", content);
        std::string out = ws.parent + "/rebuilt";
        zvtest::Session s({{"user-send", {Receive(ws.Path("f"), row.vars, out)}}},
                          {{"server2", "50"}}, InWorkspace(ws));
        auto &user = s.Run("send");
        auto r = s.Replies()["send"];
        zvtunable.Unset("net.delta.transfer.threshold");
        zvtunable.Unset("net.delta.transfer.minsize");
        EXPECT_EQ(user.errors, std::vector<std::string>{});
        std::string map;
        const zvtest::RecordedMessage *last = nullptr;
        for (auto &m : r)
            if (m.func == "dm-ChunkMapWrite") {
                map += *m.Get("data");
                last = &m;
                EXPECT_EQ(*m.Get("depotFile"), "//depot/f");
                EXPECT_EQ(*m.Get("chunkToken"), "tok");
            }
        EXPECT_EQ(last != nullptr, row.map);
        EXPECT_EQ(Find(r, "dm-ChunkWrite"), nullptr);
        if (last) {
            // A version byte, a length and digest per chunk, and the map's own digest.
            EXPECT_EQ((map.size() - 1 - 32) % 36, 0u);
            EXPECT_EQ(*last->Get("fileSize"), std::to_string(row.size));
            EXPECT_EQ(last->Get("digest")->size(), 32u);
        }
        EXPECT_EQ(user.infos, std::vector<std::string>{"received " + std::to_string(row.size) +
                                                       " bytes md5 ok"});
        // A converted file arrives converted (its MD5 is of those bytes, checked above).
        std::ifstream in(out, std::ios::binary);
        std::string rebuilt((std::istreambuf_iterator<char>(in)), {});
        if (row.vars[0].second != "02") {
            EXPECT_TRUE(rebuilt == content);
        }
    }
}

// What an extension's debug hooks do to a chunked send: stop the chunk loop at its first turn,
// skip the chunk-map step, or (at the loop's second turn) drop the connection.
enum class Hooks
{
    None,
    StopLoop,
    SkipMap,
    DropInLoop
};

class ChunkHooks : public ClientScript
{
public:
    ChunkHooks(Hooks hooks, Client *client) : ClientScript(nullptr), hooks(hooks), client(client) {}
    long long Run(const char *hook, const char *, ClientUser *, bool, Error *) override
    {
        std::string name(hook);
        if (name == "ClientSendFileChunkMapBegin" && hooks == Hooks::SkipMap)
            return CSA_EARLY_RETURN;
        if (name == "ClientSendFileChunkedLoop" && hooks == Hooks::StopLoop)
            return CSA_EARLY_RETURN;
        if (name == "ClientSendFileChunkedLoop" && ++turns == 2 && hooks == Hooks::DropInLoop)
            DropConnection();
        return CSA_PASS;
    }

    // Shuts the client's socket to the server down, so that its next write fails as it does
    // when the line drops.
    void DropConnection()
    {
        std::string port = client->GetPort().Text();
        port = port.substr(port.rfind(':') + 1);
        for (int fd = 3; fd < 1024; ++fd) {
            sockaddr_in peer{};
            socklen_t n = sizeof peer;
            if (!getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &n) &&
                peer.sin_family == AF_INET && ntohs(peer.sin_port) == std::stoi(port))
                shutdown(fd, SHUT_WR);
        }
    }

    int turns = 0; // of the chunk loop

private:
    Hooks hooks;
    Client *client;
};

// The server holds `base` and its chunk map; the workspace file is `content`. Only the chunks
// the server lacks travel, and the server rebuilds the file from them and its own copy.
TEST(ClientSendFile, ChunkedSends)
{
    const size_t mib = 1024 * 1024;
    std::string twenty = Pattern(20 * mib);
    std::string changed = twenty;
    for (size_t i = 10 * mib; i < 10 * mib + 200 * 1024; ++i) // 1% of the file
        changed[i] = static_cast<char>(changed[i] ^ 0x5A);
    std::string other = Pattern(2 * mib);
    for (auto &c : other)
        c = static_cast<char>(c + 1);
    std::string four = Pattern(4 * mib);
    std::string fourPlaces = four; // four chunks or more the server lacks
    for (size_t at = mib / 2; at < 4 * mib; at += mib)
        for (size_t i = at; i < at + 4096; ++i)
            fourPlaces[i] = static_cast<char>(fourPlaces[i] ^ 0x33);
    struct Row
    {
        const char *name;
        std::string base, content;
        size_t minChunks, maxChunks;
        bool map, chunking, whole;
        Hooks hooks = Hooks::None;
    };
    const std::vector<Row> rows = {
        {"server holds every chunk", Pattern(2 * mib), Pattern(2 * mib), 0, 0, true, true, false},
        {"20 MiB, 1% changed", twenty, changed, 1, 3, true, true, false},
        {"server lacks nearly all: whole", other, Pattern(2 * mib), 0, 0, true, false, true},
        {"loop stopped by a hook", twenty, changed, 0, 0, true, true, false, Hooks::StopLoop},
        {"map skipped by a hook: whole", four, fourPlaces, 0, 0, false, false, true,
         Hooks::SkipMap},
        {"connection dropped in the loop", four, fourPlaces, 1, 1, true, true, false,
         Hooks::DropInLoop},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        zvtest::Workspace ws;
        ws.Write("f", row.content);
        std::string base = ws.parent + "/base", map = ws.parent + "/base.map";
        std::ofstream(base, std::ios::binary) << row.base;
        Error e;
        ChunkMap serverMap;
        serverMap.Create(StrRef(base.c_str()), &e);
        serverMap.Write(StrRef(map.c_str()), &e);
        ASSERT_FALSE(e.Test());
        std::string out = ws.parent + "/rebuilt";
        nlohmann::json step = Receive(ws.Path("f"), With({{"type", "1"}}, chunkVars), out);
        step["receive"]["map"] = map;
        step["receive"]["base"] = base;
        std::unique_ptr<ChunkHooks> hooks;
        zvtest::Session s({{"user-send", {step}}}, {{"server2", "50"}},
                          [&](Enviro &env, Client &c) {
                              InWorkspace(ws)(env, c);
                              if (row.hooks != Hooks::None) {
                                  Error se;
                                  hooks = std::make_unique<ChunkHooks>(row.hooks, &c);
                                  hooks->SetClient(&c);
                                  c.SetExtension(hooks.get(), &se, true);
                                  c.EnableDebugHooks();
                              }
                          });
        auto &user = s.Run("send");
        auto r = s.Replies()["send"];
        if (row.hooks != Hooks::DropInLoop) {
            EXPECT_EQ(user.errors, std::vector<std::string>{});
        }
        EXPECT_EQ(Find(r, "dm-ChunkMapWrite") != nullptr, row.map);
        size_t chunks = 0, bytes = 0;
        for (auto &m : r)
            if (m.func == "dm-ChunkWrite") {
                ++chunks;
                bytes += m.Get("data")->size();
                EXPECT_EQ(*m.Get("size"), std::to_string(m.Get("data")->size()));
                EXPECT_EQ(m.Get("hash")->size(), 64u);
                EXPECT_EQ(*m.Get("handle"), "submit");
                EXPECT_EQ(*m.Get("chunkToken"), "tok");
                size_t at = std::stoull(*m.Get("offset"));
                EXPECT_TRUE(row.content.compare(at, m.Get("data")->size(), *m.Get("data")) == 0);
            }
        EXPECT_GE(chunks, row.minChunks);
        EXPECT_LE(chunks, row.maxChunks);
        EXPECT_EQ(Find(r, "dm-WriteFile") != nullptr, row.whole);
        if (row.hooks == Hooks::DropInLoop) {
            // The send after the drop fails, and the next turn finds the connection gone and
            // ends the loop: nothing more is read or sent, above all no confirm.
            EXPECT_EQ(hooks->turns, 3);
            EXPECT_EQ(Find(r, "dm-SubmitFile"), nullptr);
            EXPECT_EQ(user.infos, std::vector<std::string>{});
            continue;
        }
        bool stopped = row.hooks == Hooks::StopLoop;
        const auto *final = Find(r, stopped ? "dm-SubmitFailed" : "dm-SubmitFile");
        ASSERT_NE(final, nullptr);
        EXPECT_EQ(final->Get("chunking") != nullptr, row.chunking);
        if (stopped) {
            EXPECT_EQ(Find(r, "dm-SubmitFile"), nullptr); // never a confirm for a partial send
            EXPECT_EQ(user.infos, std::vector<std::string>{"declined"});
            continue;
        }
        EXPECT_EQ(*final->Get("fileSize"), std::to_string(row.content.size()));
        EXPECT_EQ(user.infos,
                  std::vector<std::string>{"received " + std::to_string(row.content.size()) +
                                           " bytes md5 ok"});
        std::ifstream in(out, std::ios::binary);
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) == row.content);
        if (row.maxChunks) {
            EXPECT_LE(bytes * 100, row.content.size() * 3); // at most 3% of the file travelled
        }
    }
}

} // namespace

// A compressed text type reaches the server as a gzip stream of the text as callers see it: the
// CR LF file is read as LF text, then compressed; Python's gzip inflates it and checks its trailer.
TEST(ClientSendFile, CompressedTextAsAGzipStreamOfItsText)
{
    std::string crlf, lf;
    for (int i = 0; i < 12000; ++i) {
        crlf += "w\xC3\xB6rld\r\n";
        lf += "w\xC3\xB6rld\n";
    }
    zvtest::Workspace ws;
    ws.Write("f", crlf);
    const std::string out = ws.parent + "/rebuilt", want = ws.parent + "/want";
    std::ofstream(want, std::ios::binary) << lf;
    zvtest::Session s({{"user-send", {Receive(ws.Path("f"), {{"type", "031"}}, out)}}},
                      {{"server2", "50"}}, InWorkspace(ws));
    auto &user = s.Run("send");
    EXPECT_EQ(user.errors, std::vector<std::string>{});
    ASSERT_EQ(user.infos.size(), 1u);
    EXPECT_EQ(user.infos[0].rfind("received ", 0), 0u) << user.infos[0];
    EXPECT_EQ(std::system(("/usr/bin/python3 -c 'import gzip,sys; sys.exit(gzip.decompress(open("
                           "sys.argv[1],\"rb\").read())!=open(sys.argv[2],\"rb\").read())' " +
                           out + " " + want)
                              .c_str()),
              0);
    EXPECT_EQ(ws.Read("f"), crlf);
}
