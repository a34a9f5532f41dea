// End to end against the stand-in server: files sent as open, write and close messages land in a
// temporary workspace with their bytes, mode and time, through a temporary that never stays
// behind; failures decline the acknowledgement and leave the workspace as it was.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/clientprogress.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "support/strbuf.h"
#include "support/zvtunable.h"
#include "sys/filesys.h"

namespace {

using zvtest::Send;
using zvtest::Vars;
namespace fs = std::filesystem;

// MD5 of "hello\nworld\n" (md5sum), as the server announces it.
const std::string helloWorld = "hello\nworld\n";
const std::string helloWorldMd5 = "0F723AE7F9BF07744445E93AC5595156";

Vars With(Vars vars, const Vars &more)
{
    vars.insert(vars.end(), more.begin(), more.end());
    return vars;
}

// One file's messages: open (with path and handle "sync"), the data blocks, close, then the
// acknowledgement of the handle.
nlohmann::json FileSteps(const std::string &path, const Vars &open,
                         const std::vector<std::string> &blocks, const Vars &close,
                         const std::string &openFunc = "client-OpenFile",
                         const std::string &writeFunc = "client-WriteFile",
                         const std::string &closeFunc = "client-CloseFile")
{
    nlohmann::json steps = nlohmann::json::array();
    steps.push_back(Send(openFunc, With({{"path", path}, {"handle", "sync"}}, open)));
    for (auto &b : blocks)
        steps.push_back(Send(writeFunc, {{"handle", "sync"}, {"data", b}}));
    steps.push_back(Send(closeFunc, With({{"handle", "sync"}}, close)));
    steps.push_back(
        Send("client-Ack", {{"handle", "sync"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}}));
    return steps;
}

std::vector<std::string> Funcs(const std::vector<zvtest::RecordedMessage> &replies)
{
    std::vector<std::string> out;
    for (auto &m : replies)
        out.push_back(m.func);
    return out;
}

std::string VarOf(const zvtest::RecordedMessage &m, const std::string &name)
{
    for (auto &[n, v] : m.vars)
        if (n == name)
            return v;
    return "<none>";
}

struct SyncCase
{
    const char *name;
    Vars open; // besides path and handle
    std::vector<std::string> blocks;
    Vars close;
    std::string onDisk; // the file's bytes, or "-> target" for a link; empty: no file
    bool writable;      // owner write bit
    const char *reply;  // to the acknowledgement
    const char *error;  // the start of the user's error, or null
};

const Vars commit = {{"commit", ""}};

TEST(ClientWriteFile, SyncTable)
{
    // Bytes by the usual tools: Python's gzip (mtime 0) and codecs ("utf-16": BOM, little end).
    const std::string gzipped = "b64:H4sIAAAAAAACA8tIzcnJ5yrPL8pJ4QIA/13FxAwAAAA=";
    const std::string utf16 = std::string("\xff\xfeh\0e\0l\0l\0o\0\n\0w\0\xf6\0r\0l\0d\0\n\0", 26);
    // 12,000 lines of "w\xc3\xb6rld" and LF: Python's gzip of it and its MD5 (hashlib).
    const std::string bigGzipped =
        "b64:H4sIAAAAAAACA+3FIQEAMAgAMP+cyCsMzShAMWogNrOazh+vJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmS"
        "JEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmS"
        "JEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEmSJEm3Wo7RJN0gSAEA";
    const std::string bigMd5 = "2CDE66301A76C08BF4BA811A91E1279C";
    std::string bigCrlf;
    for (int i = 0; i < 12000; ++i)
        bigCrlf += "w\xc3\xb6rld\r\n";
    std::vector<SyncCase> cases = {
        {"text",
         {{"type", "0"}},
         {"hello\n", "world\n"},
         commit,
         helloWorld,
         false,
         "dm-Yes",
         nullptr},
        {"text, LF", {{"type", "01"}}, {helloWorld}, commit, helloWorld, false, "dm-Yes", nullptr},
        {"text, CR",
         {{"type", "02"}},
         {helloWorld},
         commit,
         "hello\rworld\r",
         false,
         "dm-Yes",
         nullptr},
        {"text, CRLF",
         {{"type", "03"}},
         {helloWorld},
         commit,
         "hello\r\nworld\r\n",
         false,
         "dm-Yes",
         nullptr},
        {"text, CRLF, digest of what was sent",
         {{"type", "03"}, {"digest", helloWorldMd5}},
         {helloWorld},
         commit,
         "hello\r\nworld\r\n",
         false,
         "dm-Yes",
         nullptr},
        // MD5 of the bytes 00 01 02 FF (md5sum): digested by the file layer as written.
        {"binary, read-write",
         {{"type", "1"}, {"perms", "rw"}, {"digest", "0416DAB819887333AF831F8C765AC2AE"}},
         {"b64:AAEC/w=="},
         commit,
         std::string("\0\1\2\xff", 4),
         true,
         "dm-Yes",
         nullptr},
        {"utf8 with BOM",
         {{"type", "k"}, {"utf8bom", "1"}},
         {"h\xc3\xa9\n"},
         commit,
         "\xef\xbb\xbfh\xc3\xa9\n",
         false,
         "dm-Yes",
         nullptr},
        {"utf8 without BOM",
         {{"type", "k"}, {"utf8bom", "0"}},
         {"h\xc3\xa9\n"},
         commit,
         "h\xc3\xa9\n",
         false,
         "dm-Yes",
         nullptr},
        {"utf16",
         {{"type", "o"}},
         {"hello\nw\xc3\xb6rld\n"},
         commit,
         utf16,
         false,
         "dm-Yes",
         nullptr},
        {"compressed", {{"type", "101"}}, {gzipped}, commit, helloWorld, false, "dm-Yes", nullptr},
        {"compressed CRLF text past the buffer, with its size and the digest of what was sent",
         {{"type", "031"}, {"digest", bigMd5}, {"fileSize", std::to_string(bigCrlf.size())}},
         {bigGzipped},
         commit,
         bigCrlf,
         false,
         "dm-Yes",
         nullptr},
        // The same stream cut in half, and with one bit of its deflate data changed.
        {"compressed stream cut short",
         {{"type", "101"}},
         {"b64:H4sIAAAAAAACA8tIzcnJ5w=="},
         commit,
         "",
         false,
         "dm-No",
         "Unexpected end of file"},
        {"compressed stream with a changed byte",
         {{"type", "031"}},
         {"b64:H4sIAAAAAAACA+tIzcnJ5yrPL8pJ4QIA/13FxAwAAAA="},
         commit,
         "",
         false,
         "dm-No",
         "Gzip trailer wrong"},
        {"symlink",
         {{"type", "4"}},
         {"elsewhere/f\n"},
         commit,
         "-> elsewhere/f",
         true,
         "dm-Yes",
         nullptr},
        {"digest matches",
         {{"digest", helloWorldMd5}},
         {helloWorld},
         commit,
         helloWorld,
         false,
         "dm-Yes",
         nullptr},
        {"lower-case digest mismatches",
         {{"digest", "0f723ae7f9bf07744445e93ac5595156"}},
         {helloWorld},
         commit,
         "",
         false,
         "dm-No",
         "corrupted during transfer"},
        {"no commit removes a new file", {}, {helloWorld}, {}, "", false, "dm-Yes", nullptr},
        {"digest unchecked without commit",
         {{"digest", "0123"}},
         {helloWorld},
         {},
         "",
         false,
         "dm-Yes",
         nullptr},
        {"symlink to a protected file",
         {{"type", "4"}},
         {"../.zvtickets"},
         commit,
         "",
         false,
         "dm-No",
         "File "},
    };

    zvtest::Workspace ws;
    // Every file gets a time past 2038 (2100-01-01), which needs all 64 bits.
    nlohmann::json commands = nlohmann::json::object();
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string path = ws.Path("c" + std::to_string(i) + "/f");
        commands["user-c" + std::to_string(i)] = FileSteps(
            path, With(cases[i].open, {{"time", "4102444800"}}), cases[i].blocks, cases[i].close);
    }
    zvtest::Session s(commands, {},
                      [&](Enviro &, Client &c) { c.SetTicketFile(ws.Path(".zvtickets").c_str()); });
    std::vector<zvtest::FileUser *> users;
    for (size_t i = 0; i < cases.size(); ++i)
        users.push_back(&s.Run("c" + std::to_string(i)));
    auto replies = s.Replies();

    for (size_t i = 0; i < cases.size(); ++i) {
        const SyncCase &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string dir = ws.Path("c" + std::to_string(i));
        std::map<std::string, std::string> expected;
        if (!c.onDisk.empty())
            expected["f"] = c.onDisk;
        EXPECT_EQ(fs::exists(dir) ? zvtest::Listing(dir) : decltype(expected){}, expected);
        EXPECT_EQ(Funcs(replies["c" + std::to_string(i)]), std::vector<std::string>{c.reply});
        auto &errors = users[i]->errors;
        if (c.error) {
            EXPECT_EQ(errors.size(), 1u); // and the other rows are still looked at
            if (!errors.empty()) {
                EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
            }
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{});
        }
        struct stat st;
        if (c.onDisk.empty() || c.onDisk.rfind("-> ", 0) == 0 ||
            lstat((dir + "/f").c_str(), &st) != 0)
            continue;
        EXPECT_EQ((st.st_mode & S_IWUSR) != 0, c.writable);
        EXPECT_EQ(st.st_mtime, 4102444800);
        EXPECT_EQ(VarOf(replies["c" + std::to_string(i)][0], "syncTime"), "4102444800");
    }
}

// An Apple file arrives as one AppleSingle stream (built with Python's struct: data fork
// "hello\n", resource fork "RSRC") whose MD5 (hashlib) is of the stream as sent; the workspace
// keeps the data fork under the name and an AppleDouble file beside it.
TEST(ClientWriteFile, AppleFile)
{
    zvtest::Workspace ws;
    const std::string stream =
        "b64:AAUWAAACAAAAAAAAAAAAAAAAAAAAAAAAAAIAAAABAAAAMgAAAAYAAAACAAAAOAAAAARoZWxsbwpSU1JD";
    nlohmann::json commands = {
        {"user-sync",
         FileSteps(ws.Path("f"), {{"type", "d"}, {"digest", "86A7791296DC1A6E384E5B47899B8529"}},
                   {stream}, commit)}};
    zvtest::Session s(commands);
    auto &user = s.Run("sync");
    auto replies = s.Replies();

    EXPECT_EQ(user.errors, std::vector<std::string>{});
    EXPECT_EQ(Funcs(replies["sync"]), std::vector<std::string>{"dm-Yes"});
    auto listing = zvtest::Listing(ws.root);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing["f"], "hello\n");
    EXPECT_EQ(listing["%f"].substr(0, 4), std::string("\0\5\x16\7", 4)); // AppleDouble
    EXPECT_NE(listing["%f"].find("RSRC"), std::string::npos);
}

// A file with "serverSize" reports its progress in whole KiB: blocks under 1 KiB add nothing,
// and the close ends it done, or failed when the file is refused.
TEST(ClientWriteFile, ProgressInWholeKiB)
{
    struct Recorder : ClientProgress
    {
        explicit Recorder(std::vector<std::string> &log) : log(log) {}
        void Description(const StrPtr *d, int units) override
        {
            log.push_back(std::string("desc ") + d->Text() + " " + std::to_string(units));
        }
        void Total(long t) override { log.push_back("total " + std::to_string(t)); }
        int Update(long p) override
        {
            last = p;
            return 0;
        }
        void Done(int fail) override
        {
            log.push_back("at " + std::to_string(last) + " done " + std::to_string(fail));
        }
        std::vector<std::string> &log;
        long last = -1;
    };
    struct ProgressUser : zvtest::FileUser
    {
        using zvtest::FileUser::CreateProgress;
        ClientProgress *CreateProgress(int type, long long size) override
        {
            log.push_back("type " + std::to_string(type) + " size " + std::to_string(size));
            return new Recorder(log);
        }
        std::vector<std::string> log;
    };

    zvtest::Workspace ws;
    std::string blocks[] = {std::string(2048, 'a'), std::string(100, 'b'), std::string(1024, 'c')};
    nlohmann::json commands = {
        {"user-good", FileSteps(ws.Path("good"), {{"serverSize", "3172"}},
                                {blocks[0], blocks[1], blocks[2]}, commit)},
        {"user-bad", FileSteps(ws.Path("bad"), {{"serverSize", "3172"}, {"digest", "0123"}},
                               {blocks[0]}, commit)}};
    zvtest::Session s(commands);
    ProgressUser good, bad;
    s.client.Run("good", &good);
    s.client.Run("bad", &bad);
    s.Replies();

    std::string desc = "desc " + ws.Path("good") + " 3";
    EXPECT_EQ(good.log,
              (std::vector<std::string>{"type 2 size 3172", desc, "total 3", "at 3 done 0"}));
    ASSERT_EQ(bad.log.size(), 4u);
    EXPECT_EQ(bad.log[3], "at 2 done 1");
}

// Updating files that are there: through a temporary renamed over them, or refused.
TEST(ClientWriteFile, ExistingFiles)
{
    zvtest::Workspace ws;
    ws.Write("writable", "old\n");
    ws.Write("readonly", "old\n");
    chmod(ws.Path("readonly").c_str(), 0444);
    ws.Write("uncommitted", "old old old\n");
    ws.Write("modified", "changed here\n");
    ws.Write("unchanged", "old\n");
    nlohmann::json commands = {
        {"user-clobber", FileSteps(ws.Path("writable"), {{"noclobber", "1"}}, {"new\n"}, commit)},
        {"user-noclobber-false",
         FileSteps(ws.Path("writable"), {{"noclobber", "false"}}, {"new\n"}, commit)},
        {"user-readonly", FileSteps(ws.Path("readonly"), {{"noclobber", "1"}}, {"new\n"}, commit)},
        {"user-uncommitted", FileSteps(ws.Path("uncommitted"), {}, {"new\n"}, {})},
        // MD5 of "old\n" (md5sum): the existing file must still hold it.
        {"user-modified",
         FileSteps(ws.Path("modified"),
                   {{"digestType", "md5"}, {"digest", "814FA5CA98406A903E22B43D9B610105"}},
                   {"new\n"}, commit)},
    };
    zvtest::Session s(commands);
    auto &clobber = s.Run("clobber");
    s.Run("noclobber-false");
    s.Run("readonly");
    s.Run("uncommitted");
    auto &modified = s.Run("modified");
    auto replies = s.Replies();

    EXPECT_EQ(Funcs(replies["clobber"]), std::vector<std::string>{"dm-No"});
    ASSERT_EQ(clobber.errors.size(), 1u);
    EXPECT_EQ(clobber.errors[0], "Can't clobber writable file " + ws.Path("writable"));
    EXPECT_EQ(Funcs(replies["noclobber-false"]), std::vector<std::string>{"dm-Yes"});
    EXPECT_EQ(Funcs(replies["readonly"]), std::vector<std::string>{"dm-Yes"});
    EXPECT_EQ(Funcs(replies["modified"]), std::vector<std::string>{"dm-No"});
    ASSERT_EQ(modified.errors.size(), 1u);
    EXPECT_EQ(modified.errors[0], "Can't update modified file " + ws.Path("modified"));
    // The existing files are replaced whole, or kept whole: no temporary stays beside them.
    std::map<std::string, std::string> expected = {{"writable", "new\n"},
                                                   {"readonly", "new\n"},
                                                   {"uncommitted", "old old old\n"},
                                                   {"modified", "changed here\n"},
                                                   {"unchanged", "old\n"}};
    EXPECT_EQ(zvtest::Listing(ws.root), expected);
}

// With filesys.client.nullsync nothing is written, yet the files and bytes are counted.
TEST(ClientWriteFile, NullSyncCountsOnly)
{
    zvtest::Workspace ws;
    zvtunable.Set("filesys.client.nullsync=1");
    nlohmann::json commands = {
        {"user-sync", FileSteps(ws.Path("f"), {}, {"hello\n", "world\n"}, commit)}};
    zvtest::Session s(commands, {{"clientStatsFunc", "dm-Stats"}});
    s.Run("sync");
    auto replies = s.Replies();
    zvtunable.Unset("filesys.client.nullsync");

    EXPECT_TRUE(zvtest::Listing(ws.root).empty());
    ASSERT_EQ(Funcs(replies["sync"]), (std::vector<std::string>{"dm-Yes", "dm-Stats"}));
    EXPECT_EQ(VarOf(replies["sync"][1], "recvFileCount"), "1");
    EXPECT_EQ(VarOf(replies["sync"][1], "recvFileBytes"), "12");
}

// A folder link that leads outside the client path is never written through; a file under the
// client path is.
TEST(ClientWriteFile, FolderLinkOutsideClientPath)
{
    zvtest::Workspace ws;
    fs::create_directories(ws.parent + "/outside");
    fs::create_directory_symlink(ws.parent + "/outside", ws.Path("escape"));
    fs::create_directories(ws.Path("real"));
    fs::create_directory_symlink(ws.Path("real"), ws.Path("inner"));
    nlohmann::json commands = {
        {"user-escape", FileSteps(ws.Path("escape/f"), {}, {"x\n"}, commit)},
        {"user-inner", FileSteps(ws.Path("inner/f"), {}, {"y\n"}, commit)},
    };
    zvtest::Session s(commands, {}, [&](Enviro &, Client &c) { c.SetClientPath(ws.root.c_str()); });
    auto &escape = s.Run("escape");
    s.Run("inner");
    auto replies = s.Replies();

    EXPECT_EQ(Funcs(replies["escape"]), std::vector<std::string>{"dm-No"});
    ASSERT_EQ(escape.errors.size(), 1u);
    EXPECT_EQ(escape.errors[0].rfind("File " + ws.Path("escape/f") + " is not inside", 0), 0u);
    EXPECT_TRUE(fs::is_empty(ws.parent + "/outside"));
    EXPECT_EQ(Funcs(replies["inner"]), std::vector<std::string>{"dm-Yes"});
    EXPECT_EQ(ws.Read("real/f"), "y\n");
}

// The Diff variant shows the server's content against the workspace file and installs nothing;
// the Match variant compares it with its candidates and answers through its acknowledgement.
TEST(ClientWriteFile, DiffAndMatch)
{
    zvtest::Workspace ws;
    ws.Write("f", "one\ntwo\n");
    nlohmann::json commands = {
        {"user-diff", FileSteps(ws.Path("f"), {{"diffFlags", "u"}}, {"one\nthree\n"}, {},
                                "client-OpenDiff", "client-WriteDiff", "client-CloseDiff")},
        {"user-match", nlohmann::json::array()},
    };
    // The Match variant ends with its own acknowledgement, naming the candidate.
    nlohmann::json &match = commands["user-match"];
    match = FileSteps(
        ws.Path("f"),
        {{"fromFile", "//depot/f"}, {"key", "k"}, {"index0", "0"}, {"toFile0", ws.Path("f")}},
        {"one\n"}, {}, "client-OpenMatch", "client-WriteMatch", "client-CloseMatch");
    match.back() = Send("client-AckMatch", {{"handle", "sync"}, {"confirm", "dm-Matched"}});

    // Keeps what the diff was asked to compare.
    struct DiffUser : zvtest::FileUser
    {
        using zvtest::FileUser::Diff;
        void Diff(FileSys *f1, FileSys *f2, int, char *flags, Error *e) override
        {
            StrBuf a, b;
            f1->ReadFile(&a, e);
            f2->ReadFile(&b, e);
            seen = std::string(a.Text()) + "|" + b.Text() + "|" + flags;
        }
        std::string seen;
    } differ;
    zvtest::Session s(commands);
    s.client.Run("diff", &differ);
    auto &matcher = s.Run("match");
    auto replies = s.Replies();

    EXPECT_EQ(differ.seen, "one\nthree\n|one\ntwo\n|u");
    EXPECT_EQ(Funcs(replies["diff"]), std::vector<std::string>{"dm-Yes"});
    EXPECT_EQ(Funcs(replies["match"]), std::vector<std::string>{"dm-Matched"});
    EXPECT_EQ(VarOf(replies["match"][0], "toFile"), ws.Path("f"));
    EXPECT_EQ(VarOf(replies["match"][0], "lower"), "1");
    EXPECT_TRUE(matcher.errors.empty());
    EXPECT_EQ(zvtest::Listing(ws.root), (std::map<std::string, std::string>{{"f", "one\ntwo\n"}}));
}

} // namespace
