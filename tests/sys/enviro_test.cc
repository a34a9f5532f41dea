// Enviro: precedence of updates, config files, the environment and the enviro file; the config
// walk; enviro-file rewrites against golden texts. Cases that change the process environment or
// the tunables run in forked children with their own HOME.
#include "sys/enviro.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/hermetic.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/zvtunable.h"

namespace {

// Opened in binary so that CR bytes survive for the golden-text comparisons. A file that cannot be
// opened yields an empty string, so a result of "" does not tell a missing file from an empty one.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so an
// Enviro made on the next line sees the whole text. Earlier content of the file is replaced.
void Spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Building a std::string from a null pointer is undefined, so an unset variable is turned into the
// text "(null)", which CHECK_EQ can compare and print.
std::string Str(const char *s)
{
    return s ? s : "(null)";
}

// Runs fn in a forked child with a fresh HOME, no ZVENVIRO and the current directory in HOME;
// fn returns "" when all is well, else what went wrong.
std::string InChild(const std::function<std::string(const std::string &home)> &fn)
{
    std::string home = zvtest::MakeTempDir("home");
    // The pipe brings the verdict back. A gtest failure recorded in the child would stay in the
    // child's copy of memory, which is why fn returns text instead of using EXPECT macros.
    int p[2];
    if (pipe(p) < 0)
        return "pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        setenv("HOME", home.c_str(), 1);
        unsetenv("ZVENVIRO");
        // Status 2 makes the parent append " (child died)", so a test whose fn never ran cannot
        // pass with an empty result.
        if (chdir(home.c_str()) < 0)
            _exit(2);
        std::string r = fn(home);
        ssize_t w = write(p[1], r.data(), r.size());
        (void)w;
        // _exit skips exit handlers, static destructors and the flushing of stdio buffers copied
        // from the parent, and keeps the child from going on to run the remaining tests.
        _exit(0);
    }
    // The parent has to drop its own write end: read reports end of file only when no write end is
    // open, and the loop below would otherwise wait for ever.
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // The pipe is drained before waitpid. In the opposite order a child whose text exceeds the
    // pipe's capacity would block in write while the parent blocks waiting for it.
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal or a non-zero status makes the result non-empty even if the child wrote
    // nothing, so the callers' comparison with "" fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status))
        out += " (child died)";
    return out;
}

// On a mismatch this returns from the enclosing function, so it fits only functions that return
// std::string; the lambdas below therefore spell out that return type. Both arguments are copied
// into strings first, so each is evaluated once, and a pointer that may be null has to go through
// Str.
#define CHECK_EQ(a, b)                                                                             \
    do {                                                                                           \
        std::string got_ = (a), want_ = (b);                                                       \
        if (got_ != want_)                                                                         \
            return std::string(#a) + ": got '" + got_ + "', want '" + want_ + "'";                 \
    } while (0)

TEST(Enviro, PrecedenceOfUpdateConfigEnvironmentAndEnviroFile)
{
    EXPECT_EQ(InChild([](const std::string &home) -> std::string {
                  // The names overlap on purpose: ZVCLIENT is set in the enviro file, the config
                  // file and the environment, ZVUSER in the enviro file and the environment,
                  // ZVPORT in the config file and the environment, and ZVHOST in the enviro file
                  // alone. Each Get below thus settles one pair of sources.
                  Spit(home + "/.zvenviro", "ZVCLIENT=enviro\nZVUSER=enviro\nZVHOST=enviro\n");
                  Spit(home + "/.cfg", "ZVCLIENT=config\nZVPORT=config\n");
                  setenv("ZVCLIENT", "env", 1);
                  setenv("ZVUSER", "env", 1);
                  setenv("ZVPORT", "env", 1);
                  setenv("ZVCONFIG", ".cfg", 1);
                  Enviro env;
                  CHECK_EQ(Str(env.Get("ZVUSER")), "env"); // environment over enviro file
                  CHECK_EQ(Str(env.Get("ZVHOST")), "enviro");
                  CHECK_EQ(Str(env.Get("ZVCLIENT")), "env"); // before the config search
                  env.Config(StrRef(home.c_str()));
                  CHECK_EQ(Str(env.Get("ZVCLIENT")), "config"); // config over all files
                  CHECK_EQ(Str(env.Get("ZVPORT")), "config");   // config over environment
                  // The type tells which source supplied the value: 1 for ZVPORT, which now comes
                  // from the config file, and 4 for ZVHOST, which comes from the enviro file.
                  CHECK_EQ(std::to_string(env.GetType("ZVPORT")), "1");
                  CHECK_EQ(std::to_string(env.GetType("ZVHOST")), "4");
                  env.Update("ZVPORT", "update");
                  env.Config(StrRef(home.c_str()));
                  CHECK_EQ(Str(env.Get("ZVPORT")), "update"); // survives a config search
                  // The counter goes up by one for each Config call, and two have been made on
                  // this object.
                  CHECK_EQ(std::to_string(env.GetConfigCounter()), "2");
                  StrBuf f;
                  env.Format("ZVHOST", &f);
                  CHECK_EQ(f.Text(), "ZVHOST=enviro (enviro)");
                  // The buffer still holds the ZVHOST line here, so the empty result below also
                  // shows that Format clears it when there is nothing to show.
                  env.Format("ZVPORT", &f); // program updates are not shown
                  CHECK_EQ(f.Text(), "");
                  // After the reload ZVPORT falls back past both the update and the config value
                  // to the environment. No config search follows, so "config" must not come back.
                  env.Reload();
                  CHECK_EQ(Str(env.Get("ZVPORT")), "env"); // updates and config gone
                  return "";
              }),
              "");
}

TEST(Enviro, ConfigWalkNearestFirst)
{
    EXPECT_EQ(InChild([](const std::string &home) -> std::string {
                  std::string a = home + "/a", b = a + "/b";
                  mkdir(a.c_str(), 0755);
                  mkdir(b.c_str(), 0755);
                  // The nearer file uses CR LF endings, and the expected values of X and D carry
                  // no CR. $configdir stands for the folder of the file that contains it, here b.
                  Spit(b + "/.zvconfig", "X=near\r\nD=$configdir\n");
                  Spit(a + "/.zvconfig", "X=far\nY=far\nH=$home/x\nZ=cr\r");
                  // ZVCONFIG is set only after this object has done its search. The two files
                  // already exist, so "noconfig" shows that their presence alone does not get them
                  // loaded.
                  Enviro env;
                  env.Config(StrRef(b.c_str()));
                  CHECK_EQ(*env.GetConfig()->Text() ? env.GetConfig()->Text() : "", "noconfig");
                  setenv("ZVCONFIG", ".zvconfig", 1);
                  Enviro walk;
                  walk.Config(StrRef(b.c_str()));
                  CHECK_EQ(Str(walk.Get("X")), "near");
                  CHECK_EQ(Str(walk.Get("Y")), "far");
                  CHECK_EQ(Str(walk.Get("D")), b);
                  CHECK_EQ(Str(walk.Get("H")), home + "/x");
                  CHECK_EQ(Str(walk.Get("Z")), "cr"); // a CR ending the file ends the line
                  // GetConfig names the file loaded last, which is the farthest one, while
                  // GetConfigs lists the nearest first. X still comes from the nearest file, and
                  // Format names that one as its source.
                  CHECK_EQ(walk.GetConfig()->Text(), a + "/.zvconfig");
                  StrArray *all = walk.GetConfigs();
                  CHECK_EQ(std::to_string(all->Count()), "2");
                  CHECK_EQ(all->Get(0)->Text(), b + "/.zvconfig");
                  CHECK_EQ(all->Get(1)->Text(), a + "/.zvconfig");
                  StrBuf f;
                  walk.Format("X", &f);
                  CHECK_EQ(f.Text(), "X=near (config '" + b + "/.zvconfig')");

                  // The copy carries the values and the list, not the recorded path.
                  Enviro copy(walk);
                  CHECK_EQ(Str(copy.Get("X")), "near");
                  CHECK_EQ(std::to_string(copy.GetConfigs()->Count()), "2");
                  return "";
              }),
              "");
}

TEST(Enviro, AbsoluteConfigAndSystemIgnore)
{
    EXPECT_EQ(InChild([](const std::string &home) -> std::string {
                  std::string sub = home + "/s";
                  mkdir(sub.c_str(), 0755);
                  std::string cfg = home + "/abs.cfg";
                  Spit(cfg, "ZVIGNORE=from-config\nX=1\n");
                  setenv("ZVCONFIG", cfg.c_str(), 1);
                  Enviro env;
                  env.Config(StrRef(sub.c_str()));
                  CHECK_EQ(Str(env.Get("X")), "1");
                  // Tried at every level of the walk: s, home, and each folder up to the root.
                  int levels = 1;
                  // The number of levels is one more than the number of slashes: a path such as
                  // /t/h/s has three, and the walk visits /t/h/s, /t/h, /t and /, which makes
                  // four. An absolute config name is listed once for each of them.
                  for (char c : sub)
                      levels += c == '/';
                  CHECK_EQ(std::to_string(env.GetConfigs()->Count()), std::to_string(levels));
                  CHECK_EQ(env.GetConfigs()->Get(levels - 1)->Text(), cfg);

                  // Only the environment or the enviro file answer, and the config value goes.
                  CHECK_EQ(Str(env.Get("ZVIGNORE")), "from-config");
                  // The order of these checks matters: GetSystemIgnore both refuses the config
                  // value and removes it, so the same Get that gave "from-config" just before now
                  // gives null.
                  CHECK_EQ(Str(env.GetSystemIgnore("ZVIGNORE")), "(null)");
                  CHECK_EQ(Str(env.Get("ZVIGNORE")), "(null)");
                  setenv("ZVIGNORE", "from-env", 1);
                  // A new object is used so that nothing the first one loaded or dropped plays a
                  // part in the answer.
                  Enviro fresh;
                  CHECK_EQ(Str(fresh.GetSystemIgnore("ZVIGNORE")), "from-env");
                  return "";
              }),
              "");
}

TEST(Enviro, HomeExpansion)
{
    EXPECT_EQ(InChild([](const std::string &) -> std::string {
                  // HOME itself contains "$home" and ends in a slash. The inserted text must not
                  // be expanded a second time, and the slash must go, since "$home/bin/d" would
                  // otherwise become "/home/u$home//bin/d". Get("HOME") still returns the raw
                  // value.
                  setenv("HOME", "/home/u$home/", 1);
                  setenv("ZVDIFF", "$home/bin/d $home", 1);
                  Enviro env;
                  CHECK_EQ(Str(env.Get("HOME")), "/home/u$home/");
                  CHECK_EQ(Str(env.Get("ZVDIFF")), "/home/u$home/bin/d /home/u$home");
                  StrBuf h;
                  CHECK_EQ(std::to_string(env.GetHome(h)), "1");
                  CHECK_EQ(h.Text(), "/home/u$home");
                  return "";
              }),
              "");
}

// One call of Set and what must hold after it. The steps of a list build on one another, because
// each starts from the file the previous one left.
struct Rewrite
{
    const char *name;
    // Null and "" both ask for the entry to be removed.
    const char *value;
    // Tells whether Set must report NoUnixReg, for example when the entry to remove is not there.
    // Other messages do not count as a failure here.
    bool fails;
    // The complete file text, which is compared after failing steps too, so a failed Set must
    // leave the file as it was.
    std::string after;
};

// Applies the steps in order to a file that starts as `start`, comparing the text after each.
std::string RunRewrites(const std::string &path, const std::string &start,
                        std::initializer_list<Rewrite> steps)
{
    // With an empty start nothing is written: either the first Set creates the file, or a file the
    // caller prepared at that path, along with its mode, is used as it is.
    if (!start.empty())
        Spit(path, start);
    Enviro env;
    StrBuf p(path.c_str());
    env.SetEnviroFile(&p);
    for (const auto &s : steps) {
        // A fresh Error for each step keeps a failure from one Set from being counted against the
        // next.
        Error e;
        env.Set(s.name, s.value, &e);
        std::string where = std::string(s.name) + "=" + Str(s.value) + ": ";
        if (s.fails != (e.CheckIds(MsgSupp::NoUnixReg) != 0))
            return where + "failure expected " + std::to_string(s.fails);
        if (Slurp(path) != s.after)
            return where + "file is '" + Slurp(path) + "'";
    }
    return "";
}

TEST(Enviro, RewritesMatchGoldenTexts)
{
    // In the first list ZVCLIENT is created, changed and removed. Removing it again fails because
    // the entry is gone, and the file stays "ZVUSER=u\n". Setting zvpasswd reports no failure, yet
    // the password must not appear in the file.
    std::string dir = zvtest::MakeTempDir("rewrite");
    // A new file: one CR LF line, then LF everywhere after a rewrite.
    EXPECT_EQ(RunRewrites(dir + "/new", "",
                          {{"ZVCLIENT", "c1", false, "ZVCLIENT=c1\r\n"},
                           {"ZVUSER", "u", false, "ZVCLIENT=c1\nZVUSER=u\n"},
                           {"ZVCLIENT", "c2", false, "ZVCLIENT=c2\nZVUSER=u\n"},
                           {"ZVCLIENT", "", false, "ZVUSER=u\n"},
                           {"ZVCLIENT", "", true, "ZVUSER=u\n"},
                           {"zvpasswd", "secret", false, "ZVUSER=u\n"}}),
              "");
    // A CR LF file: comments are never matched, names match without case, trailing blanks go.
    EXPECT_EQ(RunRewrites(dir + "/crlf", "#ZVCLIENT=x\r\nzvclient=old\r\nA=1  \r\nB=a=b\r\n",
                          {{"ZVCLIENT", "new", false, "#ZVCLIENT=x\nZVCLIENT=new\nA=1\nB=a=b\n"},
                           {"A", nullptr, false, "#ZVCLIENT=x\nZVCLIENT=new\nB=a=b\n"}}),
              "");
    // An LF file without a final newline, and a line far longer than any buffer.
    std::string longValue(200000, 'v');
    // The last line has no newline, so one has to be added before N=1 is appended; otherwise the
    // two would run together as "cr=1N=1". The CR after "lone" is inside its line and stays.
    EXPECT_EQ(RunRewrites(dir + "/lf", "L=" + longValue + "\nlone\rcr=1",
                          {{"N", "1", false, "L=" + longValue + "\nlone\rcr=1\nN=1\n"}}),
              "");
    // A CR ending the file ends its last line; one inside a line stays.
    EXPECT_EQ(
        RunRewrites(dir + "/cr", "A=1\rx\nB=2 \r",
                    {{"N", "1", false, "A=1\rx\nB=2\nN=1\n"}, {"B", "", false, "A=1\rx\nN=1\n"}}),
        "");
}

TEST(Enviro, RewriteKeepsModeAndNeverClobbersWhatItCannotRead)
{
    std::string dir = zvtest::MakeTempDir("mode");
    std::string path = dir + "/env";
    Spit(path, "A=1\n");
    // The mode is set explicitly so that the umask has no say in it. Under a umask of 022 a newly
    // created file would usually get 0644, so finding 0640 after the rewrite shows that the old
    // mode was carried over.
    chmod(path.c_str(), 0640);
    EXPECT_EQ(RunRewrites(path, "", {{"B", "2", false, "A=1\nB=2\n"}}), "");
    struct stat st
    {
    };
    stat(path.c_str(), &st);
    // The mask keeps the permission bits and drops the file-type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A directory where the file should be: an error, and nothing created or removed.
    std::string blocked = dir + "/blocked";
    mkdir(blocked.c_str(), 0755);
    Enviro env;
    StrBuf p(blocked.c_str());
    env.SetEnviroFile(&p);
    Error e;
    env.Set("A", "1", &e);
    EXPECT_TRUE(e.CheckIds(MsgSupp::NoUnixReg));
    EXPECT_EQ(stat(blocked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(Enviro, SetWarningsAndMissingEnviroFile)
{
    EXPECT_EQ(InChild([](const std::string &home) -> std::string {
                  setenv("ZVCLIENT", "env", 1);
                  Enviro env;
                  Error e;
                  // The value goes into the file, but the environment hides it, so Get still
                  // answers "env". NoUnixReg is reported here beside a successful write, so that
                  // message alone does not prove the file was left unchanged.
                  env.Set("ZVCLIENT", "file", &e);
                  CHECK_EQ(Slurp(home + "/.zvenviro"), "ZVCLIENT=file\r\n");
                  CHECK_EQ(Str(env.Get("ZVCLIENT")), "env");
                  if (!e.CheckId(MsgSupp::HidesVar) || !e.CheckIds(MsgSupp::NoUnixReg))
                      return "both warnings expected";

                  // An empty HOME leaves no place for the enviro file. Lookups in the environment
                  // go on working, while Set has nowhere to write and must fail.
                  setenv("HOME", "", 1);
                  Enviro none;
                  CHECK_EQ(Str(none.Get("ZVCLIENT")), "env");
                  Error e2;
                  none.Set("ZVUSER", "x", &e2);
                  if (!e2.CheckIds(MsgSupp::NoUnixReg))
                      return "no enviro file must fail";
                  return "";
              }),
              "");
}

TEST(Enviro, OnlyTunableLinesSetTunables)
{
    EXPECT_EQ(InChild([](const std::string &home) -> std::string {
                  int before = zvtunable.Value(ZVT_NET_MAXWAIT);
                  // In both lines the tunable's name is part of a value, once after a comma and
                  // once right after the equals sign. The names before the first equals sign are
                  // ordinary variables, so the tunable must keep its value.
                  Spit(home + "/.zvenviro", "ZVPASSWD=x,net.maxwait=9\nZVUSER=net.maxwait=8\n");
                  Enviro env;
                  // The result is dropped. The call is there to make sure the enviro file has been
                  // read before the tunable is checked.
                  env.Get("ZVUSER");
                  CHECK_EQ(std::to_string(zvtunable.Value(ZVT_NET_MAXWAIT)),
                           std::to_string(before));
                  // This replaces the whole file, and a second object reads it. The tunable table
                  // is shared by the whole process, so the changed value stays inside this forked
                  // child.
                  Spit(home + "/.zvenviro", "net.maxwait=7\n");
                  Enviro again;
                  again.Get("ZVUSER");
                  CHECK_EQ(std::to_string(zvtunable.Value(ZVT_NET_MAXWAIT)), "7");
                  return "";
              }),
              "");
}

TEST(Enviro, KnownNames)
{
    // There are 55 known names, with indexes 0 to 54; index 55 gives null, which can end a loop
    // over them. Wrapping the expected name in std::string makes the comparison look at the text
    // and not at the pointers.
    EXPECT_EQ(Enviro::VarName(0), std::string("ZVALIASES"));
    EXPECT_EQ(Enviro::VarName(54), std::string("ZVZEROSYNC"));
    EXPECT_EQ(Enviro::VarName(55), nullptr);
    EXPECT_TRUE(Enviro::IsKnown("zvport"));
    // A name with a server address between "ZV_" and "_CHARSET" counts as known. Otherwise the
    // whole name has to match, apart from case: "zvport" does, while "ZVPORTS", with one letter
    // more, does not.
    EXPECT_TRUE(Enviro::IsKnown("ZV_ssl:h:1666_CHARSET"));
    EXPECT_FALSE(Enviro::IsKnown("net.maxwait"));
    EXPECT_FALSE(Enviro::IsKnown("ZVPORTS"));
}

} // namespace
