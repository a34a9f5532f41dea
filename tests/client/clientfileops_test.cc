// End to end against the stand-in server: the server deletes, moves and re-permissions files of
// a temporary workspace; every request is answered with its confirm or decline function, or not
// at all, and refusals reach the user. Nothing outside the workspace changes.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "support/deltatransferstats.h"
#include "support/error.h"

namespace {

using zvtest::Send;
using zvtest::Vars;
namespace fs = std::filesystem;

// The three digests below belong to exactly these six bytes, so changing the text, even the
// newline, turns the matching cases of DeleteTable into refusals.
const std::string hello = "hello\n";
// Digests of "hello\n" by the usual tools (md5sum, sha256sum, git hash-object).
const std::string helloMd5 = "B1946AC92492D2347C6235B4D2611184";
const std::string helloSha256 = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
// Git hashes a short header, "blob 6" and a null byte, ahead of the content, so this is not the
// plain SHA-1 of the six bytes.
const std::string helloGitBlob = "ce013625030ba8dba906f756967f9e9ca394464a";

// The values are the functions the client sends back, so the one that arrives tells how a request
// ended. Cases that leave out one or both show that nothing is sent in their place.
const Vars answers = {{"confirm", "dm-Yes"}, {"decline", "dm-No"}};

// Takes the first list by value and appends to that copy, so shared lists such as "answers" stay
// unchanged. Order is kept and equal names are not merged, which matters where a test compares a
// reply's variables in order.
Vars With(Vars vars, const Vars &more)
{
    vars.insert(vars.end(), more.begin(), more.end());
    return vars;
}

// The acknowledgement carries both reply functions, so a request that sent only a handle still
// gets its verdict here: dm-No if its deletion was refused, dm-Yes if not.
nlohmann::json AckOf(const std::string &handle)
{
    return Send("client-Ack", With({{"handle", handle}}, answers));
}

// The reply functions a command got, in order.
std::vector<std::string> Funcs(const std::vector<zvtest::RecordedMessage> &replies)
{
    std::vector<std::string> out;
    for (auto &m : replies)
        out.push_back(m.func);
    return out;
}

// One row of DeleteTable. The row's position gives its folder, "c" plus the index, and the paths
// in "setup", "vars" and "kept" are relative to that folder.
struct DeleteCase
{
    const char *name;
    std::function<void(const zvtest::Workspace &, const std::string &dir)> setup;
    // Only the values of "path" and "revertmovermdir" are turned into absolute paths; the others
    // are sent as written.
    Vars vars;        // besides "path" (dir + "/f" unless given)
    // Each row that sends handle "h" sets this, so the handle is released before a later row uses
    // the same name in the same session.
    bool ack;         // a client-Ack for handle "h" follows
    const char *kept; // the file that must still be there, or null when it must be gone
    std::vector<std::string> replies;
    // Compared as a prefix because the rest of the message depends on the temporary path.
    const char *error; // the start of the user's error, or null for none
};

void File(const zvtest::Workspace &ws, const std::string &dir)
{
    ws.Write(dir + "/f", hello);
}

TEST(ClientFileOps, DeleteTable)
{
    // The mode is changed after the write, because the file has to be created with its content
    // first. With no write bit left, "noclobber" lets the deletion through.
    auto readOnly = [](const zvtest::Workspace &ws, const std::string &dir) {
        File(ws, dir);
        chmod(ws.Path(dir + "/f").c_str(), 0444);
    };
    auto nested = [](const zvtest::Workspace &ws, const std::string &dir) {
        ws.Write(dir + "/a/b/f", hello);
    };
    // Makes "f" itself a folder with a file in it, so a request for "f" must be confirmed and yet
    // leave "f/inside" in place.
    auto folder = [](const zvtest::Workspace &ws, const std::string &dir) {
        ws.Write(dir + "/f/inside", hello);
    };
    // The file to delete is beside the folder "from", which holds two files. As "from" is not
    // empty, the request is refused and "f" stays.
    auto crowded = [](const zvtest::Workspace &ws, const std::string &dir) {
        File(ws, dir);
        ws.Write(dir + "/from/one", hello);
        ws.Write(dir + "/from/two", hello);
    };
    auto nothing = [](const zvtest::Workspace &, const std::string &) {};
    // Append new rows at the end: the checks after the loop name folders by index, such as c14 for
    // "rmdir" and c15 for "rmdir false", and a row put in earlier would shift them.
    std::vector<DeleteCase> cases = {
        {"plain", File, answers, false, nullptr, {"dm-Yes"}, nullptr},
        {"handle, then its ack", File, {{"handle", "h"}}, true, nullptr, {"dm-Yes"}, nullptr},
        {"md5 matches",
         File,
         With({{"digestType", "md5"}, {"digest", helloMd5}}, answers),
         false,
         nullptr,
         {"dm-Yes"},
         nullptr},
        {"sha256 matches",
         File,
         With({{"digestType", "sha256"}, {"digest", helloSha256}}, answers),
         false,
         nullptr,
         {"dm-Yes"},
         nullptr},
        {"git blob matches",
         File,
         With({{"digestType", "GitText"}, {"digest", helloGitBlob}}, answers),
         false,
         nullptr,
         {"dm-Yes"},
         nullptr},
        {"modified, with handle",
         File,
         {{"handle", "h"}, {"digestType", "md5"}, {"digest", "0123"}},
         true,
         "f",
         {"dm-No"},
         "Can't delete modified file "},
        {"modified, without handle",
         File,
         With({{"digestType", "md5"}, {"digest", "0123"}}, answers),
         false,
         "f",
         {"dm-No"},
         "Can't delete modified file "},
        {"modified, nothing to decline with",
         File,
         {{"digestType", "md5"}, {"digest", "0123"}, {"confirm", "dm-Yes"}},
         false,
         "f",
         {},
         "Can't delete modified file "},
        {"unknown digest name",
         File,
         With({{"digestType", "crc32"}, {"digest", "x"}}, answers),
         false,
         "f",
         {"dm-No"},
         "Can't delete modified file "},
        {"noclobber, writable",
         File,
         {{"handle", "h"}, {"noclobber", "1"}},
         true,
         "f",
         {"dm-No"},
         "Can't clobber writable file "},
        {"noclobber, read-only",
         readOnly,
         {{"handle", "h"}, {"noclobber", "1"}},
         true,
         nullptr,
         {"dm-Yes"},
         nullptr},
        {"noclobber false",
         File,
         {{"handle", "h"}, {"noclobber", "false"}},
         true,
         nullptr,
         {"dm-Yes"},
         nullptr},
        {"directory path", folder, answers, false, "f/inside", {"dm-Yes"}, nullptr},
        {"already gone", nothing, answers, false, nullptr, {"dm-Yes"}, nullptr},
        {"rmdir",
         nested,
         With({{"path", "a/b/f"}, {"rmdir", "1"}}, answers),
         false,
         nullptr,
         {"dm-Yes"},
         nullptr},
        {"rmdir false",
         nested,
         With({{"path", "a/b/f"}, {"rmdir", "false"}}, answers),
         false,
         "a/b",
         {"dm-Yes"},
         nullptr},
        {"folder moved from not empty",
         crowded,
         {{"handle", "h"}, {"revertmovermdir", "from"}},
         true,
         "f",
         {"dm-No"},
         "Directory "},
    };

    zvtest::Workspace ws;
    // Keeps the workspace root from becoming empty, whatever the cases delete.
    ws.Write("keep", "the workspace root stays");
    nlohmann::json commands = nlohmann::json::object();
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string dir = "c" + std::to_string(i);
        fs::create_directories(ws.Path(dir));
        ws.Write(dir + "/keep", ""); // rmdir stops here
        cases[i].setup(ws, dir);
        Vars vars;
        bool hasPath = false;
        // Each pair is copied, not referenced, since "value" is rewritten below and the table must
        // keep its relative paths.
        for (auto [name, value] : cases[i].vars) {
            if (name == "path" || name == "revertmovermdir") {
                value = ws.Path(dir + "/" + value);
                // Only "path" counts here. A row with just "revertmovermdir", like the last one,
                // still needs the default path added below.
                hasPath |= name == "path";
            }
            vars.emplace_back(name, value);
        }
        if (!hasPath)
            vars.insert(vars.begin(), {"path", ws.Path(dir + "/f")});
        // The request is wrapped in a list so that the acknowledgement can follow as a second step
        // of the same command.
        nlohmann::json steps = {Send("client-DeleteFile", vars)};
        if (cases[i].ack)
            steps.push_back(AckOf("h"));
        // The key has the prefix "user-", while Run and the replies use the bare folder name:
        // "user-c3" is started by Run("c3") and read from replies["c3"].
        commands["user-" + dir] = steps;
    }
    // Taken once all cases are set up and before the session starts, so any later difference comes
    // from the requests. Listing the parent also shows changes beside the root; paths under the
    // root start with "ws/".
    auto before = zvtest::Listing(ws.parent);
    zvtest::Session s(commands);
    std::vector<std::vector<std::string>> errors;
    // All cases run in one session, in table order, and are checked only afterwards, so the files
    // are judged in their final state.
    for (size_t i = 0; i < cases.size(); ++i)
        errors.push_back(s.Run("c" + std::to_string(i)).errors);
    auto replies = s.Replies();

    for (size_t i = 0; i < cases.size(); ++i) {
        const DeleteCase &c = cases[i];
        std::string dir = "c" + std::to_string(i);
        // Without a kept file only "f" directly in the case folder is looked up. For c14, whose
        // file is "a/b/f", the list of vanished paths at the end shows the removal.
        if (c.kept) {
            EXPECT_TRUE(ws.Exists(dir + "/" + c.kept)) << c.name;
        } else {
            EXPECT_FALSE(ws.Exists(dir + "/f")) << c.name;
        }
        EXPECT_EQ(Funcs(replies[dir]), c.replies) << c.name;
        if (c.error) {
            // An assertion that ends the test, since the next line reads element 0 and an empty
            // list has none.
            ASSERT_EQ(errors[i].size(), 1u) << c.name;
            // Searching backwards from position 0 can match only at position 0, so this tests that
            // the message starts with the expected text.
            EXPECT_EQ(errors[i][0].rfind(c.error, 0), 0u) << c.name << ": " << errors[i][0];
        } else {
            EXPECT_EQ(errors[i], std::vector<std::string>{}) << c.name;
        }
        // The reply carries the request's variables back.
        for (auto &m : replies[dir])
            EXPECT_TRUE(m.Get("confirm")) << c.name;
    }
    EXPECT_FALSE(ws.Exists("c14/a")) << "emptied parents go";
    EXPECT_TRUE(ws.Exists("c14/keep"));

    // Nothing appeared, nothing else changed, and only the files asked for went.
    auto after = zvtest::Listing(ws.parent);
    for (auto &[rel, content] : after) {
        // Must stop the test on an unknown path: the lookup on the next line would add the missing
        // key to "before" and distort the list of vanished paths built from it.
        ASSERT_TRUE(before.count(rel)) << "appeared: " << rel;
        EXPECT_EQ(before[rel], content) << rel;
    }
    std::vector<std::string> gone;
    for (auto &[rel, content] : before)
        if (!after.count(rel))
            gone.push_back(rel);
    // The map yields its keys in string order, so c10 comes before c2. For c14 the folders "a" and
    // "a/b" went with the file; for c15 only the file did.
    EXPECT_EQ(gone, (std::vector<std::string>{"ws/c0/f", "ws/c1/f", "ws/c10/f", "ws/c11/f",
                                              "ws/c14/a", "ws/c14/a/b", "ws/c14/a/b/f",
                                              "ws/c15/a/b/f", "ws/c2/f", "ws/c3/f", "ws/c4/f"}));
}

// A refused deletion keeps its handle's slot until the acknowledgement, which declines once; the
// table holds ten such handles and refuses an eleventh, whose request then declines at once.
TEST(ClientFileOps, RefusedHandlesHoldTheirSlotsUntilAcknowledged)
{
    zvtest::Workspace ws;
    // The digest cannot match the content, so each deletion is refused as modified. These
    // variables hold no reply function, which leaves the verdict to the acknowledgement.
    Vars modified = {{"digestType", "md5"}, {"digest", "0123"}};
    nlohmann::json refusals = nlohmann::json::array();
    // Ten requests with handles h0 to h9 fill the table exactly; the eleventh, with h10, comes in
    // a command of its own.
    for (int i = 0; i < 10; ++i) {
        std::string name = "f" + std::to_string(i);
        ws.Write(name, hello);
        refusals.push_back(
            Send("client-DeleteFile",
                 With({{"path", ws.Path(name)}, {"handle", "h" + std::to_string(i)}}, modified)));
    }
    ws.Write("eleventh", hello);
    // The eleventh request brings its own reply functions, as no slot is left to remember its
    // refusal. The last command acknowledges h0 twice, then h9, then a handle that was never used.
    nlohmann::json commands = {
        {"user-fill", refusals},
        {"user-eleventh",
         {Send("client-DeleteFile",
               With(With({{"path", ws.Path("eleventh")}, {"handle", "h10"}}, modified), answers))}},
        {"user-ack", {AckOf("h0"), AckOf("h0"), AckOf("h9"), AckOf("never")}},
    };
    zvtest::Session s(commands);
    EXPECT_EQ(s.Run("fill").errors.size(), 10u);
    auto eleventh = s.Run("eleventh").errors;
    // Two errors in this order: first the handle finds no slot, then the deletion is refused for
    // the digest.
    EXPECT_EQ(eleventh,
              (std::vector<std::string>{"h10: too many handles!",
                                        "Can't delete modified file " + ws.Path("eleventh")}));
    EXPECT_EQ(s.Run("ack").errors, std::vector<std::string>{});
    auto replies = s.Replies();
    EXPECT_EQ(Funcs(replies["fill"]), std::vector<std::string>{});
    EXPECT_EQ(Funcs(replies["eleventh"]), std::vector<std::string>{"dm-No"});
    // The first h0 declines and gives up its slot, so the second h0 is like an unknown handle and
    // confirms. h9 declines because it was still held, and "never" confirms.
    EXPECT_EQ(Funcs(replies["ack"]),
              (std::vector<std::string>{"dm-No", "dm-Yes", "dm-No", "dm-Yes"}));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(ws.Exists("f" + std::to_string(i)));
}

// Protected settings files and paths outside ZVCLIENTPATH are refused with a decline, and
// emptied folders are removed up to the client path but never the client path itself.
TEST(ClientFileOps, PathsTheServerMayNotTouch)
{
    zvtest::Workspace ws;
    const std::string home = zvtest::TestHome();
    // A sibling of the root under the same parent, so the paths with ".." below really lead to an
    // existing file there.
    std::string outside = ws.parent + "/outside";
    zvtest::Workspace other;
    // The expected error is "File", the path as it was sent, then this text. Paths with ".." are
    // therefore expected back unresolved: "sub/../../outside/f" goes from "sub" to the root, to
    // its parent, then into "outside".
    struct Case
    {
        std::string path;
        std::string error;
    } cases[] = {
        {home + "/.zvenviro", "is protected by 'ZV_SYSTEMIGNORE'"},
        {home + "/.zvtickets", "is protected by 'ZV_SYSTEMIGNORE'"},
        {home + "/.zvtrust", "is protected by 'ZV_SYSTEMIGNORE'"},
        {ws.Path("sub/.zvconfig"), "is protected by 'ZV_SYSTEMIGNORE'"},
        {outside + "/f", "is not inside permitted filesystem path " + ws.root},
        {ws.Path("../outside/f"), "is not inside permitted filesystem path " + ws.root},
        {ws.Path("sub/../../outside/f"), "is not inside permitted filesystem path " + ws.root},
        {other.Path("f"), "is not inside permitted filesystem path " + ws.root},
    };
    // The files must exist, because deleting a missing file is confirmed without an error and
    // would not show that the path check refused it.
    for (const char *name : {".zvenviro", ".zvtickets", ".zvtrust"})
        std::ofstream(home + "/" + name) << "setting\n";
    ws.Write("sub/.zvconfig", "ZVPORT=1666\n");
    // The only file below "only", so deleting it with "rmdir" empties "child" and then "only".
    ws.Write("only/child/f", hello);
    fs::create_directories(outside);
    std::ofstream(outside + "/f") << hello;
    other.Write("f", hello);

    nlohmann::json commands = nlohmann::json::object();
    for (size_t i = 0; i < std::size(cases); ++i)
        commands["user-c" + std::to_string(i)] = {
            Send("client-DeleteFile", With({{"path", cases[i].path}}, answers))};
    commands["user-rmdir"] = {Send(
        "client-DeleteFile", With({{"path", ws.Path("only/child/f")}, {"rmdir", "1"}}, answers))};
    // A move whose target lies outside is refused without a reply.
    ws.Write("lone", hello);
    // The source is inside the client path and only "path2" is not, so the refusal must come from
    // checking the target. The request carries a decline function, yet no reply is expected.
    commands["user-move"] = {Send(
        "client-MoveFile",
        With({{"path", ws.Path("lone")}, {"path2", other.Path("g")}, {"rmdir", "1"}}, answers))};

    auto before = zvtest::Listing(ws.parent);
    // This lists the parent of the second workspace, not the home folder, whose settings files are
    // checked by name further down.
    auto homeBefore = zvtest::Listing(other.parent);
    // The callback sets the environment of this session's client. TEMP points to a separate folder
    // so that neither "outside" nor the second workspace counts as a temporary path.
    zvtest::Session s(commands, {}, [&](Enviro &env, Client &) {
        env.Update("ZVCLIENTPATH", ws.root.c_str());
        env.Update("TEMP", (ws.parent + "/no-temp").c_str()); // the temporary path passes too
    });
    std::vector<std::vector<std::string>> errors;
    for (size_t i = 0; i < std::size(cases); ++i)
        errors.push_back(s.Run("c" + std::to_string(i)).errors);
    auto rmdirErrors = s.Run("rmdir").errors;
    auto moveErrors = s.Run("move").errors;
    auto replies = s.Replies();

    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(errors[i].size(), 1u) << cases[i].path;
        EXPECT_EQ(errors[i][0], "File " + cases[i].path + " " + cases[i].error) << cases[i].path;
        EXPECT_EQ(Funcs(replies["c" + std::to_string(i)]), std::vector<std::string>{"dm-No"})
            << cases[i].path;
    }
    for (const char *name : {".zvenviro", ".zvtickets", ".zvtrust"})
        EXPECT_TRUE(fs::exists(home + "/" + name)) << name;

    EXPECT_EQ(rmdirErrors, std::vector<std::string>{});
    EXPECT_EQ(Funcs(replies["rmdir"]), std::vector<std::string>{"dm-Yes"});
    // Both emptied folders went. The root still holds "sub" and "lone", so the rule that spares an
    // empty client path needs the next test.
    EXPECT_FALSE(ws.Exists("only"));
    ASSERT_EQ(moveErrors.size(), 1u);
    EXPECT_EQ(moveErrors[0],
              "File " + other.Path("g") + " is not inside permitted filesystem path " + ws.root);
    EXPECT_EQ(Funcs(replies["move"]), std::vector<std::string>{});

    // Outside the workspace, nothing changed.
    auto after = zvtest::Listing(ws.parent);
    // Entries starting with "ws/only" are left out because the rmdir request removes them by
    // design. All others must still be present, including "lone", the source of the refused move.
    for (auto &[rel, content] : before)
        if (rel.rfind("ws/only", 0) != 0) {
            EXPECT_TRUE(after.count(rel)) << "went: " << rel;
        }
    for (auto &[rel, content] : after)
        EXPECT_TRUE(before.count(rel)) << "appeared: " << rel;
    // Contents are compared as well as names, and "g" must not have appeared as the target of the
    // refused move.
    EXPECT_EQ(zvtest::Listing(other.parent), homeBefore);
}

TEST(ClientFileOps, EmptiedFoldersGoUpToTheClientPathButNotItself)
{
    // No "keep" file this time: after the deletion the root is empty, and only its being the
    // client path can save it.
    zvtest::Workspace ws;
    ws.Write("a/b/f", hello);
    nlohmann::json commands = {
        {"user-rm",
         {Send("client-DeleteFile", With({{"path", ws.Path("a/b/f")}, {"rmdir", "1"}}, answers))}},
    };
    zvtest::Session s(commands, {}, [&](Enviro &env, Client &) {
        // The trailing slash checks that the client path is still recognised as the root when it
        // is spelled differently.
        env.Update("ZVCLIENTPATH", (ws.root + "/").c_str());
    });
    EXPECT_EQ(s.Run("rm").errors, std::vector<std::string>{});
    EXPECT_EQ(Funcs(s.Replies()["rm"]), std::vector<std::string>{"dm-Yes"});
    EXPECT_FALSE(ws.Exists("a"));
    EXPECT_TRUE(fs::is_directory(ws.root));
    EXPECT_TRUE(fs::is_empty(ws.root));
}

// Without a client path every path is allowed except one with a ".." component; a removal of
// emptied parents with "preserveCWD" keeps the current directory.
TEST(ClientFileOps, NoClientPathAndTheCurrentDirectory)
{
    zvtest::Workspace ws;
    ws.Write("up/f", hello);
    ws.Write("cwd/f", hello);
    ws.Write("keep", hello);
    // "cwd/../up/f" leads to an existing file, so its survival shows a refusal and not a missing
    // target. The second request empties "cwd", which is the current directory by then.
    nlohmann::json commands = {
        {"user-dots",
         {Send("client-DeleteFile", With({{"path", ws.Path("cwd/../up/f")}}, answers))}},
        {"user-cwd",
         {Send("client-DeleteFile",
               With({{"path", ws.Path("cwd/f")}, {"rmdir", "preserveCWD"}}, answers))}},
    };
    zvtest::Session s(commands);
    auto dots = s.Run("dots").errors;
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    // The current directory belongs to the whole process, so it is changed only around this one
    // run and restored before any check that could end the test early.
    ASSERT_EQ(chdir(ws.Path("cwd").c_str()), 0);
    auto cwd = s.Run("cwd").errors;
    ASSERT_EQ(chdir(saved), 0);
    auto replies = s.Replies();

    ASSERT_EQ(dots.size(), 1u);
    // The message ends with a space because the permitted path printed after it is empty.
    EXPECT_EQ(dots[0],
              "File " + ws.Path("cwd/../up/f") + " is not inside permitted filesystem path ");
    EXPECT_TRUE(ws.Exists("up/f"));
    EXPECT_EQ(Funcs(replies["dots"]), std::vector<std::string>{"dm-No"});
    EXPECT_EQ(cwd, std::vector<std::string>{});
    EXPECT_FALSE(ws.Exists("cwd/f"));
    EXPECT_TRUE(ws.Exists("cwd"));
    EXPECT_EQ(Funcs(replies["cwd"]), std::vector<std::string>{"dm-Yes"});
}

TEST(ClientFileOps, MoveTable)
{
    // One row of MoveTable, run in its own folder "m" plus the index. "after" is the complete
    // content of that folder, so it must also name the folders a move creates or leaves, such as
    // "x" and "x/y" for a move to "x/y/b".
    struct Case
    {
        const char *name;
        Vars files; // written first
        Vars vars;  // path and path2 relative to the case folder
        Vars after; // what the folder holds afterwards ("" content: a folder)
        std::vector<std::string> replies;
        // May stand anywhere in the message, as some messages begin with the path.
        const char *error;
    } cases[] = {
        {"rename",
         {{"a", "A"}},
         {{"path", "a"}, {"path2", "b"}},
         {{"b", "A"}},
         {"dm-Yes"},
         nullptr},
        {"into new folders",
         {{"a", "A"}},
         {{"path", "a"}, {"path2", "x/y/b"}},
         {{"x", ""}, {"x/y", ""}, {"x/y/b", "A"}},
         {"dm-Yes"},
         nullptr},
        {"onto a file",
         {{"a", "A"}, {"b", "B"}},
         {{"path", "a"}, {"path2", "b"}},
         {{"a", "A"}, {"b", "B"}},
         {},
         "- can't overwrite existing file."},
        {"onto a file, forced",
         {{"a", "A"}, {"b", "B"}},
         {{"path", "a"}, {"path2", "b"}, {"force", ""}},
         {{"b", "A"}},
         {"dm-Yes"},
         nullptr},
        {"onto itself",
         {{"a", "A"}},
         {{"path", "a"}, {"path2", "a"}},
         {{"a", "A"}},
         {"dm-Yes"},
         nullptr},
        {"out of a folder holding only it",
         {{"d/b", "B"}},
         {{"path", "d/b"}, {"path2", "d"}},
         {{"d", "B"}},
         {"dm-Yes"},
         nullptr},
        {"out of a folder holding more",
         {{"d/b", "B"}, {"d/c", "C"}},
         {{"path", "d/b"}, {"path2", "d"}},
         {{"d", ""}, {"d/b", "B"}, {"d/c", "C"}},
         {},
         "Directory "},
        {"missing source", {}, {{"path", "a"}, {"path2", "b"}}, {}, {}, "- file does not exist."},
        {"rmdir",
         {{"x/y/a", "A"}},
         {{"path", "x/y/a"}, {"path2", "b"}, {"rmdir", ""}},
         {{"b", "A"}},
         {"dm-Yes"},
         nullptr},
        {"rmdir false",
         {{"x/a", "A"}},
         {{"path", "x/a"}, {"path2", "b"}, {"rmdir", "false"}},
         {{"b", "A"}, {"x", ""}},
         {"dm-Yes"},
         nullptr},
    };
    zvtest::Workspace ws;
    nlohmann::json commands = nlohmann::json::object();
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string dir = "m" + std::to_string(i);
        // Needed for the row with a missing source, which writes no files: its folder must exist
        // to be listed as empty.
        fs::create_directories(ws.Path(dir));
        for (auto &[rel, content] : cases[i].files)
            ws.Write(dir + "/" + rel, content);
        Vars vars;
        for (auto [name, value] : cases[i].vars) {
            if (name == "path" || name == "path2")
                value = ws.Path(dir + "/" + value);
            vars.emplace_back(name, value);
        }
        // Only a confirm function is sent, so a failed move is seen as an empty list of replies
        // together with one error.
        commands["user-" + dir] = {Send("client-MoveFile", With(vars, {{"confirm", "dm-Yes"}}))};
    }
    zvtest::Session s(commands);
    std::vector<std::vector<std::string>> errors;
    for (size_t i = 0; i < std::size(cases); ++i)
        errors.push_back(s.Run("m" + std::to_string(i)).errors);
    auto replies = s.Replies();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        std::string dir = "m" + std::to_string(i);
        // Translates the table's empty content into the mark Listing gives a folder. An empty file
        // therefore cannot be described in "after".
        std::map<std::string, std::string> want;
        for (auto &[rel, content] : c.after)
            want[rel] = content.empty() ? "<dir>" : content;
        // Comparing the whole listing also catches files left behind, for example a source that
        // remains after a rename.
        EXPECT_EQ(zvtest::Listing(ws.Path(dir)), want) << c.name;
        EXPECT_EQ(Funcs(replies[dir]), c.replies) << c.name;
        if (c.error) {
            ASSERT_EQ(errors[i].size(), 1u) << c.name;
            EXPECT_NE(errors[i][0].find(c.error), std::string::npos) << errors[i][0];
        } else {
            EXPECT_EQ(errors[i], std::vector<std::string>{}) << c.name;
        }
    }
}

TEST(ClientFileOps, MoveOntoItselfOnACaseFoldingServerIsRefused)
{
    zvtest::Workspace ws;
    ws.Write("a", "A");
    nlohmann::json commands = {
        {"user-mv",
         {Send("client-MoveFile",
               {{"path", ws.Path("a")}, {"path2", ws.Path("a")}, {"confirm", "dm-Yes"}})}}};
    // The same request is confirmed in MoveTable; only the server's "nocase" setting makes the
    // client refuse it here.
    zvtest::Session s(commands, {{"nocase", ""}});
    auto errors = s.Run("mv").errors;
    EXPECT_EQ(errors, std::vector<std::string>{ws.Path("a") + " - can't overwrite existing file."});
    EXPECT_EQ(Funcs(s.Replies()["mv"]), std::vector<std::string>{});
    EXPECT_EQ(ws.Read("a"), "A");
}

TEST(ClientFileOps, ChmodSetsPermissionAndTimeAndDeclinesAFailure)
{
    zvtest::Workspace ws;
    ws.Write("ro", hello);
    ws.Write("rw", hello);
    ws.Write("time", hello);
    // Starts read-only, so that "rw" has something to change and the time in the same request
    // meets a file that was not writable yet.
    chmod(ws.Path("rw").c_str(), 0444);
    // "missing" and "silent" both name a file that does not exist; only the first has a decline
    // function. Both must report one error to the user, but only the first gets a reply.
    nlohmann::json commands = {
        {"user-ro",
         {Send("client-ChmodFile", With({{"path", ws.Path("ro")}, {"perms", "ro"}}, answers))}},
        {"user-rw",
         {Send("client-ChmodFile",
               With({{"path", ws.Path("rw")}, {"perms", "rw"}, {"time", "1000000000"}}, answers))}},
        // The time is set only on a file that is writable already.
        {"user-time",
         {Send(
             "client-ChmodFile",
             With({{"path", ws.Path("time")}, {"perms", "rw"}, {"time", "1000000000"}}, answers))}},
        {"user-missing",
         {Send("client-ChmodFile", With({{"path", ws.Path("none")}, {"perms", "rw"}}, answers))}},
        {"user-silent",
         {Send("client-ChmodFile",
               {{"path", ws.Path("none")}, {"perms", "rw"}, {"confirm", "dm-Yes"}})}},
    };
    zvtest::Session s(commands);
    EXPECT_EQ(s.Run("ro").errors, std::vector<std::string>{});
    EXPECT_EQ(s.Run("rw").errors, std::vector<std::string>{});
    EXPECT_EQ(s.Run("time").errors, std::vector<std::string>{});
    EXPECT_EQ(s.Run("missing").errors.size(), 1u);
    EXPECT_EQ(s.Run("silent").errors.size(), 1u);
    auto replies = s.Replies();
    struct stat ro, rw, timed;
    ASSERT_EQ(stat(ws.Path("ro").c_str(), &ro), 0);
    ASSERT_EQ(stat(ws.Path("rw").c_str(), &rw), 0);
    ASSERT_EQ(stat(ws.Path("time").c_str(), &timed), 0);
    // No write bit may be left for owner, group or others, while the next check asks only for the
    // owner's bit.
    EXPECT_EQ(ro.st_mode & 0222, 0u);
    EXPECT_NE(rw.st_mode & 0200, 0u);
    // The request made the file writable but left its time alone, because it was read-only when
    // the request came.
    EXPECT_NE(rw.st_mtime, 1000000000);
    EXPECT_EQ(timed.st_mtime, 1000000000);
    EXPECT_EQ(Funcs(replies["ro"]), std::vector<std::string>{"dm-Yes"});
    // A reply carries the request's variables back in their order.
    ASSERT_EQ(replies["ro"].size(), 1u);
    EXPECT_EQ(replies["ro"][0].vars, (Vars{{"path", ws.Path("ro")},
                                           {"perms", "ro"},
                                           {"confirm", "dm-Yes"},
                                           {"decline", "dm-No"}}));
    EXPECT_EQ(Funcs(replies["rw"]), std::vector<std::string>{"dm-Yes"});
    EXPECT_EQ(Funcs(replies["missing"]), std::vector<std::string>{"dm-No"});
    EXPECT_EQ(Funcs(replies["silent"]), std::vector<std::string>{});
    // A failed permission change must not create the file.
    EXPECT_FALSE(ws.Exists("none"));
}

// An acknowledgement returns the time of the file last written once, and the transfer
// statistics once each time they changed.
TEST(ClientFileOps, AckReturnsTheSyncTimeAndChangedStatistics)
{
    // Two acknowledgements in one command, so the second shows what the first has used up. The
    // handle was never opened, so both confirm.
    nlohmann::json commands = {{"user-ack", {AckOf("h"), AckOf("h")}}};
    zvtest::Session s(commands, {{"deltaStats", ""}});
    // The statistics are filled in by hand in place of a real transfer; the distinct values would
    // reveal two swapped fields in the reply.
    auto *stats =
        new DeltaTransferStats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    stats->computeTime = 12;
    stats->files = 2;
    // Larger than 32 bits can hold, so a narrowed size would show in the reply.
    stats->bytes = 5000000000LL;
    stats->chunkMaps = 3;
    stats->chunkMapBytes = 40;
    stats->chunks = 5;
    stats->chunkBytes = 60;
    // Marks the numbers as not yet reported. Without it the first acknowledgement would have no
    // change to send.
    stats->accumulated = true;
    StrRef name("cdcStats");
    Error e;
    // The acknowledgement finds the statistics among the client's handlers by this name. The test
    // passes the pointer on and does not delete it.
    s.client.GetHandlers()->Install(&name, stats, &e);
    ASSERT_FALSE(e.Test());
    s.client.SetLastModTime(1798000000);
    s.Run("ack");
    auto replies = s.Replies();
    ASSERT_EQ(replies["ack"].size(), 2u);
    // The comparison includes the order: the time first, then the statistics, then the request's
    // own variables.
    EXPECT_EQ(replies["ack"][0].vars, (Vars{{"syncTime", "1798000000"},
                                            {"elapseTime", "12"},
                                            {"fileCount", "2"},
                                            {"fileSize", "5000000000"},
                                            {"chunkMapCount", "3"},
                                            {"chunkMapSize", "40"},
                                            {"chunkCount", "5"},
                                            {"chunkSize", "60"},
                                            {"handle", "h"},
                                            {"confirm", "dm-Yes"},
                                            {"decline", "dm-No"}}));
    EXPECT_EQ(replies["ack"][1].vars,
              (Vars{{"handle", "h"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}}));
}

} // namespace
