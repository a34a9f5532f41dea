// End to end against the stand-in server: the reconcile edit check of known files and the scan
// of a temporary workspace for new ones, in batches, with the view, the ignore rules, the case
// mode and the client's path checks. Digests come from the usual tools (md5sum, sha256sum, git).
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/clientprogress.h"
#include "client/reconcilehandle.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strptr.h"
#include "sys/fileiobinary.h"

namespace {

using zvtest::RecordedMessage;
using zvtest::Send;
using zvtest::Vars;
namespace fs = std::filesystem;

const std::string hello = "hello\n";
const std::string helloMd5 = "B1946AC92492D2347C6235B4D2611184";
const std::string helloSha256 = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
const std::string helloGitBlob = "ce013625030ba8dba906f756967f9e9ca394464a";
constexpr long long fixedTime = 1500000000;

void SetTime(const std::string &path, long long t)
{
    struct timeval tv[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
}

std::string Var(const RecordedMessage &m, const std::string &name)
{
    const std::string *v = m.Get(name);
    return v ? *v : "<none>";
}

// The indexed values name0, name1, ... of one reply.
std::vector<std::string> Indexed(const RecordedMessage &m, const std::string &name)
{
    std::vector<std::string> out;
    for (int i = 0; m.Get(name + std::to_string(i)); ++i)
        out.push_back(*m.Get(name + std::to_string(i)));
    return out;
}

// A scan of the whole workspace with its view, as the server would send it.
nlohmann::json Add(const zvtest::Workspace &ws, const Vars &more = {})
{
    Vars vars = {
        {"dir", ws.root}, {"confirm", "dm-Add"}, {"traverse", ""}, {"mapTable0", ws.root + "/..."}};
    vars.insert(vars.end(), more.begin(), more.end());
    return Send("client-ReconcileAdd", vars);
}

nlohmann::json Edit(const std::string &path, const Vars &more = {})
{
    Vars vars = {{"path", path}, {"confirm", "dm-Edit"}};
    vars.insert(vars.end(), more.begin(), more.end());
    return Send("client-ReconcileEdit", vars);
}

nlohmann::json Flush()
{
    return Send("client-ReconcileFlush", {});
}

struct EditCase
{
    const char *name;
    const char *path; // in the workspace
    Vars vars;
    const char *status;
    std::string time; // the reply's time, "<none>" when it carries none
    const char *type;
};

TEST(ClientReconcile, EditTable)
{
    zvtest::Workspace ws;
    ws.Write("f", hello);
    SetTime(ws.Path("f"), fixedTime);
    ws.Write("changed", "changed\n");
    SetTime(ws.Path("changed"), fixedTime);
    fs::create_symlink("f", ws.Path("link"));
    const std::string now = std::to_string(fixedTime);
    const std::string other = std::to_string(fixedTime - 100);
    const std::vector<EditCase> cases = {
        {"symlink on disk, text type", "link", {{"digest", helloMd5}}, "exists", "<none>", "text"},
        {"file on disk, symlink type (4)",
         "f",
         {{"type", "4"}, {"digest", helloMd5}},
         "exists",
         "<none>",
         "4"},
        {"equal time, changed content",
         "changed",
         {{"digest", helloMd5}, {"time", now}},
         "same",
         now,
         "text"},
        {"other time, equal digest",
         "f",
         {{"digest", helloMd5}, {"time", other}},
         "same",
         now,
         "text"},
        {"lower-case digest",
         "f",
         {{"digest", "b1946ac92492d2347c6235b4d2611184"}},
         "exists",
         "<none>",
         "text"},
        {"other content", "changed", {{"digest", helloMd5}}, "exists", "<none>", "text"},
        {"size differs",
         "f",
         {{"digest", helloMd5}, {"fileSize", "99"}},
         "exists",
         "<none>",
         "text"},
        {"size agrees", "f", {{"digest", helloMd5}, {"fileSize", "6"}}, "same", now, "text"},
        {"no digest", "f", {{"type", "1"}}, "exists", "<none>", "1"},
        {"missing", "gone", {{"digest", helloMd5}}, "missing", "<none>", "text"},
        {"sha256",
         "f",
         {{"digestType", "sha256"}, {"digest", helloSha256}},
         "same",
         "<none>",
         "text"},
        {"sha256 of other content",
         "changed",
         {{"digestType", "sha256"}, {"digest", helloSha256}},
         "exists",
         "<none>",
         "text"},
        {"GitText",
         "f",
         {{"digestType", "GitText"}, {"digest", helloGitBlob}},
         "same",
         "<none>",
         "text"},
        {"md5 by name",
         "f",
         {{"digestType", "md5"}, {"digest", helloMd5}},
         "same",
         "<none>",
         "text"},
        {"unknown digest kind",
         "f",
         {{"digestType", "crc"}, {"digest", helloMd5}},
         "exists",
         "<none>",
         "text"},
    };
    nlohmann::json steps = nlohmann::json::array();
    for (const auto &c : cases)
        steps.push_back(Edit(ws.Path(c.path), c.vars));
    steps.push_back(Flush());
    zvtest::Session s(nlohmann::json{{"user-reconcile", steps}});
    EXPECT_TRUE(s.Run("reconcile").errors.empty());
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(replies[i].func, "dm-Edit");
        EXPECT_EQ(Var(replies[i], "status"), cases[i].status);
        EXPECT_EQ(Var(replies[i], "time"), cases[i].time);
        EXPECT_EQ(Var(replies[i], "type"), cases[i].type);
    }
}

// A missing confirm is told to the user and gets no reply; the handler does not stop the
// command.
TEST(ClientReconcile, EditWithoutConfirm)
{
    zvtest::Workspace ws;
    ws.Write("f", hello);
    zvtest::Session s(nlohmann::json{{"user-reconcile",
                                      {Send("client-ReconcileEdit", {{"path", ws.Path("f")}}),
                                       Edit(ws.Path("f"), {{"digest", helloMd5}})}}});
    auto &user = s.Run("reconcile");
    ASSERT_EQ(user.errors.size(), 1u);
    EXPECT_NE(user.errors[0].find("confirm"), std::string::npos) << user.errors[0];
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Var(replies[0], "status"), "same");
}

// 999 new files fill one batch; the closing batch is empty. The files come sorted, with the
// asked size and time at the same index.
TEST(ClientReconcile, AddBatchesOf999)
{
    zvtest::Workspace ws;
    std::vector<std::string> names;
    for (int i = 0; i < 999; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%d/f%04d", i % 7, i);
        ws.Write(name, std::string(static_cast<size_t>(i % 5), 'x'));
        names.push_back(ws.Path(name));
    }
    std::sort(names.begin(), names.end());
    zvtest::Session s(nlohmann::json{
        {"user-reconcile", {Add(ws, {{"sendFileSize", ""}, {"sendTime", ""}}), Flush()}}});
    s.Run("reconcile");
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Indexed(replies[0], "file"), names);
    EXPECT_EQ(Indexed(replies[0], "fileSize").size(), 999u);
    EXPECT_EQ(Var(replies[0], "fileSize0"), "0");                   // d0/f0000
    EXPECT_EQ(Var(replies[0], "fileSize1"), std::to_string(7 % 5)); // d0/f0007
    EXPECT_EQ(Indexed(replies[0], "time").size(), 999u);
    EXPECT_TRUE(Indexed(replies[1], "file").empty());
    EXPECT_EQ(Var(replies[1], "func"), "<none>");
    EXPECT_EQ(replies[1].func, "dm-Add");
}

// Files the edit checks saw are left out; a missing file makes the scan send sizes; the flush
// forgets both.
TEST(ClientReconcile, KnownFilesAndFlush)
{
    zvtest::Workspace ws;
    ws.Write("known", hello);
    ws.Write("new", hello);
    zvtest::Session s(
        nlohmann::json{{"user-reconcile",
                        {Edit(ws.Path("known"), {{"digest", helloMd5}}), Edit(ws.Path("gone")),
                         Add(ws), Flush(), Add(ws), Flush()}}});
    s.Run("reconcile");
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(Var(replies[1], "status"), "missing");
    EXPECT_EQ(Indexed(replies[2], "file"), std::vector<std::string>{ws.Path("new")});
    EXPECT_EQ(Indexed(replies[2], "fileSize"), std::vector<std::string>{"6"});
    EXPECT_EQ(Indexed(replies[3], "file"),
              (std::vector<std::string>{ws.Path("known"), ws.Path("new")}));
    EXPECT_TRUE(Indexed(replies[3], "fileSize").empty());
}

// Digests and types as asked: the MD5 of the content, the type name, and for a file whose type
// cannot be decided an empty type and one more error.
TEST(ClientReconcile, AddDigestAndType)
{
    zvtest::Workspace ws;
    ws.Write("a.txt", hello);
    ws.Write("b.bin", std::string("\0\1\2", 3));
    ASSERT_EQ(::mkfifo(ws.Path("pipe").c_str(), 0644), 0);
    zvtest::Session s(nlohmann::json{
        {"user-reconcile",
         {Add(ws, {{"sendDigest", ""}, {"sendType", ""}, {"sendFileSize", ""}}), Flush()}}});
    s.Run("reconcile");
    EXPECT_EQ(s.client.GetErrors(), 1);
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Indexed(replies[0], "file"),
              (std::vector<std::string>{ws.Path("a.txt"), ws.Path("b.bin"), ws.Path("pipe")}));
    EXPECT_EQ(Indexed(replies[0], "digest"),
              (std::vector<std::string>{helloMd5, "B95F67F61EBB03619622D798F45FC2D3", ""}));
    EXPECT_EQ(Indexed(replies[0], "type"), (std::vector<std::string>{"text", "binary", ""}));
    EXPECT_EQ(Indexed(replies[0], "fileSize"), (std::vector<std::string>{"6", "3", "0"}));
}

// A known file differing only in letter case is not sent when the case mode folds (1 and 2).
TEST(ClientReconcile, CaseFoldedKnownFile)
{
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        zvtest::Workspace ws;
        ws.Write("Foo.txt", hello);
        ws.Write("foo.txt", hello);
        ws.Write("other", hello);
        int saved = StrPtr::caseUse;
        StrPtr::caseUse = mode;
        zvtest::Session s(
            nlohmann::json{{"user-reconcile",
                            {Edit(ws.Path("Foo.txt"), {{"digest", helloMd5}}), Add(ws), Flush()}}},
            {{"nocase", mode ? nlohmann::json("1") : nlohmann::json()}});
        s.Run("reconcile");
        auto replies = s.Replies()["reconcile"];
        StrPtr::caseUse = saved;
        ASSERT_EQ(replies.size(), 2u);
        std::vector<std::string> expected = {ws.Path("other")};
        if (!mode)
            expected.insert(expected.begin(), ws.Path("foo.txt"));
        EXPECT_EQ(Indexed(replies[1], "file"), expected);
    }
}

// Keeps the progress of the add stage: one step per folder visited.
class CountingUser : public zvtest::FileUser
{
public:
    class Progress : public ClientProgress
    {
    public:
        explicit Progress(CountingUser *u) : user(u) {}
        void Description(const StrPtr *d, int) override { user->stages.emplace_back(d->Text()); }
        void Total(long) override {}
        int Update(long position) override
        {
            user->last = position;
            return 0;
        }
        void Done(int) override {}
        CountingUser *user;
    };
    using ClientUser::CreateProgress;
    ClientProgress *CreateProgress(int) override { return new Progress(this); }
    std::vector<std::string> stages;
    long last = 0;
};

// The view's exclusions and the ignore rules: an ignored folder is not even entered, an ignored
// file in a mapped folder is not sent.
TEST(ClientReconcile, ViewAndIgnore)
{
    zvtest::Workspace ws;
    ws.Write(".zvignore", "build/\n*.o\n");
    ws.Write("src/a.c", hello);
    ws.Write("src/a.o", hello);
    ws.Write("build/deep/x.c", hello);
    ws.Write("private/p.c", hello);
    ws.Write("src/private.c", hello);
    zvtest::Session s(nlohmann::json{{"user-reconcile",
                                      {Add(ws, {{"mapTable1", "-" + ws.root + "/private/..."},
                                                {"mapTable2", "&" + ws.root + "/src/private.c"}}),
                                       Flush()}}},
                      {}, [](Enviro &env, Client &) { env.Update("ZVIGNORE", ".zvignore"); });
    CountingUser user;
    s.client.Run("reconcile", &user);
    EXPECT_EQ(user.stages, std::vector<std::string>{"Reconcile Add"});
    EXPECT_EQ(user.last, 4); // the top, src, private and build, but not build/deep
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Indexed(replies[0], "file"),
              (std::vector<std::string>{ws.Path(".zvignore"), ws.Path("src/a.c"),
                                        ws.Path("src/private.c")}));
}

// Summary mode: a new top-level folder is one "folder/..." entry, a new file in a known folder
// names that folder, a new file at the top is itself; with skipCurrent one entry for the top.
TEST(ClientReconcile, Summary)
{
    zvtest::Workspace ws;
    ws.Write("a.txt", hello);
    ws.Write("known.txt", hello);
    ws.Write("newdir/x", hello);
    ws.Write("newdir/y/z", hello);
    ws.Write("sub/old", hello);
    ws.Write("sub/new", hello);
    ws.Write("same/old", hello);
    Vars summary = {{"summary", ""},
                    {"depotFiles0", ws.Path("known.txt")},
                    {"depotFiles1", ws.Path("same/old")},
                    {"depotFiles2", ws.Path("sub/old")},
                    {"depotDirs0", "same"},
                    {"depotDirs1", "sub"}};
    Vars current = summary;
    current.push_back({"skipCurrent", ""});
    zvtest::Session s(
        nlohmann::json{{"user-reconcile", {Add(ws, summary), Flush(), Add(ws, current), Flush()}}});
    s.Run("reconcile");
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(
        Indexed(replies[0], "file"),
        (std::vector<std::string>{ws.Path("a.txt"), ws.Path("newdir/..."), ws.Path("sub/...")}));
    EXPECT_EQ(Indexed(replies[1], "file"), std::vector<std::string>{ws.Path("...")});
}

// Summary mode sends batches of 1000, then the closing batch.
TEST(ClientReconcile, SummaryBatchesOf1000)
{
    zvtest::Workspace ws;
    for (int i = 0; i < 1000; ++i)
        ws.Write("f" + std::to_string(i), "");
    zvtest::Session s(nlohmann::json{{"user-reconcile", {Add(ws, {{"summary", ""}}), Flush()}}});
    s.Run("reconcile");
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Indexed(replies[0], "file").size(), 1000u);
    EXPECT_TRUE(Indexed(replies[1], "file").empty());
}

// A folder that cannot be listed is reported and left out; the rest is scanned. As root the
// scan runs with another user's rights so that the folder's permissions count.
TEST(ClientReconcile, UnreadableFolder)
{
    zvtest::Workspace ws;
    ws.Write("locked/secret", hello);
    ws.Write("open/f", hello);
    ASSERT_EQ(::chmod(ws.Path("locked").c_str(), 0), 0);
    bool root = ::geteuid() == 0;
    if (root) {
        for (const std::string &p : {zvtest::TestHome(), ws.parent, ws.root, ws.Path("open")})
            ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
    }
    ASSERT_EQ(::chmod(ws.Path("open/f").c_str(), 0644), 0);
    zvtest::Session s(nlohmann::json{{"user-reconcile", {Add(ws), Flush()}}});
    if (root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    auto &user = s.Run("reconcile");
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    ::chmod(ws.Path("locked").c_str(), 0755);
    ASSERT_EQ(user.errors.size(), 1u);
    EXPECT_NE(user.errors[0].find(ws.Path("locked")), std::string::npos) << user.errors[0];
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Indexed(replies[0], "file"), std::vector<std::string>{ws.Path("open/f")});
}

// The server cannot list or measure what lies outside the client path, nor the protected files
// inside it.
TEST(ClientReconcile, PathChecks)
{
    zvtest::Workspace ws;
    ws.Write("f", hello);
    ws.Write(".tickets", "secret");
    ws.Write(".trust", "secret");
    zvtest::Workspace other;
    other.Write("g", hello);
    Vars outsideScan = {{"dir", other.root},
                        {"confirm", "dm-Add"},
                        {"traverse", ""},
                        {"mapTable0", other.root + "/..."}};
    zvtest::Session s(
        nlohmann::json{{"user-reconcile",
                        {Add(ws), Send("client-ReconcileAdd", outsideScan),
                         Edit(other.Path("g"), {{"digest", helloMd5}}),
                         Edit(ws.Path(".tickets"), {{"digest", helloMd5}}), Flush()}}},
        {}, [&](Enviro &env, Client &c) {
            env.Update("ZVCLIENTPATH", ws.root.c_str());
            env.Update("TEMP", (ws.parent + "/no-temp").c_str()); // the temporary path passes too
            c.SetTicketFile(ws.Path(".tickets").c_str());
            c.SetTrustFile(ws.Path(".trust").c_str());
        });
    auto &user = s.Run("reconcile");
    EXPECT_EQ(user.errors.size(), 3u); // the folder outside, the file outside, the ticket file
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Indexed(replies[0], "file"), std::vector<std::string>{ws.Path("f")});
    EXPECT_TRUE(Indexed(replies[1], "file").empty());
}

// A user whose binary file objects are its own class: the scan then lists each folder itself,
// one after another.
class OwnFilesUser : public zvtest::FileUser
{
public:
    class OwnBinary : public FileIOBinary
    {
    };
    FileSys *File(FileSysType type) override
    {
        if (type != FTYPE_BINARY)
            return ClientUser::File(type);
        auto *f = new OwnBinary;
        f->type = type;
        return f;
    }
};

// The add scan lists folders ahead on worker threads: what it sends and reports is what the scan
// that lists each folder itself gives, on a tree with known files, folders and files whose names
// sort apart, links, an ignored folder, an unreadable folder and a protected file; the ignored
// folder and what a link leads to are never opened. As root the scan runs with another user's
// rights so that the folder's permissions count.
TEST(ClientReconcile, FoldersListedAheadScanAsListedInTurn)
{
    zvtest::Workspace ws, other;
    other.Write("outside", hello);
    for (int d = 0; d < 40; ++d)
        for (const char *f : {"/k", "/n", "/Sub/x"})
            ws.Write("d" + std::to_string(d) + f, hello + std::to_string(d));
    ws.Write(".zvignore", "build/\n");
    ws.Write("build/obj/o", hello);
    ws.Write("a.txt", hello); // sorts before "a/..." though listed after the folder a
    ws.Write("a/b", hello);
    ws.Write("deep/x/y/z/f", hello);
    ws.Write("d7/.tickets", "secret");
    ws.Write("locked/secret", hello);
    fs::create_symlink(other.root, ws.Path("d3/outlink"));
    fs::create_symlink("k", ws.Path("d4/filelink"));
    bool root = ::geteuid() == 0;
    if (root) {
        for (const std::string &p : {zvtest::TestHome(), ws.parent, ws.root, other.parent})
            ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
        for (const auto &entry : fs::recursive_directory_iterator(ws.root))
            ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
    }
    ASSERT_EQ(::chmod(ws.Path("locked").c_str(), 0), 0);

    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string &dir : {ws.Path("build"), ws.Path("build/obj"), other.root})
        ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_OPEN), 0) << dir;

    nlohmann::json edits = nlohmann::json::array();
    for (int d = 0; d < 40; d += 3)
        edits.push_back(Edit(ws.Path("d" + std::to_string(d) + "/k"), {{"digest", helloMd5}}));
    edits.push_back(Edit(ws.Path("a.txt"), {{"digest", helloMd5}}));
    struct Scan
    {
        std::vector<std::string> files, digests, types, sizes, errors;
        bool operator==(const Scan &) const = default;
    };
    auto scan = [&](zvtest::FileUser &user) {
        nlohmann::json steps = {
            {{"burst", edits}},
            Add(ws, {{"sendDigest", ""}, {"sendType", ""}, {"sendFileSize", ""}}),
            Flush()};
        zvtest::Session s(nlohmann::json{{"user-reconcile", steps}}, {},
                          [&](Enviro &env, Client &c) {
                              env.Update("ZVIGNORE", ".zvignore");
                              env.Update("ZVCLIENTPATH", ws.root.c_str());
                              env.Update("TEMP", (ws.parent + "/no-temp").c_str());
                              c.SetTicketFile(ws.Path("d7/.tickets").c_str());
                          });
        if (root) {
            EXPECT_EQ(::seteuid(65534), 0);
        }
        s.client.Run("reconcile", &user);
        if (root) {
            EXPECT_EQ(::seteuid(0), 0);
        }
        auto replies = s.Replies()["reconcile"];
        Scan out;
        out.errors = user.errors;
        if (replies.empty())
            return out;
        const RecordedMessage &added = replies.back();
        out.files = Indexed(added, "file");
        out.digests = Indexed(added, "digest");
        out.types = Indexed(added, "type");
        out.sizes = Indexed(added, "fileSize");
        return out;
    };
    zvtest::FileUser ahead;
    OwnFilesUser inTurn;
    Scan a = scan(ahead), b = scan(inTurn);
    ::chmod(ws.Path("locked").c_str(), 0755);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.errors, b.errors);
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_NE(a.errors[0].find(ws.Path("locked")), std::string::npos) << a.errors[0];
    // The three files of each folder but the 14 known, and the five below.
    EXPECT_EQ(a.files.size(), 40u * 3 - 14 + 5);
    for (const std::string &f : {ws.Path("a/b"), ws.Path("deep/x/y/z/f"), ws.Path("d3/outlink"),
                                 ws.Path("d4/filelink"), ws.Path(".zvignore")})
        EXPECT_NE(std::find(a.files.begin(), a.files.end(), f), a.files.end()) << f;
    for (const std::string &f : {ws.Path("d7/.tickets"), ws.Path("a.txt"), ws.Path("d3/k")})
        EXPECT_EQ(std::find(a.files.begin(), a.files.end(), f), a.files.end()) << f;
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 1) << "an ignored folder or a link's target "
                                                          "was opened";
    ::close(watch);
}

// The alternate-sync agent answers the edit check for the workspace: its answer goes back, and
// the file counts as known to the add scan.
TEST(ClientReconcile, EditAnsweredByTheAgent)
{
    zvtest::Workspace ws;
    ws.Write("here", "changed\n");
    ws.Write("new", hello);
    std::string dir = zvtest::MakeTempDir("agent");
    std::ofstream(dir + "/script.json")
        << R"({"reconcile": {"result": "success", "checkFile": "same"}})";
    std::string agent = "/usr/bin/python3 " ZV_SOURCE_DIR "/testserver/altsyncagent.py --script " +
                        dir + "/script.json --log " + dir + "/log";
    zvtest::Session s(
        nlohmann::json{{"user-reconcile",
                        {Edit(ws.Path("here"), {{"digest", helloMd5}, {"altSync", "reconcile"}}),
                         Add(ws), Flush()}}},
        {}, [&](Enviro &env, Client &) { env.Update("ZVALTSYNC", agent.c_str()); });
    s.Run("reconcile");
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Var(replies[0], "status"), "same");
    EXPECT_EQ(Indexed(replies[1], "file"), std::vector<std::string>{ws.Path("new")});
}

// Many edit checks arriving together: their stats are queued to be taken ahead, and every answer
// is the one a check alone would give. Protected and outside files are never queued.
TEST(ClientReconcile, EditChecksTakenAheadAnswerAsAlone)
{
    zvtest::Workspace ws;
    zvtest::Workspace other;
    other.Write("outside", hello);
    ws.Write(".tickets", "secret");
    nlohmann::json edits = nlohmann::json::array(); // written at once: all received together
    std::vector<std::string> want;
    const std::string now = std::to_string(fixedTime);
    for (int i = 0; i < 60; ++i) {
        std::string name = "f" + std::to_string(i);
        switch (i % 4) {
        case 0: // unchanged: its time matches
            ws.Write(name, hello);
            SetTime(ws.Path(name), fixedTime);
            want.push_back("same");
            break;
        case 1: // edited, and touched
            ws.Write(name, "changed\n");
            SetTime(ws.Path(name), fixedTime + 5);
            want.push_back("exists");
            break;
        case 2: // deleted
            want.push_back("missing");
            break;
        default: // now a symbolic link
            fs::create_symlink("f0", ws.Path(name));
            want.push_back("exists");
            break;
        }
        edits.push_back(Edit(ws.Path(name), {{"digest", helloMd5}, {"time", now}}));
        if (i == 10)
            edits.push_back(Edit(ws.Path(".tickets"), {{"digest", helloMd5}}));
        if (i == 20)
            edits.push_back(Edit(other.Path("outside"), {{"digest", helloMd5}}));
        if (i == 30) // queued, as their names are no protected file's; refused by identity
            for (const char *alias : {"hard", "soft"})
                edits.push_back(Edit(ws.Path(alias), {{"digest", helloMd5}}));
    }
    fs::create_hard_link(ws.Path(".tickets"), ws.Path("hard"));
    fs::create_symlink(".tickets", ws.Path("soft"));
    nlohmann::json steps = {{{"burst", edits}}, Flush()};
    zvtest::Session s(nlohmann::json{{"user-reconcile", steps}}, {}, [&](Enviro &env, Client &c) {
        env.Update("ZVCLIENTPATH", ws.root.c_str());
        env.Update("TEMP", (ws.parent + "/no-temp").c_str());
        c.SetTicketFile(ws.Path(".tickets").c_str());
    });
    auto &user = s.Run("reconcile");
    ASSERT_EQ(user.errors.size(), 4u);
    for (const char *alias : {"hard", "soft"})
        EXPECT_TRUE(std::any_of(user.errors.begin(), user.errors.end(), [&](const std::string &m) {
            return m.find(ws.Path(alias) + " is protected") != std::string::npos;
        })) << alias;
    auto replies = s.Replies()["reconcile"];
    ASSERT_EQ(replies.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(Var(replies[i], "status"), want[i]) << "f" << i;
    // Every file but the first (the handler's own) and the two refused by name; whether the
    // thread or the handler made each stat depends on when the thread gets to run.
    ReconcileStatAheadCounts counts = reconcileLastStatAhead();
    EXPECT_EQ(counts.queued, 61);
    EXPECT_LE(counts.ahead, counts.queued);
}

TEST(ReconcileHandle, Int64TreeComparesValues)
{
    ZVINT64Tree t;
    Error e;
    const int64_t values[] = {0, int64_t(1) << 32, -(int64_t(1) << 32), INT64_MIN, INT64_MAX, 7};
    for (int64_t v : values)
        t.Put(ZVINT64Tree::Item(v), &e, VVarTree::PutAdd);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(t.Count(), 6);
    std::vector<int64_t> order;
    for (VarTreeNode *n = t.FirstNode(); n; n = n->Next())
        order.push_back(ZVINT64Tree::Value(n->Item()));
    EXPECT_EQ(order, (std::vector<int64_t>{INT64_MIN, -(int64_t(1) << 32), 0, 7, int64_t(1) << 32,
                                           INT64_MAX}));
    EXPECT_NE(t.Get(ZVINT64Tree::Item(int64_t(1) << 32)), nullptr);
    EXPECT_EQ(t.Get(ZVINT64Tree::Item(8)), nullptr);
}

TEST(ReconcileHandle, SortedIndicesFollowTheCaseMode)
{
    StrArray names;
    for (const char *n : {"b", "A", "c", "D"})
        names.Put()->Set(n);
    int saved = StrPtr::caseUse;
    for (int mode : {0, 1}) {
        StrPtr::caseUse = mode;
        StrArraySortedIndices order(&names);
        std::string seen;
        for (int i = 0; i < order.Count(); ++i)
            seen += names.Get(order.Index(i))->Text();
        EXPECT_EQ(seen, mode ? "AbcD" : "ADbc");
    }
    StrPtr::caseUse = saved;
}

} // namespace
