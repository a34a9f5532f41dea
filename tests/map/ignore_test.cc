// Ignore: line translation, the ignore-file format, and files, directories, negation, defaults
// and setting changes over a temporary tree, with one Ignore object walking it all.
#include "map/ignore.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/hermetic.h"
#include "common/texts.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"

namespace {

// The stream is a temporary that closes when the statement ends, so the text is on disk before the
// next call looks for it. An existing file is truncated, and binary mode keeps a "\r\n" in the
// text as it stands.
void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Replaced(std::string s, const std::string &root)
{
    // Each pass searches from the front again, so root must not contain '@' or the loop would
    // never end. With root "/t", ".zvignore;@/global" becomes ".zvignore;/t/global".
    for (size_t at; (at = s.find('@')) != std::string::npos;)
        s.replace(at, 1, root);
    return s;
}

// A bare name such as "foo" gives four patterns: in the directory itself and at some depth below
// it, each for the name and for what lies under it. A leading slash drops the deeper pair, and a
// trailing slash drops the forms without "/...", so "/tmp" and "build/" give two each.
TEST(IgnoreTest, InsertTranslatesOneLine)
{
    struct Case
    {
        const char *pattern;
        // A trailing slash makes no difference, as "/ws/" still gives "/ws/tmp". An empty
        // directory gives relative patterns, so "/x" becomes "x".
        const char *dir;
        // The order matters: the patterns come first and the "#LINE" marker last, because List
        // returns these entries reversed.
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"*.o", "/ws", {"/ws/....o", "/ws/....o/...", "#LINE 1:*.o"}},
        {"/tmp", "/ws/", {"/ws/tmp", "/ws/tmp/...", "#LINE 1:/tmp"}},
        {"build/", "/ws", {"/ws/build/...", "/ws/.../build/...", "#LINE 1:build/"}},
        {"foo", "/ws", {"/ws/foo", "/ws/.../foo", "/ws/foo/...", "/ws/.../foo/...", "#LINE 1:foo"}},
        {"**/x", "/ws", {"/ws/.../x", "/ws/.../x/...", "#LINE 1:**/x"}},
        {"!keep.o",
         "/ws",
         {"!/ws/keep.o", "!/ws/.../keep.o", "!/ws/keep.o/...", "!/ws/.../keep.o/...",
          "#LINE 1:!keep.o"}},
        {"a/**", "/ws", {"/ws/a/...", "/ws/.../a/...", "#LINE 1:a/**"}},
        {"a*b", "/ws", {"/ws/a*b", "/ws/.../a*b", "/ws/a*b/...", "/ws/.../a*b/...", "#LINE 1:a*b"}},
        {"/x", "", {"x", "x/...", "#LINE 1:/x"}},
        {"!src/.../x",
         "/ws",
         {"!### SENSELESS JUXTAPOSITION /ws/src/.../x",
          "!### SENSELESS JUXTAPOSITION /ws/.../src/.../x",
          "!### SENSELESS JUXTAPOSITION /ws/src/.../x/...",
          "!### SENSELESS JUXTAPOSITION /ws/.../src/.../x/...", "#LINE 1:!src/.../x"}},
    };
    for (const Case &c : cases) {
        StrArray out;
        Ignore::Insert(&out, c.pattern, c.dir, 1);
        EXPECT_EQ(Texts(out), c.want) << c.pattern;
    }
}

TEST(IgnoreTest, SettingSplitsIntoGlobalFilesAndNames)
{
    Ignore ig;
    StrArray all, paths, names;
    // The two flags ask for entries with a path and for plain names, in that order. Both ';' and
    // ':' separate here, the empty entries after "c\d" are dropped, and the backslash comes out as
    // a slash. The result is the number of entries added.
    EXPECT_EQ(ig.GetIgnoreFiles(StrRef("a;b:c\\d;;"), 1, 1, all), 3);
    EXPECT_EQ(Texts(all), (std::vector<std::string>{"a", "b", "c/d"}));
    EXPECT_EQ(ig.GetIgnoreFiles(StrRef("a;b:c\\d;;"), 1, 0, paths), 1);
    EXPECT_EQ(Texts(paths), (std::vector<std::string>{"c/d"}));
    // Without a separator the setting is one name, backslashes and all.
    EXPECT_EQ(ig.GetIgnoreFiles(StrRef("c\\d"), 0, 1, names), 1);
    EXPECT_EQ(Texts(names), (std::vector<std::string>{"c\\d"}));
}

TEST(IgnoreTest, FileEntriesRunFromTheLastLineWithMarkersAndDefaultsFirst)
{
    std::string w = zvtest::MakeTempDir("list");
    // The blank line and the two comments, one of them indented, yield no entries but still count,
    // so the rules are numbered 4 and 5. The backslash makes "#y" a pattern instead of a comment,
    // and its trailing blanks are dropped.
    WriteFile(w + "/.zvignore", "  # note\n\n#x\n\\#y  \n!/k\n");
    Ignore ig;
    StrArray out;
    ig.List(StrRef((w + "/f").c_str()), StrRef(".zvignore"), ".zvconfig", &out);
    std::vector<std::string> want = {"#FILE - defaults",
                                     "#LINE 2:**/.zvroot",
                                     ".../.zvroot/...",
                                     ".../.zvroot",
                                     "#LINE 1:**/.zvconfig",
                                     ".../.zvconfig",
                                     "#FILE " + w + "/.zvignore",
                                     "#LINE 5:!/k",
                                     "!" + w + "/k/...",
                                     "!" + w + "/k",
                                     "#LINE 4:#y",
                                     w + "/.../#y/...",
                                     w + "/#y/...",
                                     w + "/.../#y",
                                     w + "/#y"};
    EXPECT_EQ(Texts(out), want);
}

// The rows run in order against one Ignore object, so they also cross the directory shortcuts
// and the cache: moving between branches, back up and down, and changing the setting.
TEST(IgnoreTest, RejectWalksATree)
{
    std::string w = zvtest::MakeTempDir("tree");
    for (const char *d : {"/a", "/a/sub", "/b", "/c", "/d", "/e", "/g", "/ab", "/ab/c"})
        ASSERT_EQ(::mkdir((w + d).c_str(), 0755), 0) << d;
    WriteFile(w + "/.zvignore", "*.tmp\n");
    // The same two rules stand in /b in the opposite order. Here "!keep.o" comes last and keeps.o
    // is spared, while in /b "*.o" comes last and rejects it.
    WriteFile(w + "/a/.zvignore", "*.o\n!keep.o\n");
    // A file nearer to the path overrides one higher up, so b.o is kept below /a/sub although /a
    // rejects "*.o", while c.o there is still rejected.
    WriteFile(w + "/a/sub/.zvignore", "!b.o\n");
    WriteFile(w + "/b/.zvignore", "!keep.o\n*.o\n");
    // The second rule may keep something inside build, so RejectDir must not reject that directory
    // here, while a file such as build/other is still rejected. /d has the first rule alone, and
    // there build is rejected as a whole.
    WriteFile(w + "/c/.zvignore", "build/\n!build/keep.txt\n");
    WriteFile(w + "/d/.zvignore", "build/\n");
    WriteFile(w + "/e/.zvignore", "src/.../x\na*****b\n/tmp\nfoo\n**/z\n\\#y\r\n");
    WriteFile(w + "/f/.zvignore", "!/bu*/keep\n");
    WriteFile(w + "/global", "*.log\n");

    struct Case
    {
        const char *setting;
        const char *config;
        const char *path;
        int isDir;
        int reject;
        // The deciding rule as file, line number and pattern. It is filled in for a negated rule
        // too, where the path is kept, and is empty when no rule matched.
        const char *why;
    };
    const Case cases[] = {
        {".zvignore", nullptr, "@/a/x.o", 0, 1, "@/a/.zvignore:1:*.o"},
        {".zvignore", nullptr, "@/a/x.c", 0, 0, ""},
        {".zvignore", nullptr, "@/a/keep.o", 0, 0, "@/a/.zvignore:2:!keep.o"},
        {".zvignore", nullptr, "@/a/sub/b.o", 0, 0, "@/a/sub/.zvignore:1:!b.o"},
        {".zvignore", nullptr, "@/a/sub/c.o", 0, 1, "@/a/.zvignore:1:*.o"},
        {".zvignore", nullptr, "@/a/sub/deep/b.o", 0, 0, "@/a/sub/.zvignore:1:!b.o"},
        {".zvignore", nullptr, "@/a/x.tmp", 0, 1, "@/.zvignore:1:*.tmp"},
        // "/a" is no ancestor of "/ab/c": the rules of /a must not follow.
        {".zvignore", nullptr, "@/ab/c/x.o", 0, 0, ""},
        {".zvignore", nullptr, "@/a/y.o", 0, 1, "@/a/.zvignore:1:*.o"},
        {".zvignore", nullptr, "@/b/keep.o", 0, 1, "@/b/.zvignore:2:*.o"},
        {".zvignore", nullptr, "@/g/x.o", 0, 0, ""},
        // Back into /a from a list built higher up: the cached /a file must come back.
        {".zvignore", nullptr, "@/a/new/x.o", 0, 1, "@/a/.zvignore:1:*.o"},
        {".zvignore", nullptr, "@/a/x.o", 0, 1, "@/a/.zvignore:1:*.o"},
        {".zvignore", nullptr, "@/d/build", 1, 1, "@/d/.zvignore:1:build/"},
        {".zvignore", nullptr, "@/d/build/x.c", 0, 1, "@/d/.zvignore:1:build/"},
        {".zvignore", nullptr, "@/c/build", 1, 0, "@/c/.zvignore:2:!build/keep.txt"},
        {".zvignore", nullptr, "@/c/build/other", 0, 1, "@/c/.zvignore:1:build/"},
        {".zvignore", nullptr, "@/c/build/keep.txt", 0, 0, "@/c/.zvignore:2:!build/keep.txt"},
        // A directory's name is literal: "b*" is no "bu*", so "!/bu*/keep" keeps nothing in it.
        {".zvignore", nullptr, "@/f/b*", 1, 0, ""},
        {".zvignore", nullptr, "@/e/src/q/x", 0, 0, ""},
        {".zvignore", nullptr, "@/e/aXb", 0, 0, ""},
        {".zvignore", nullptr, "@/e/tmp", 0, 1, "@/e/.zvignore:3:/tmp"},
        {".zvignore", nullptr, "@/e/q/tmp", 0, 0, ""},
        {".zvignore", nullptr, "@/e/q/foo", 0, 1, "@/e/.zvignore:4:foo"},
        {".zvignore", nullptr, "@/e/foo/in", 0, 1, "@/e/.zvignore:4:foo"},
        {".zvignore", nullptr, "@/e/z", 0, 0, ""},
        {".zvignore", nullptr, "@/e/q/z", 0, 1, "@/e/.zvignore:5:**/z"},
        {".zvignore", nullptr, "@/e/#y", 0, 1, "@/e/.zvignore:6:#y"},
        {".zvignore", nullptr, "@/.zvroot", 0, 1, "- defaults:1:**/.zvroot"},
        // A changed setting counts at once, in the same directory.
        {"other", nullptr, "@/a/x.o", 0, 0, ""},
        {"unset", nullptr, "@/a/x.o", 0, 0, ""},
        {"unset", nullptr, "@/.zvroot", 0, 1, "- defaults:1:**/.zvroot"},
        {"unset", ".zvconfig", "@/a/sub/.zvconfig", 0, 1, "- defaults:1:**/.zvconfig"},
        {"unset", ".zvconfig", "@/a/.zvconfig", 1, 0, ""},
        {"unset", ".zvconfig", "@/.zvroot", 0, 1, "- defaults:2:**/.zvroot"},
        {".zvignore", nullptr, "@/a/x.o", 0, 1, "@/a/.zvignore:1:*.o"},
        {"@/global", nullptr, "@/a/x.o", 0, 0, ""},
        {"@/global", nullptr, "@/q/y.log", 0, 1, "@/global:1:*.log"},
        {".zvignore;@/global", nullptr, "@/a/y.log", 0, 1, "@/global:1:*.log"},
        {".zvignore;@/global", nullptr, "@/a/y.o", 0, 1, "@/a/.zvignore:1:*.o"},
    };
    Ignore ig;
    for (const Case &c : cases) {
        std::string path = Replaced(c.path, w), setting = Replaced(c.setting, w);
        // The old text must be gone after the call, even when no rule matches and the expected
        // reason is empty.
        StrBuf why("stale");
        int got = c.isDir
                      ? ig.RejectDir(StrRef(path.c_str()), StrRef(setting.c_str()), c.config, &why)
                      : ig.Reject(StrRef(path.c_str()), StrRef(setting.c_str()), c.config, &why);
        EXPECT_EQ(got, c.reject) << setting << " " << path;
        EXPECT_EQ(std::string(why.Text()), Replaced(c.why, w)) << setting << " " << path;
    }
}

// One object reused over many checks answers each as a fresh object would, whatever it checked
// before: the rules of a file cached for another branch come back when the walk returns below it.
TEST(IgnoreTest, ReusedObjectAnswersAsAFreshOne)
{
    std::string w = zvtest::MakeTempDir("reuse");
    // The first entry is the temporary directory itself, which already exists, so the mkdir loop
    // starts at 1. Parents stand before their children for the same loop. The draws below use
    // next(9) for this array and for lines, so a change in either length must be carried over
    // there.
    const char *dirs[] = {"", "/a", "/a/x", "/a/x/y", "/a/b", "/b", "/b/x", "/b/x/y", "/b/a"};
    for (size_t i = 1; i < std::size(dirs); ++i)
        ASSERT_EQ(::mkdir((w + dirs[i]).c_str(), 0755), 0) << dirs[i];
    const char *lines[] = {"*.o", "!*.o", "f.o", "!g.o", "x/", "!x/", "/y", "!y/f.o", "*.c"};
    // A fixed seed gives the same files and checks in each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition, and next takes its value from the upper bits
    // because the low bits of such a generator repeat after short cycles.
    unsigned seed = 20261227;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // The fixed files first, then a few more at random.
    WriteFile(w + "/.zvignore", "*.o\n");
    WriteFile(w + "/a/x/.zvignore", "!*.o\n");
    for (const char *d : {"/a", "/b", "/b/x", "/b/x/y", "/a/b"}) {
        std::string text;
        // Draws zero to three rules. The file is then written in about two cases of three, so the
        // tree has directories without an ignore file as well as some whose file may be empty.
        for (unsigned i = next(4); i; --i)
            text += std::string(lines[next(9)]) + "\n";
        if (next(3))
            WriteFile(w + d + "/.zvignore", text);
    }

    // These three go down, up and down again. "!*.o" in /a/x keeps the first path, "*.o" at the
    // root rejects the second, and the third is kept only if the rules of /a/x return after the
    // visit to the root.
    std::vector<std::string> checks = {"/a/x/y/f.o", "/f.o", "/a/x/y/g.o"};
    const char *leaves[] = {"f.o", "g.o", "h.c", "x", "y"};
    for (int i = 0; i < 1500; ++i)
        checks.push_back(std::string(dirs[next(9)]) + "/" + leaves[next(5)]);

    Ignore reused;
    int differ = 0;
    for (size_t i = 0; i < checks.size(); ++i) {
        std::string path = w + checks[i];
        // The three fixed checks stay file checks. About a quarter of the others go through
        // RejectDir, whether or not the name is a directory in the tree.
        bool isDir = i >= 3 && next(4) == 0;
        StrBuf whyReused, whyFresh;
        // A new object in each pass has nothing cached, so its answer is the reference for the
        // reused one.
        Ignore fresh;
        auto check = [&](Ignore &ig, StrBuf *why) {
            StrRef p(path.c_str()), setting(".zvignore");
            return isDir ? ig.RejectDir(p, setting, nullptr, why)
                         : ig.Reject(p, setting, nullptr, why);
        };
        int got = check(reused, &whyReused), want = check(fresh, &whyFresh);
        if (got != want || whyReused != whyFresh) {
            // Each difference is counted, but the first three alone are printed, which keeps a
            // broad failure readable.
            if (++differ <= 3) {
                ADD_FAILURE() << "check " << i << " " << checks[i] << (isDir ? "/" : "")
                              << ": reused " << got << " " << whyReused.Text() << ", fresh " << want
                              << " " << whyFresh.Text();
            }
        }
    }
    EXPECT_EQ(differ, 0);
}

void Collect(void *context, StrBuf *text)
{
    // The context is the string given to SetCallback, so that string has to outlive the logging.
    static_cast<std::string *>(context)->append(text->Text(), text->Length());
}

TEST(IgnoreTest, EachFileIsReadOnceOverManyLookups)
{
    std::string w = zvtest::MakeTempDir("once");
    ASSERT_EQ(::mkdir((w + "/s").c_str(), 0755), 0);
    WriteFile(w + "/.zvignore", "*.o\n");
    WriteFile(w + "/s/.zvignore", "!k*.o\n");

    std::string log;
    ZVDebugConfig config;
    config.SetCallback(Collect, &log);
    config.Install();
    zvdebug.SetLevel("map=5");

    Ignore ig;
    int rejected = 0;
    for (int i = 0; i < 10000; ++i) {
        // Even numbers give names such as "k0.o", which "!k*.o" keeps. Odd ones give names such as
        // "1.o", which the root's "*.o" rejects. The paths share one directory, so a single list
        // serves them all.
        std::string path = w + (i % 2 ? "/s/" : "/s/k") + std::to_string(i) + ".o";
        rejected += ig.Reject(StrRef(path.c_str()), StrRef(".zvignore"), nullptr, nullptr);
        if (i == 0) // later edits are not seen: the file was read already
            WriteFile(w + "/s/.zvignore", "");
    }
    // These debug settings are global. They are reset while config and log, both locals, still
    // exist, so that later tests do not log through them.
    zvdebug.SetLevel("map=0");
    zvtunable.UnsetAll();
    zvdebughelp = nullptr;

    // Half of the 10000 names are odd. Had the emptied file been read again after the first
    // lookup, the remaining "k" names would be rejected too, giving 9999.
    EXPECT_EQ(rejected, 5000);
    int newFiles = 0, builds = 0;
    // For each " new files" the number is read from just after the nearest "- " before it, so "- 4
    // new files" adds 4. Stepping at forward keeps the same message from being found twice.
    for (size_t at = 0; (at = log.find(" new files", at)) != std::string::npos; ++at, ++builds)
        newFiles += std::stoi(log.substr(log.rfind("- ", at) + 2));
    EXPECT_EQ(builds, 1);
    // One candidate per level from s up to the root, each looked for once.
    std::string s = w + "/s";
    // The slashes count the levels below the root, and the 1 adds the root itself. For
    // "/tmp/once/s" that is 3 + 1 = 4: s, once, tmp and "/".
    EXPECT_EQ(newFiles, static_cast<int>(std::count(s.begin(), s.end(), '/')) + 1);
    EXPECT_EQ(log.find("not rebuilt"), std::string::npos);
}

} // namespace
