// The extension loader's client half: the pattern list, which file names are scripts, the search
// over temporary folder trees (order, walk-up, absolute patterns) with files or folders that
// others could write skipped, and the stand-in that loads nothing when no runtime is linked.
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientscript.h"
#include "common/hermetic.h"
#include "support/error.h"
#include "support/zvdebug.h"
#include "sys/enviro.h"

namespace {

using Names = std::vector<std::string>;

// All lists go to one loader in the order given, so the result shows what a later call adds to the
// patterns already there. The loader gets no client, since only its pattern list is used.
Names Patterns(const std::vector<const char *> &lists)
{
    ClientScript loader(nullptr);
    for (const char *list : lists)
        loader.SetSearchPattern(list);
    return loader.GetSearchPatterns();
}

TEST(ClientScript, PatternListSplitsAtCommasAndTrimsSpacesOnly)
{
    EXPECT_EQ(Patterns({" a , , b "}), (Names{"a", "b"}));
    EXPECT_EQ(Patterns({"one"}), (Names{"one"}));
    EXPECT_EQ(Patterns({"", ",", " , "}), Names{});
    // Cut at the comma this gives "\ta " and "b\t": the space before the comma goes, while a tab
    // counts as part of the pattern.
    EXPECT_EQ(Patterns({"\ta ,b\t"}), (Names{"\ta", "b\t"}));
    EXPECT_EQ(Patterns({"x", "y,z"}), (Names{"x", "y", "z"})); // earlier patterns stay
}

TEST(ClientScript, ScriptVersionFromTheLastTwoPartsOfTheName)
{
    // A version of 1 needs the last two dot-separated parts of the final path component to be
    // exactly "53" and "lua", with a dot before them. So ".53.lua" counts although nothing
    // precedes that dot, "53.lua" does not, and "/x/a.53.lua/b" is judged by "b" alone. Everything
    // else gives 0.
    const std::vector<std::pair<const char *, int>> cases = {
        {"build.53.lua", 1}, {".53.lua", 1},       {"/a.b/c.53.lua", 1}, {"build.lua", 0},
        {"build.53.LUA", 0}, {"build.5.3.lua", 0}, {"/x/a.53.lua/b", 0}, {"a.53.lua.bak", 0},
        {"53.lua", 0},       {"a..lua", 0},        {"a.53.", 0},         {"a.53 .lua", 0},
    };
    for (auto &[name, version] : cases)
        EXPECT_EQ(ClientScript::scrVerFromFileName(name), version) << name;
}

// A folder tree under the test home with modes set explicitly (the umask does not matter).
struct Tree
{
    Tree() : root(zvtest::MakeTempDir("exts")) { chmod(root.c_str(), 0755); }
    // Makes each level of `rel` in turn and returns the full path. An existing folder makes mkdir
    // fail, which is ignored, so calls may share parents. Every level is set back to 0755 each
    // time, so a test that wants a looser mode must set it after the last Dir call passing through
    // that folder.
    std::string Dir(const std::string &rel) const
    {
        std::string p = root;
        size_t at = 0;
        while (at <= rel.size()) {
            // For "top/mid" the first turn takes "top" and moves `at` to 4; the second finds no
            // slash, takes the rest, "mid", and ends the loop.
            size_t slash = rel.find('/', at);
            p += "/" + rel.substr(at, slash == std::string::npos ? slash : slash - at);
            mkdir(p.c_str(), 0755);
            chmod(p.c_str(), 0755);
            if (slash == std::string::npos)
                break;
            at = slash + 1;
        }
        return p;
    }
    // `dir` is a full path as Dir returns it, not one relative to the root.
    std::string File(const std::string &dir, const std::string &name, mode_t mode = 0644) const
    {
        std::string p = dir + "/" + name;
        // The unnamed stream closes at the end of this statement, so the content is written before
        // the mode changes.
        std::ofstream(p) << "-- " << name << "\n";
        chmod(p.c_str(), mode);
        return p;
    }
    std::string root;
};

// Checks here that each hit has version 1 and that the search raised no error, so callers compare
// paths only. Patterns pass through the comma splitting too: a folder name with a comma in it
// would break an absolute pattern apart.
Names Find(const std::vector<std::string> &patterns, const std::string &dir, bool walkUp)
{
    ClientScript loader(nullptr);
    for (const std::string &p : patterns)
        loader.SetSearchPattern(p.c_str());
    Error e;
    Names out;
    for (auto &found : loader.FindLooseExts(StrRef(dir.c_str()), walkUp, &e)) {
        EXPECT_EQ(found.version, 1);
        out.push_back(found.path);
    }
    EXPECT_FALSE(e.Test());
    return out;
}

TEST(ClientScript, SearchOrderPrefixesWalkUpAndAbsolutePatterns)
{
    Tree t;
    std::string top = t.Dir("top"), mid = t.Dir("top/mid"), low = t.Dir("top/mid/low");
    t.File(low, "zvx.53.lua");
    t.File(low, "zvx2.53.lua");
    t.File(low, "zvX.53.lua"); // another prefix, byte for byte
    t.File(low, "zvx.lua");
    t.File(low, "zvx3.53.LUA");
    t.File(low, "other.53.lua");
    t.File(mid, "zvx.53.lua");
    t.File(top, "zvx-top.53.lua");
    t.File(mid, "hook.53.lua");
    t.File(top, "hook.53.lua");

    struct Case
    {
        const char *name;
        std::vector<std::string> patterns;
        bool walkUp;
        Names want;
    };
    // Each search starts in `low`. "zvx.53.lua" comes before "zvx2.53.lua" because '.' is a
    // smaller byte than '2'. The absolute "hook" case walks up and still must not list the file of
    // the same name in `top`.
    const std::vector<Case> cases = {
        {"byte order within a folder", {"zvx"}, false, {low + "/zvx.53.lua", low + "/zvx2.53.lua"}},
        {"walk up, nearest first",
         {"zvx"},
         true,
         {low + "/zvx.53.lua", low + "/zvx2.53.lua", mid + "/zvx.53.lua", top + "/zvx-top.53.lua"}},
        {"absolute: its own folder only", {mid + "/hook"}, true, {mid + "/hook.53.lua"}},
        {"absolute prefix", {top + "/zvx-"}, false, {top + "/zvx-top.53.lua"}},
        {"ending in a slash", {low + "/", "zvx/"}, true, {}},
        {"a relative pattern with a folder part", {"low/zvx"}, false, {}},
        {"twice matched, twice listed",
         {"zvx2", "zvx2"},
         false,
         {low + "/zvx2.53.lua", low + "/zvx2.53.lua"}},
        {"pattern by pattern",
         {"other", "zvx2"},
         false,
         {low + "/other.53.lua", low + "/zvx2.53.lua"}},
        {"a missing folder", {t.root + "/none/zvx"}, false, {}},
        {"no patterns", {}, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Find(c.patterns, low, c.walkUp), c.want);
    }
    // Directly under the root: the root is searched for names with the prefix.
    EXPECT_EQ(Find({"/zv-no-such-extension"}, low, false), Names{});
}

// `context` must be the address of a std::string, as the cast cannot check it. Text is appended,
// so one string gathers the output of several searches.
void Collect(void *context, StrBuf *text)
{
    static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

// A workspace file delivered by a server, or one in a shared folder, must not run with the
// user's rights: such files are passed over with a debug line.
TEST(ClientScript, FilesAndFoldersOthersCouldWriteAreSkippedWithADebugLine)
{
    Tree t;
    std::string ok = t.Dir("ok"), shared = t.Dir("shared");
    std::string good = t.File(ok, "ext.53.lua", 0644);
    std::string group = t.File(ok, "ext-g.53.lua", 0664);
    std::string world = t.File(ok, "ext-o.53.lua", 0646);
    t.File(shared, "ext.53.lua", 0644);
    // The file inside keeps 0644, so the folder's group write bit is the only reason left to skip
    // it, and the debug line is expected to name the folder.
    chmod(shared.c_str(), 0775);
    // Stays empty unless the test runs as root; the loop over skipped paths then passes it by.
    std::string foreign;
    if (geteuid() == 0) { // as root a file can be given to another user
        foreign = t.File(ok, "ext-u.53.lua", 0644);
        ASSERT_EQ(chown(foreign.c_str(), 4242, 4242), 0);
    }

    std::string seen;
    ZVDebugConfig config;
    config.SetCallback(Collect, &seen);
    config.Install();
    zvdebug.SetLevel("exts=1");
    Names found = Find({"ext"}, ok, false);
    Names inShared = Find({shared + "/ext"}, ok, false);
    // The debug level and zvdebughelp outlive this test, while `config` and `seen` are its locals,
    // so both are reset before it ends. The checks inside Find do not leave the test on failure,
    // so this point is still reached.
    zvdebug.SetLevel(0);
    zvdebughelp = nullptr;

    EXPECT_EQ(found, Names{good});
    EXPECT_EQ(inShared, Names{});
    for (const std::string &skipped : {group, world, foreign, shared}) {
        if (skipped.empty())
            continue;
        EXPECT_NE(seen.find("'" + skipped + "' skipped"), std::string::npos) << seen;
    }
    // The accepted file must not be mentioned at all at this debug level.
    EXPECT_EQ(seen.find(good), std::string::npos);
}

TEST(ClientScript, WithoutARuntimeTheStandInLoadsNothingAndEveryHookPasses)
{
    std::string dir = zvtest::MakeTempDir("standin");
    chmod(dir.c_str(), 0755);
    std::ofstream(dir + "/ext.53.lua") << "function preCommand() return 1 end\n";
    Enviro env;
    // Set before the client is built, which is where the loader's pattern comes from in this test.
    // `env` is also declared first so that it outlives the client holding its address.
    env.Update("ZVEXTENSIONS", (dir + "/ext").c_str());
    Client client(&env);
    ClientScript *loader = client.GetExtension();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->GetSearchPatterns(), Names{dir + "/ext"});
    EXPECT_FALSE(loader->CanLoad());
    Error e;
    loader->LoadScripts(true, &e);
    EXPECT_EQ(loader->ExtensionCount(), 0);
    EXPECT_EQ(loader->Run("preCommand", "info", nullptr, false, &e), CSA_PASS);
    // One Error serves both LoadScripts and Run, so this shows that neither reports the absent
    // runtime as a failure.
    EXPECT_FALSE(e.Test());
}

} // namespace
