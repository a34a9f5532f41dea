// End to end against the stand-in server: a workspace file updated from the new revision's chunk
// map, where only the chunks the workspace lacks travel, each checked before it is placed; the
// fallbacks that let the server send the whole file instead; the hash replies' layout.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "support/blake3.h"
#include "support/chunkmap.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/strops.h"
#include "support/zvtunable.h"

namespace {

using zvtest::B64;
using zvtest::Send;
using zvtest::Vars;
namespace fs = std::filesystem;

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = gen();
        for (size_t k = 0; k < 8 && i + k < n; ++k)
            s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The chunk map of the bytes, as the project's chunker makes it.
std::string MapOf(const std::string &dir, const std::string &bytes)
{
    std::string path = dir + "/content";
    WriteFile(path, bytes);
    ChunkMap map;
    Error e;
    map.Create(StrRef(path.c_str()), &e);
    EXPECT_FALSE(e.Test());
    return std::string(map.GetBuf()->Text(), map.GetBuf()->Length());
}

// The chunks of a map: hash text and length.
std::vector<std::pair<std::string, uint32_t>> ChunksOf(const std::string &mapBytes)
{
    ChunkMap map;
    Error e;
    map.CopyBuf(StrRef(mapBytes.data(), static_cast<int>(mapBytes.size())), &e);
    std::vector<std::pair<std::string, uint32_t>> out;
    ChunkMap::Chunk c;
    while (map.GetNextChunk(c))
        out.emplace_back(c.hash.Text(), c.size);
    return out;
}

std::string Md5(const std::string &bytes)
{
    MD5 md5;
    md5.Update(bytes.data(), bytes.size());
    StrBuf out;
    md5.Final(out);
    return out.Text();
}

std::string VarOf(const zvtest::RecordedMessage &m, const std::string &name)
{
    for (auto &[n, v] : m.vars)
        if (n == name)
            return v;
    return "<none>";
}

std::vector<zvtest::RecordedMessage> Named(const std::vector<zvtest::RecordedMessage> &all,
                                           const std::string &func)
{
    std::vector<zvtest::RecordedMessage> out;
    for (auto &m : all)
        if (m.func == func)
            out.push_back(m);
    return out;
}

// One file sent by delta transfer (or whole, when the client falls back), then acknowledged.
nlohmann::json Transfer(const std::string &path, const std::string &file, const std::string &map,
                        const std::string &content, int pieces = 0, bool corrupt = false)
{
    nlohmann::json t = {{"path", path},
                        {"file", file},
                        {"map", map},
                        {"handle", "sync"},
                        {"open", {{"type", "1"}, {"digest", Md5(content)}}},
                        {"confirm", "dm-ChunkMap"}};
    if (pieces)
        t["pieces"] = pieces;
    if (corrupt)
        t["corrupt"] = true;
    return nlohmann::json::array(
        {{{"transfer", t}},
         Send("client-Ack", {{"handle", "sync"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}})});
}

struct DeltaCase
{
    const char *name;
    std::string old; // empty: no workspace file
    std::string next;
    int pieces;
    bool corrupt;
    std::vector<std::string> statuses; // of the map replies
    const char *ack;
    bool updated; // the workspace file is the new revision (else it is unchanged)
};

TEST(ClientChunkMap, DeltaTable)
{
    const std::string base = RandomBytes(3 << 20, 1);
    const std::string twice = RandomBytes(900 << 10, 2);
    std::vector<DeltaCase> cases = {
        {"identical", base, base, 0, false, {"same"}, "dm-Yes", true},
        // Only chunks the workspace holds, fewer of them: still rebuilt, never "same".
        {"content deleted", base, "", 0, false, {"exists"}, "dm-Yes", true},
        {"a chunk twice", base, twice + twice, 0, false, {"exists"}, "dm-Yes", true},
        {"map in pieces out of order", base, twice + twice, 7, false, {"exists"}, "dm-Yes", true},
        {"a damaged chunk", base, twice + twice, 0, true, {"exists"}, "dm-No", false},
        {"no workspace file", "", base, 0, false, {"missing"}, "dm-Yes", true},
    };
    // The deletion keeps the old file's first chunks, cut where a chunk ends.
    zvtest::Workspace ws;
    fs::create_directories(ws.parent + "/server");
    size_t cut = 0;
    auto chunks = ChunksOf(MapOf(ws.parent + "/server", base));
    ASSERT_GE(chunks.size(), 6u);
    for (size_t i = 0; i < chunks.size() / 2; ++i)
        cut += chunks[i].second;
    cases[1].next = base.substr(0, cut);

    nlohmann::json commands = nlohmann::json::object();
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string n = std::to_string(i);
        std::string file = ws.parent + "/server/rev" + n;
        std::string map = ws.parent + "/server/map" + n;
        WriteFile(file, cases[i].next);
        WriteFile(map, MapOf(ws.parent + "/server", cases[i].next));
        if (!cases[i].old.empty())
            ws.Write("f" + n, cases[i].old);
        commands["user-c" + n] =
            Transfer(ws.Path("f" + n), file, map, cases[i].next, cases[i].pieces, cases[i].corrupt);
    }
    // A chunk that occurs twice is one hash in the map, twice.
    auto twiceChunks = ChunksOf(MapOf(ws.parent + "/server", twice + twice));
    std::set<std::string> unique;
    for (auto &c : twiceChunks)
        unique.insert(c.first);
    ASSERT_LT(unique.size(), twiceChunks.size());

    zvtest::Session s(commands, {{"deltaStats", "1"}});
    std::vector<zvtest::FileUser *> users;
    for (size_t i = 0; i < cases.size(); ++i)
        users.push_back(&s.Run("c" + std::to_string(i)));
    auto replies = s.Replies();

    for (size_t i = 0; i < cases.size(); ++i) {
        const DeltaCase &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string n = std::to_string(i);
        std::vector<std::string> statuses;
        for (auto &m : Named(replies["c" + n], "dm-ChunkMap"))
            statuses.push_back(VarOf(m, "status"));
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(Named(replies["c" + n], std::string(c.ack)).size(), 1u);
        std::string want = c.updated ? c.next : c.old;
        EXPECT_TRUE(ws.Read("f" + n) == want) << "workspace file differs";
        if (c.corrupt) {
            ASSERT_EQ(users[i]->errors.size(), 1u);
            EXPECT_NE(users[i]->errors[0].find("corrupted during transfer"), std::string::npos);
        } else {
            EXPECT_EQ(users[i]->errors, std::vector<std::string>{});
        }
    }
    // No temporary stays in the workspace.
    std::set<std::string> names;
    for (auto &[name, content] : zvtest::Listing(ws.root))
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));
}

// A large file with a small change: rebuilt byte for byte while few of its bytes travel.
TEST(ClientChunkMap, LargeFileSmallChange)
{
    const size_t size = 20 << 20;
    std::string old = RandomBytes(size, 3);
    std::string next = old;
    // 1% of the bytes, in three places close together.
    std::string patch = RandomBytes(size / 100, 4);
    const size_t at[] = {5 << 20, (5 << 20) + 100000, (5 << 20) + 200000};
    for (size_t k = 0; k < 3; ++k)
        next.replace(at[k], patch.size() / 3,
                     patch.substr(k * (patch.size() / 3), patch.size() / 3));

    zvtest::Workspace ws;
    ws.Write("big", old);
    fs::create_directories(ws.parent + "/server");
    WriteFile(ws.parent + "/server/rev", next);
    WriteFile(ws.parent + "/server/map", MapOf(ws.parent + "/server", next));
    zvtest::Session s({{"user-sync", Transfer(ws.Path("big"), ws.parent + "/server/rev",
                                              ws.parent + "/server/map", next)}},
                      {{"deltaStats", "1"}});
    auto &user = s.Run("sync");
    auto replies = s.Replies();

    EXPECT_EQ(user.errors, std::vector<std::string>{});
    EXPECT_TRUE(ws.Read("big") == next) << "the rebuilt file differs";
    auto acks = Named(replies["sync"], "dm-Yes");
    ASSERT_EQ(acks.size(), 1u);
    long long received = std::stoll(VarOf(acks[0], "chunkSize"));
    EXPECT_GT(received, 0);
    EXPECT_LE(received * 100, static_cast<long long>(size) * 3);
    EXPECT_EQ(VarOf(acks[0], "fileCount"), "1");
    EXPECT_EQ(VarOf(acks[0], "fileSize"), std::to_string(size));
    EXPECT_EQ(zvtest::Listing(ws.root).size(), 1u);
}

// Chunks with nothing to rebuild from (no workspace file, or no map kept for it) are refused on
// the handle: the close discards the file rather than committing an incomplete one.
TEST(ClientChunkMap, ChunksWithoutAPlace)
{
    zvtest::Workspace ws;
    ws.Write("kept", "old\n");
    // BLAKE3 of "abc" (b3sum): the chunk is whole, only its place is missing.
    const std::string hash = "6437B3AC38465133FFB63B75273A8DB548C558465D79DB03FD359C6CD5BD9D85";
    auto steps = [&](const std::string &name) {
        return nlohmann::json::array(
            {Send("client-OpenFile", {{"path", ws.Path(name)}, {"handle", "sync"}, {"type", "1"}}),
             Send("client-WriteFileChunks", {{"handle", "sync"},
                                             {"path", ws.Path(name)},
                                             {"type", "1"},
                                             {"hash", hash},
                                             {"data", "abc"}}),
             Send("client-CloseFile", {{"handle", "sync"}, {"commit", ""}}),
             Send("client-Ack",
                  {{"handle", "sync"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}})});
    };
    nlohmann::json commands = {{"user-nomap", steps("kept")}, {"user-nofile", steps("new")}};
    zvtest::Session s(commands);
    auto &nomap = s.Run("nomap");
    auto &nofile = s.Run("nofile");
    auto replies = s.Replies();

    for (auto *user : {&nomap, &nofile}) {
        ASSERT_EQ(user->errors.size(), 1u);
        EXPECT_NE(user->errors[0].find("has no place"), std::string::npos) << user->errors[0];
    }
    EXPECT_EQ(Named(replies["nomap"], "dm-No").size(), 1u);
    EXPECT_EQ(Named(replies["nofile"], "dm-No").size(), 1u);
    EXPECT_EQ(zvtest::Listing(ws.root), (std::map<std::string, std::string>{{"kept", "old\n"}}));
}

// The bytes of a map of the given records (length, raw 32-byte hash), with its verify hash.
std::string MapFrom(const std::vector<std::pair<uint32_t, std::string>> &records)
{
    std::string bytes(1, '\0'); // the version
    for (auto &[len, hash] : records) {
        for (int k = 0; k < 4; ++k)
            bytes += static_cast<char>(len >> (8 * k));
        bytes += hash;
    }
    unsigned char digest[ChunkMap::HashSize];
    BLAKE3::Digest(bytes.data(), static_cast<int>(bytes.size()), digest);
    bytes.append(reinterpret_cast<char *>(digest), ChunkMap::HashSize);
    return bytes;
}

// A synthetic map of n chunks of the least size, none of which the workspace holds.
std::string SyntheticMap(int n)
{
    std::mt19937 gen(5);
    std::vector<std::pair<uint32_t, std::string>> records;
    for (int i = 0; i < n; ++i) {
        std::string hash;
        for (int k = 0; k < ChunkMap::HashSize; ++k)
            hash += static_cast<char>(gen());
        records.emplace_back(static_cast<uint32_t>(ChunkMap::GetCDCMinSize()), hash);
    }
    return MapFrom(records);
}

std::string Blake3(const std::string &bytes)
{
    unsigned char digest[ChunkMap::HashSize];
    BLAKE3::Digest(bytes.data(), static_cast<int>(bytes.size()), digest);
    return std::string(reinterpret_cast<char *>(digest), ChunkMap::HashSize);
}

// The answers to a map sent as it is, without a transfer behind it.
TEST(ClientChunkMap, Replies)
{
    zvtest::Workspace ws;
    ws.Write("f", RandomBytes(300000, 6));
    fs::create_directories(ws.Path("folder"));
    fs::create_directories(ws.parent + "/server");
    std::string real = MapOf(ws.parent + "/server", RandomBytes(300000, 7));
    std::string many = SyntheticMap(1500);
    auto ask = [&](const std::string &path, const std::string &map) {
        return nlohmann::json::array({Send("client-ChunkMap", {{"path", ws.Path(path)},
                                                               {"index", "3"},
                                                               {"confirm", "dm-ChunkMap"},
                                                               {"chunkMap", B64(map)}})});
    };
    nlohmann::json commands = {{"user-many", ask("f", many)},
                               {"user-disabled", ask(".zvtickets", real)},
                               {"user-folder", ask("folder", real)},
                               {"user-after", ask("f", real)}};
    zvtunable.Set("net.delta.transfer.threshold=100");
    zvtest::Session many1(
        commands, {}, [&](Enviro &, Client &c) { c.SetTicketFile(ws.Path(".zvtickets").c_str()); });
    many1.Run("many");
    auto replies = many1.Replies();
    zvtunable.Set("net.delta.transfer.threshold=0");
    zvtest::Session off(
        commands, {}, [&](Enviro &, Client &c) { c.SetTicketFile(ws.Path(".zvtickets").c_str()); });
    auto &disabled = off.Run("disabled");
    auto offReplies = off.Replies();
    zvtunable.Unset("net.delta.transfer.threshold");
    zvtest::Session rest(commands);
    auto &folder = rest.Run("folder");
    auto &after = rest.Run("after");
    auto restReplies = rest.Replies();

    // 1500 hashes: 1024 in the first message, 476 in the second, which alone has the digest of
    // all the hash texts in order.
    auto hashReplies = Named(replies["many"], "dm-ChunkMap");
    ASSERT_EQ(hashReplies.size(), 2u);
    std::string all;
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(VarOf(hashReplies[k], "status"), "exists");
        EXPECT_EQ(VarOf(hashReplies[k], "total"), "1500");
        EXPECT_EQ(VarOf(hashReplies[k], "index"), "3");
        all += VarOf(hashReplies[k], "data");
    }
    EXPECT_EQ(VarOf(hashReplies[0], "count"), "1024");
    EXPECT_EQ(VarOf(hashReplies[1], "count"), "476");
    EXPECT_EQ(VarOf(hashReplies[0], "digest"), "<none>");
    EXPECT_EQ(VarOf(hashReplies[1], "digest"), Md5(all));
    std::string expected;
    for (auto &c : ChunksOf(many))
        expected += c.first;
    EXPECT_EQ(all, expected);

    // Switched off, the answer comes before the path is looked at: no protected-file error.
    auto offAnswer = Named(offReplies["disabled"], "dm-ChunkMap");
    ASSERT_EQ(offAnswer.size(), 1u);
    EXPECT_EQ(VarOf(offAnswer[0], "status"), "Delta Transfer disabled");
    EXPECT_EQ(disabled.errors, std::vector<std::string>{});

    // A map that cannot be made falls back with the reason, and the command goes on.
    auto folderAnswer = Named(restReplies["folder"], "dm-ChunkMap");
    ASSERT_EQ(folderAnswer.size(), 1u);
    EXPECT_NE(VarOf(folderAnswer[0], "status"), "exists");
    EXPECT_NE(VarOf(folderAnswer[0], "status"), "same");
    for (auto &err : folder.errors)
        EXPECT_EQ(err.find("Fatal client error"), std::string::npos) << err;
    EXPECT_EQ(after.errors, std::vector<std::string>{});
    EXPECT_EQ(Named(restReplies["after"], "dm-ChunkMap").size(), 1u);
}

// Maps that break the chunker's own rules, or that name more than arrives, are refused before
// anything is written by them, and nothing is digested past the bytes written. A map outside the
// rules gets the fallback answer and is not kept, so the chunk message that follows anyway (this
// server ignores the answer, as a hostile one may) copies the workspace file as it is; a map
// that disagrees with the open, or chunks that never come, fail the handle.
TEST(ClientChunkMap, MapsOutsideTheRulesAreRefused)
{
    const std::string old = "abc"; // one chunk, so its hash is the BLAKE3 of these bytes
    const std::string h = Blake3(old);
    const std::string next = RandomBytes(200000, 8);
    const std::string fresh = Blake3(next);
    std::vector<std::pair<uint32_t, std::string>> huge(16, {0xFFFFFFFFu, h});
    huge.emplace_back(3, h);
    const uint32_t max = static_cast<uint32_t>(ChunkMap::GetCDCMaxSize());
    const uint32_t min = static_cast<uint32_t>(ChunkMap::GetCDCMinSize());
    const struct
    {
        const char *name;
        std::string map;
        const char *fileSize; // null: the open announces none
        bool digest;          // the open carries the MD5 of the new revision
        bool sendChunk;       // the new revision's one chunk arrives
        const char *error;    // in the answer to the map or the user's errors
        const char *ack;
    } cases[] = {
        // 645 bytes claiming 64 GiB of the workspace's chunk, which no byte then has to travel.
        {"16 x 4 GiB - 1", MapFrom(huge), nullptr, false, false, "'bad chunk size'", "dm-Yes"},
        {"longer than a chunk is cut", MapFrom({{max + 1, h}}), nullptr, false, false,
         "'bad chunk size'", "dm-Yes"},
        {"short before the last", MapFrom({{min - 1, h}, {min, h}}), nullptr, false, false,
         "'bad chunk size'", "dm-Yes"},
        {"more than the open announced", MapFrom({{200000, fresh}}), "199999", false, true,
         "'map size does not match expected size'", "dm-No"},
        {"less than the open announced", MapFrom({{200000, fresh}}), "300000", false, true,
         "'map size does not match expected size'", "dm-No"},
        {"a chunk that never arrives", MapFrom({{200000, fresh}}), "200000", false, false,
         "200000 bytes of the chunks", "dm-No"},
        {"never arrives, with a digest", MapFrom({{200000, fresh}}), nullptr, true, false,
         "200000 bytes of the chunks", "dm-No"},
        {"the held chunk's hash, another length", MapFrom({{200000, h}}), nullptr, false, false,
         "200000 bytes of the chunks", "dm-No"},
        // The chunk's own bytes under another length in the map.
        {"a chunk of another length", MapFrom({{199999, fresh}, {1, Blake3("x")}}), nullptr, false,
         true, "200000 bytes of the chunks", "dm-No"},
    };
    zvtest::Workspace ws;
    nlohmann::json commands = nlohmann::json::object();
    const size_t n = sizeof cases / sizeof cases[0];
    for (size_t i = 0; i < n; ++i) {
        const auto &c = cases[i];
        std::string path = ws.Path("f" + std::to_string(i));
        ws.Write("f" + std::to_string(i), old);
        zvtest::Vars open = {{"path", path}, {"handle", "sync"}, {"type", "1"}};
        if (c.fileSize)
            open.emplace_back("fileSize", c.fileSize);
        if (c.digest)
            open.emplace_back("digest", Md5(next));
        zvtest::Vars chunk = {{"handle", "sync"}, {"path", path}, {"type", "1"}};
        if (c.sendChunk) {
            StrBuf hex;
            StrOps::OtoX(reinterpret_cast<const unsigned char *>(fresh.data()), ChunkMap::HashSize,
                         hex);
            chunk.emplace_back("hash", hex.Text());
            chunk.emplace_back("data", B64(next));
        }
        commands["user-c" + std::to_string(i)] = nlohmann::json::array(
            {Send("client-ChunkMap", {{"path", path},
                                      {"index", "0"},
                                      {"confirm", "dm-ChunkMap"},
                                      {"chunkMap", B64(c.map)}}),
             Send("client-OpenFile", open), Send("client-WriteFileChunks", chunk),
             Send("client-CloseFile", {{"handle", "sync"}, {"commit", ""}}),
             Send("client-Ack",
                  {{"handle", "sync"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}})});
    }
    ASSERT_EQ(cases[0].map.size(), 645u);

    zvtest::Session s(commands);
    std::vector<zvtest::FileUser *> users;
    for (size_t i = 0; i < n; ++i)
        users.push_back(&s.Run("c" + std::to_string(i)));
    auto replies = s.Replies();

    std::map<std::string, std::string> unchanged;
    bool sized = true;
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string name = "c" + std::to_string(i);
        unchanged["f" + std::to_string(i)] = old;
        // Sized first: a committed file may be a sparse one of 64 GiB.
        uintmax_t size = fs::file_size(ws.Path("f" + std::to_string(i)));
        EXPECT_EQ(size, old.size());
        sized = sized && size == old.size();
        auto acks = Named(replies[name], "dm-Yes"), declines = Named(replies[name], "dm-No");
        EXPECT_EQ(acks.size() + declines.size(), 1u);
        EXPECT_EQ((acks.empty() ? declines : acks)[0].func, cases[i].ack);
        std::string all;
        for (auto &m : Named(replies[name], "dm-ChunkMap"))
            all += VarOf(m, "status");
        for (auto &err : users[i]->errors)
            all += err;
        EXPECT_NE(all.find(cases[i].error), std::string::npos) << all;
        // Refused before any digest of the file was compared.
        EXPECT_EQ(all.find("corrupted"), std::string::npos) << all;
    }
    // The files as they were, and no temporary left beside them.
    if (sized) {
        EXPECT_EQ(zvtest::Listing(ws.root), unchanged);
    }
}

} // namespace
