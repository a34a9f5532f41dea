// Tests of the FileSys base: the factory and the value sets, temporary names and their exclusive
// creation, lock files across processes and zones, and the directory helpers.
#include "sys/filesys.h"

#include "support/error.h"
#include "support/md5.h"
#include "support/strarray.h"
#include "sys/fileioappend.h"
#include "sys/fileiobinary.h"
#include "sys/fileiobuffer.h"
#include "sys/fileiocompress.h"
#include "sys/fileiodir.h"
#include "sys/fileioempty.h"
#include "sys/fileioresource.h"
#include "sys/fileiosymlink.h"
#include "sys/sys_helper.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace systest;

namespace {

// Exercises the FileSys base through the objects its factory returns and judges them by return
// value, by Error text and by what is left on disk. Make builds an object and gives it a path,
// passing on null when the factory has no class for the type; Text renders an Error for comparison
// and for failure messages. Destructors are part of the behaviour under test: deleting an object
// removes its temporary file, releases its lock or takes down its tree, so scopes and resets mark
// the moments to check. The time zone changes and the interrupt happen in child processes, which
// report back through exit codes and files.
std::unique_ptr<FileSys> Make(int type, const std::string &path)
{
    std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(type)));
    if (f)
        f->Set(StrRef(path.c_str()));
    return f;
}

// The text is copied into a std::string before the local buffer goes away, so callers may keep it
// or search it.
std::string Text(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return b.Text();
}

} // namespace

TEST(FileSysCreate, TypeSelectsClass)
{
    struct Case
    {
        int type;
        const char *cls; // null: no object
        // Compared only when the object is a FileIOBuffer; the 0 in the other rows is never read.
        int lineType;
    };
    // The lowest hex digit picks the class and the highest the line ending: 2 gives CR, 3 CRLF, 4
    // shared, while 0, 1, 5 and F all give LF. On type 2, the bits 0x0400 and 0x0800 turn binary
    // into compress, but 0x0100 and 0x0020 leave it binary. 0x3011 shows 0x0010 turning a buffer
    // into an append file, while 0x0010 with no class digit yields no object.
    const Case cases[] = {
        {0x0001, "buffer", LINETYPE_LF},
        {0x3001, "buffer", LINETYPE_CRLF},
        {0x2001, "buffer", LINETYPE_CR},
        {0x4001, "buffer", LINETYPE_SHARED},
        {0x1001, "buffer", LINETYPE_LF},
        {0x5001, "buffer", LINETYPE_LF},
        {0xF001, "buffer", LINETYPE_LF},
        {0x0002, "binary", 0},
        {0x0102, "binary", 0},
        {0x0022, "binary", 0},
        {0x0402, "compress", 0},
        {0x0802, "compress", 0},
        {0x0C02, "compress", 0},
        {0x0005, "dir", 0},
        {0x0006, "symlink", 0},
        {0x0007, "resource", 0},
        {0x000B, "empty", 0},
        {0x3011, "append", LINETYPE_CRLF},
        {0x0003, nullptr, 0},
        {0x0004, nullptr, 0},
        {0x000D, nullptr, 0},
        {0x0008, nullptr, 0},
        {0x0009, nullptr, 0},
        {0x000A, nullptr, 0},
        {0x0010, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(c.type)));
        if (!c.cls) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        // Fatal on purpose: the lines below dereference the object.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->type, c.type);
        std::string cls = c.cls;
        FileSys *p = f.get();
        // A dynamic_cast also succeeds for a base class, so one match proves little. The append,
        // buffer, compress and binary rows are told apart by also requiring that the next more
        // special class does not match; a plain binary row, for instance, fails if a compress
        // object comes back.
        bool isAppend = dynamic_cast<FileIOAppend *>(p);
        bool isBuffer = dynamic_cast<FileIOBuffer *>(p);
        bool isCompress = dynamic_cast<FileIOCompress *>(p);
        bool isBinary = dynamic_cast<FileIOBinary *>(p);
        bool ok = cls == "append"     ? isAppend
                  : cls == "buffer"   ? isBuffer && !isAppend
                  : cls == "compress" ? isCompress && !isBuffer
                  : cls == "binary"   ? isBinary && !isCompress
                  : cls == "dir"      ? dynamic_cast<FileIODir *>(p) != nullptr
                  : cls == "symlink"  ? dynamic_cast<FileIOSymlink *>(p) != nullptr
                  : cls == "resource" ? dynamic_cast<FileIOResource *>(p) != nullptr
                                      : dynamic_cast<FileIOEmpty *>(p) != nullptr;
        EXPECT_TRUE(ok) << cls;
        if (auto *b = dynamic_cast<FileIOBuffer *>(p)) {
            EXPECT_EQ(b->GetLineType(), c.lineType);
        }
    }
}

TEST(FileSysValues, PermAndIsRelative)
{
    EXPECT_EQ(FileSys::Perm("rw"), FPERM_READWRITE);
    EXPECT_EQ(FileSys::Perm("ro"), FPERM_READONLY);
    // The match is case sensitive, and a string that is not recognized falls to the read-only
    // side.
    EXPECT_EQ(FileSys::Perm("RW"), FPERM_READONLY);

    EXPECT_FALSE(FileSys::IsRelative(StrRef("/a")));
    EXPECT_TRUE(FileSys::IsRelative(StrRef("a/b")));
    Error e;
    // An empty path answers true and fills the Error as well, so the result alone does not tell a
    // caller that the path was usable.
    EXPECT_TRUE(FileSys::IsRelative(StrRef(""), &e));
    EXPECT_EQ(Text(e), "Path '' (length 0) is too short to classify as a relative path.");
}

TEST(FileSysValues, BufferSizeFollowsTunable)
{
    EXPECT_EQ(FileSys::BufferSize(), 65536);
    // The default has to be read before this line takes effect. The suffix k counts 1024, so 8k is
    // 8 * 1024 = 8192.
    Tune t("filesys.bufsize", "8k");
    EXPECT_EQ(FileSys::BufferSize(), 8192);
}

TEST(FileSysTemp, TempNameFormAndCounter)
{
    char a[128], b[128];
    FileSys::TempName(a);
    FileSys::TempName(b);
    std::string pid = std::to_string(getpid());
    // Searching backwards from position 0 can match only at index 0, which makes this a prefix
    // test. The pid keeps the names of two live processes apart.
    EXPECT_EQ(std::string(a).rfind("tmp." + pid + ".0x", 0), 0u) << a;
    std::string sa(a), sb(b);
    // The part after the last dot is the counter and must differ from call to call.
    EXPECT_NE(sa.substr(sa.rfind('.')), sb.substr(sb.rfind('.')));
    EXPECT_EQ(sa.substr(0, sa.rfind('.')), sb.substr(0, sb.rfind('.'))); // same thread

    // With a limit of 1 the only counter value left is 0, so all five names end alike.
    Tune t("filesys.maxtmp", "1");
    for (int i = 0; i < 5; ++i) {
        FileSys::TempName(a);
        EXPECT_EQ(std::string(a).substr(std::string(a).rfind('.')), ".0");
    }
}

TEST(FileSysTemp, GlobalTempDirectory)
{
    unsetenv("TEMP");
    unsetenv("TMP");
    // With neither variable set the directory falls back to /tmp. Nothing is opened in this test,
    // so only the chosen name is checked.
    auto f = FileSys::CreateGlobalTempUPtr(FTYPE_BINARY);
    EXPECT_EQ(std::string(f->Path()->Text()).rfind("/tmp/tmp.", 0), 0u);
    EXPECT_TRUE(f->deleteOnClose);

    std::string dir = Dir("gt");
    setenv("TMP", dir.c_str(), 1);
    f = FileSys::CreateGlobalTempUPtr(FTYPE_BINARY);
    EXPECT_EQ(std::string(f->Path()->Text()).rfind(dir + "/tmp.", 0), 0u);
    // TMP is still set here, so this shows that TEMP wins. The directory does not exist, which
    // shows that naming does not look for another one.
    setenv("TEMP", "/nonexistent-temp", 1);
    f = FileSys::CreateGlobalTempUPtr(FTYPE_BINARY);
    EXPECT_EQ(std::string(f->Path()->Text()).rfind("/nonexistent-temp/tmp.", 0), 0u);
    unsetenv("TEMP");
    unsetenv("TMP");
}

TEST(FileSysTemp, CreatedPrivateAndExclusiveAndRemovedOnDelete)
{
    std::string dir = Dir("lt");
    std::string beside = dir + "/target";
    Error e;
    std::string made;
    {
        auto f = FileSys::CreateUPtr(FTYPE_BINARY);
        f->SetDeleteOnClose();
        // The argument only supplies the directory: no file called target exists, and the
        // temporary name lands next to where it would be.
        f->MakeLocalTemp(const_cast<char *>(beside.c_str()));
        made = f->Path()->Text();
        EXPECT_EQ(made.rfind(dir + "/tmp.", 0), 0u);
        f->Open(FOM_WRITE, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        // An ordinary creation mode of 0666 under a umask of 022 would leave 0644, so 0600 has to
        // be asked for.
        EXPECT_EQ(Mode(made), 0600);
        f->Write("x", 1, &e);
    }
    EXPECT_FALSE(Exists(made)); // deleting the object removed it

    // A name planted between naming and opening is never written through.
    std::string victim = dir + "/victim";
    Put(victim, "keep");
    auto f = FileSys::CreateUPtr(FTYPE_BINARY);
    f->SetDeleteOnClose();
    f->MakeLocalTemp(const_cast<char *>(beside.c_str()));
    // The link sits at exactly the name the object has already chosen. An open that merely creates
    // or truncates would follow it into victim; an exclusive create fails on any existing name,
    // links included.
    ASSERT_EQ(symlink(victim.c_str(), f->Path()->Text()), 0);
    f->Open(FOM_WRITE, &e);
    EXPECT_TRUE(e.Test());
    // The object is destroyed before the check so that its delete-on-close cleanup is covered too:
    // victim must survive that as well as the failed open.
    f.reset();
    EXPECT_EQ(Get(victim), "keep");
}

TEST(FileSysLock, TooManyTrysAndStaleTakeover)
{
    std::string dir = Dir("lk");
    auto file = Make(FTYPE_BINARY, dir + "/data");
    {
        // No lock file exists yet, but a limit of 1 still ends in null and an error. The block
        // keeps both the limit and this Error away from the takeover below.
        Tune t("filesys.locktry", "1");
        Error e;
        EXPECT_EQ(FileSys::CreateLock(file.get(), &e), nullptr);
        EXPECT_EQ(Text(e), "Too many trys to get lock " + dir + "/data.lck.");
    }

    // An old lock is stale: removed and taken over at once.
    std::string lck = dir + "/data.lck";
    Put(lck, "");
    // Both the access and the modification time go back 200 seconds, which is old enough for the
    // lock to count as abandoned.
    utimbuf old{time(nullptr) - 200, time(nullptr) - 200};
    utime(lck.c_str(), &old);
    Error e;
    std::unique_ptr<FileSys> lock(FileSys::CreateLock(file.get(), &e));
    ASSERT_NE(lock, nullptr) << Text(e);
    struct stat st;
    ASSERT_EQ(stat(lck.c_str(), &st), 0);
    // A recent modification time proves that the lock was taken afresh, not that the old file was
    // accepted as it stood.
    EXPECT_GE(st.st_mtime, time(nullptr) - 5);
    lock.reset();
    EXPECT_FALSE(Exists(lck)); // released by deleting the object
}

// Two processes take the same lock 200 times each; a marker made exclusively inside the lock shows
// any overlap, and a counter updated by read-then-write inside it shows lost updates.
TEST(FileSysLock, TwoProcessesNeverOverlap)
{
    // One zone lies behind UTC and the other ahead. An age computed by mixing local time with UTC
    // would be hours off, in opposite directions, and could make a live lock look stale.
    for (const char *zone : {"America/New_York", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        std::string dir = Dir("lk2");
        // The counter restarts for each zone, so each pass must end at 2 * 200 = 400.
        Put(dir + "/count", "0");
        auto worker = [&](unsigned seed) {
            return InChild([&, seed] {
                setenv("TZ", zone, 1);
                tzset();
                srand(seed);
                auto file = Make(FTYPE_BINARY, dir + "/data");
                for (int i = 0; i < 200; ++i) {
                    Error e;
                    std::unique_ptr<FileSys> lock(FileSys::CreateLock(file.get(), &e));
                    if (!lock)
                        return false;
                    std::string marker = dir + "/held";
                    // O_EXCL makes this fail if the other process still has its marker in place,
                    // which means both were inside the lock.
                    int m = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                    if (m < 0)
                        return false;
                    close(m);
                    int n = std::stoi(Get(dir + "/count"));
                    Put(dir + "/count", std::to_string(n + 1));
                    // The marker has to go before the lock does; otherwise the next holder could
                    // find it and report an overlap that never happened.
                    unlink(marker.c_str());
                    lock.reset();
                    // Sleeping 500 to 4499 microseconds outside the lock lets the other process
                    // in, and the different seeds vary how the two interleave.
                    usleep(static_cast<useconds_t>(500 + rand() % 4000));
                }
                return true;
            });
        };
        // A worker call returns only with its child's status, so two calls in a row would never
        // compete. The extra fork runs the first worker alongside the second and passes its result
        // on; _exit keeps that copy from running on into the test framework.
        pid_t a = fork();
        if (a == 0)
            _exit(ExitCode(worker(1)));
        int sb = worker(2);
        int sa = 0;
        waitpid(a, &sa, 0);
        EXPECT_EQ(ExitCode(sa), 0);
        EXPECT_EQ(ExitCode(sb), 0);
        EXPECT_EQ(Get(dir + "/count"), "400");
    }
}

TEST(FileSysDir, MkDirRmDirPurgeDir)
{
    std::string top = Dir("md") + "/top";
    // None of top, mid and low exists, so MkDir has three levels to make. The last part, file, is
    // never created.
    auto f = Make(FTYPE_BINARY, top + "/mid/low/file");
    Error e;
    EXPECT_TRUE(f->NeedMkDir());
    f->MkDir(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_FALSE(f->NeedMkDir());
    struct stat st;
    EXPECT_EQ(stat((top + "/mid/low").c_str(), &st), 0);
    f->MkDir(&e); // an existing directory is no error
    EXPECT_FALSE(e.Test());

    // RmDir stops at the boundary; a lone .DS_Store does not keep a directory alive.
    Put(top + "/mid/.DS_Store", "");
    // RmDir climbs from low: it removes low, then mid in spite of the .DS_Store, and leaves top
    // because it is the boundary.
    f->rmdirBoundary.Set(StrRef(top.c_str()));
    f->RmDir(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_FALSE(Exists(top + "/mid"));
    EXPECT_TRUE(Exists(top));
    f->rmdirBoundary.Clear();
    f->MkDir(&e);
    // Without a boundary the same climb goes on and takes top too.
    f->RmDir(&e);
    EXPECT_FALSE(Exists(top));

    // preserveCWD keeps the current directory.
    f->MkDir(&e);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Standing in mid makes it the directory to be preserved, so the climb may remove low and must
    // then stop.
    ASSERT_EQ(chdir((top + "/mid").c_str()), 0);
    f->preserveCWD = 1;
    f->RmDir(&e);
    EXPECT_TRUE(Exists(top + "/mid"));
    EXPECT_FALSE(Exists(top + "/mid/low"));
    // The process has to leave the tree before it is purged, and later relative paths depend on a
    // current directory that exists.
    ASSERT_EQ(chdir(cwd), 0);

    // PurgeDir removes the tree and never follows a link out of it.
    std::string outside = Dir("outside");
    Put(outside + "/keep", "k");
    // Removal code that changes modes or deletes through a link would show up here, so both
    // content and mode are compared afterwards.
    chmod((outside + "/keep").c_str(), 0400);
    Put(top + "/mid/a", "a");
    ASSERT_EQ(mkdir((top + "/mid/sub").c_str(), 0755), 0);
    Put(top + "/mid/sub/b", "b");
    ASSERT_EQ(symlink(outside.c_str(), (top + "/mid/sub/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (top + "/mid/filelink").c_str()), 0);
    f->PurgeDir(top.c_str(), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_FALSE(Exists(top));
    EXPECT_EQ(Get(outside + "/keep"), "k");
    EXPECT_EQ(Mode(outside + "/keep"), 0400);
    f->PurgeDir(top.c_str(), &e); // a missing tree is nothing to do
    EXPECT_FALSE(e.Test());

    // ScanDir lists the names without . and ..; a missing directory is an error and null.
    std::string sd = Dir("scan");
    Put(sd + "/x", "");
    Put(sd + "/y", "");
    auto d = Make(FTYPE_DIRECTORY, sd);
    // The caller owns the returned array. Only its count is checked, as directory order is not
    // fixed.
    std::unique_ptr<StrArray> names(d->ScanDir(&e));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->Count(), 2);
    d->Set(StrRef("/nonexistent-dir"));
    names.reset(d->ScanDir(&e));
    EXPECT_EQ(names, nullptr);
    // Only the start is compared, because the rest is the system's own wording of the reason.
    EXPECT_EQ(Text(e).rfind("opendir: /nonexistent-dir: ", 0), 0u);
}

TEST(FileSysDir, DeleteOnCloseDirectoryTakesTree)
{
    std::string top = Dir("dd") + "/tree";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    Put(top + "/f", "x");
    {
        auto d = Make(FTYPE_DIRECTORY, top);
        // The object is never opened; its destruction alone must remove the directory along with
        // the file in it.
        d->SetDeleteOnClose();
    }
    EXPECT_FALSE(Exists(top));
}

TEST(FileSysPath, IsUnderPath)
{
    struct Case
    {
        const char *path, *roots;
        bool under;
    };
    // Roots are separated by semicolons, and an empty list allows every path. In the third row the
    // empty entry must not act as that wildcard, and /to must not match /top just because the
    // letters agree. The fourth row resolves to /etc/x, outside its root. A trailing slash is
    // harmless, and a root counts as under itself.
    const Case cases[] = {
        {"/top/mid/x", "", true},
        {"/top/mid/x", "/other;/top", true},
        {"/top/mid/x", "/other;;/to", false},
        {"/top/../etc/x", "/top", false},
        {"/top/mid/x", "/top/mid/", true},
        {"/top", "/top", true},
    };
    for (const Case &c : cases) {
        auto f = Make(FTYPE_BINARY, c.path);
        EXPECT_EQ(f->IsUnderPath(StrRef(c.roots)), c.under) << c.path << " in " << c.roots;
    }
    // Relative paths and roots starting with '.' are taken from the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;
    // PWD and getcwd now agree, so the result is the same whichever one the current directory is
    // taken from.
    setenv("PWD", cwd, 1);
    auto f = Make(FTYPE_BINARY, "rel");
    EXPECT_TRUE(f->IsUnderPath(StrRef(here.c_str())));
    EXPECT_TRUE(f->IsUnderPath(StrRef(".")));
    EXPECT_FALSE(f->IsUnderPath(StrRef("/nowhere")));
}

TEST(FileSysPath, FileExistsAndCopyRange)
{
    std::string dir = Dir("fe");
    Put(dir + "/f", "0123456789");
    ASSERT_EQ(symlink((dir + "/missing").c_str(), (dir + "/dangling").c_str()), 0);
    EXPECT_TRUE(FileSys::FileExists((dir + "/f").c_str()));
    // The check follows links, so a link whose target is missing does not count as existing.
    EXPECT_FALSE(FileSys::FileExists((dir + "/dangling").c_str()));
    EXPECT_FALSE(FileSys::FileExists(nullptr));

    // A small buffer forces the buffered copy to loop: 9000 bytes take 4096 + 4096 + 808.
    Tune t("filesys.bufsize", "4096");
    std::string big = RandomBytes(10000, 3);
    Put(dir + "/big", big);
    // Plain files copy in the kernel, a file that digests what it is given through a buffer;
    // both end with the positions after the copy, and a copy past the end takes what is there.
    struct Case
    {
        bool digested;
        long long from;
        unsigned long length;
        std::string copied;
    };
    // The last row asks for 5000 bytes from offset 9000 of a 10000-byte file and gets 1000.
    for (const Case &c : {Case{false, 100, 9000, big.substr(100, 9000)},
                          Case{true, 100, 9000, big.substr(100, 9000)},
                          Case{false, 9000, 5000, big.substr(9000)}}) {
        auto src = Make(FTYPE_BINARY, dir + "/big");
        auto dst = Make(FTYPE_BINARY, dir + "/out");
        MD5 md5;
        Error e;
        src->Open(FOM_READ, &e);
        dst->Open(FOM_WRITE, &e);
        // Set before the first write, so the digest must cover "ab", the copied bytes and the "Z".
        if (c.digested)
            dst->SetDigest(&md5);
        dst->Write("ab", 2, &e);
        src->CopyRange(c.from, c.length, dst.get(), 2, &e);
        EXPECT_EQ(dst->Tell(), 2 + static_cast<long long>(c.copied.size()));
        EXPECT_EQ(src->Tell(), c.from + static_cast<long long>(c.copied.size()));
        // Written at the current position, so it lands right after the copy only if CopyRange left
        // the real file position there, not just the value Tell reports.
        dst->Write("Z", 1, &e);
        src->Close(&e);
        dst->Close(&e);
        ASSERT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(Get(dir + "/out"), "ab" + c.copied + "Z");
        if (c.digested) {
            StrBuf digest;
            md5.Final(digest);
            MD5 expect;
            std::string all = "ab" + c.copied + "Z";
            expect.Update(all.data(), all.size());
            StrBuf want;
            expect.Final(want);
            EXPECT_EQ(digest, want);
        }
        // Each row starts without an output file, so nothing left by an earlier row can pass for
        // its result.
        unlink((dir + "/out").c_str());
    }
}

// SIGINT in a child with two delete-on-close temporary files: the handler removes both, newest
// first, and the child exits with status 255.
TEST(FileSysIntr, InterruptRemovesTemporaryFiles)
{
    std::string dir = Dir("intr");
    std::string names = dir + "/names";
    int status = InChild([&] {
        setenv("TMP", dir.c_str(), 1);
        auto a = FileSys::CreateGlobalTempUPtr(FTYPE_BINARY);
        auto b = FileSys::CreateGlobalTempUPtr(FTYPE_TEXT);
        auto keep = FileSys::CreateUPtr(FTYPE_BINARY); // not delete-on-close
        keep->Set(StrRef((dir + "/kept").c_str()));
        Error e;
        for (FileSys *f : {a.get(), b.get(), keep.get()}) {
            f->Open(FOM_WRITE, &e);
            f->Write("data\n", 5, &e);
        }
        // The parent cannot see the child's objects, so the names travel through a file, one to a
        // line.
        Put(names, std::string(a->Path()->Text()) + "\n" + b->Path()->Text() + "\n");
        // Both files must exist before the signal; otherwise their absence later would prove
        // nothing.
        if (e.Test() || !Exists(a->Path()->Text()) || !Exists(b->Path()->Text()))
            return false;
        kill(getpid(), SIGINT);
        pause();
        // Reached only if the handler returns instead of ending the process.
        return false;
    });
    EXPECT_EQ(ExitCode(status), 255);
    std::string list = Get(names);
    size_t nl = list.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_FALSE(Exists(list.substr(0, nl)));
    // Skips the first newline and drops the last: for "a\nbc\n", size 5 and nl 1 give substr(2,
    // 2), which is "bc".
    EXPECT_FALSE(Exists(list.substr(nl + 1, list.size() - nl - 2)));
    // The interrupt clears only files marked delete-on-close, not every file that is open.
    EXPECT_TRUE(Exists(dir + "/kept"));
}
