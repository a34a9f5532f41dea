// Tests of the plain file classes: status bits, the permission matrix under a umask, times,
// renames (within and across directories, and the two directory-prefix cases), short writes,
// exclusive creation, standard output, symbolic links, extended attributes, append files.
#include "sys/fileio.h"

#include "support/datetime.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/strbufdict.h"
#include "sys/fileioappend.h"
#include "sys/fileiobinary.h"
#include "sys/sys_helper.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace systest;

namespace {

// The type is a plain int so that tests can combine a base type with modifier bits, such as
// FTYPE_BINARY | FTYPE_M_EXCL. The caller owns the object; nothing is opened or created on disk
// until a test asks for it.
std::unique_ptr<FileSys> Make(int type, const std::string &path)
{
    std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(type)));
    f->Set(StrRef(path.c_str()));
    return f;
}

std::string Text(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return b.Text();
}

} // namespace

TEST(FileIOStat, StatusBits)
{
    std::string d = Dir("st");
    Put(d + "/empty", "");
    Put(d + "/full", "x");
    chmod((d + "/full").c_str(), 0744);
    Put(d + "/ro", "x");
    chmod((d + "/ro").c_str(), 0444);
    mkdir((d + "/dir").c_str(), 0755);
    symlink((d + "/missing").c_str(), (d + "/dangling").c_str());
    symlink((d + "/dir").c_str(), (d + "/dirlink").c_str());
    mkfifo((d + "/fifo").c_str(), 0644);
    struct Case
    {
        const char *name;
        int bits;
    };
    // The rows can be read against the set-up: mode 0444 loses 0x02, mode 0744 gains 0x20, an
    // empty file has 0x40, a directory has 0x04 and a link has 0x08. A dangling link shows 0x08
    // alone, because the bits for its target are absent, while a missing name gives 0.
    const Case cases[] = {
        {"missing", 0},
        {"empty", 0x01 | 0x02 | 0x40},
        {"full", 0x01 | 0x02 | 0x20},
        {"ro", 0x01},
        {"dir", 0x01 | 0x02 | 0x04 | 0x10 | 0x20},
        {"dangling", 0x08},
        {"dirlink", 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20},
        {"fifo", 0x01 | 0x02 | 0x10 | 0x40},
    };
    for (const Case &c : cases) {
        auto f = Make(FTYPE_BINARY, d + "/" + c.name);
        int bits = f->Stat();
        if (std::string(c.name) == "dir" || std::string(c.name) == "dirlink")
            bits &= ~0x40; // a directory's size is the file system's business
        EXPECT_EQ(bits, c.bits) << c.name;
    }
    auto empty = Make(FTYPE_EMPTY, d + "/full");
    // The path names a file with one byte in it, yet the answer is 0x40 alone: an FTYPE_EMPTY
    // object does not report what is on disk.
    EXPECT_EQ(empty->Stat(), 0x40);
}

// Runs in a child started with umask 022 (below), so the sampled umask is known.
TEST(FileIOChmod, MatrixChild)
{
    // In an ordinary run the umask is whatever the caller had, and the expected modes below would
    // not hold, so the test runs only when its partner starts it.
    if (!IsChild())
        GTEST_SKIP() << "runs in the child of FileIOChmod.MatrixUnderUmask022";
    std::string d = Dir("cm");
    // Both tables are indexed by the FilePerm value. At index 1 the umask shows: 0666 without the
    // bits of 022 is 0644, and 0777 becomes 0755. At index 2 the executable type turns 0400 into
    // 0511, adding execute for all three classes.
    const int plain[] = {0444, 0644, 0400, 0500, 0600, 0700};
    const int exec[] = {0555, 0755, 0511, 0500, 0600, 0700};
    for (int p = 0; p < 6; ++p) {
        for (int x = 0; x < 2; ++x) {
            std::string path = d + "/f" + std::to_string(p) + std::to_string(x);
            Put(path, "x");
            // The two types differ only in bit 0x0100, which is what selects the second table.
            auto f = Make(x ? 0x0102 : 0x0002, path);
            Error e;
            f->Chmod(static_cast<FilePerm>(p), &e);
            EXPECT_FALSE(e.Test());
            EXPECT_EQ(Mode(path), x ? exec[p] : plain[p]) << "perm " << p << " exec " << x;
        }
    }
    // HasOnlyPerm compares with the exact mode of each permission.
    std::string path = d + "/only";
    Put(path, "x");
    auto f = Make(FTYPE_BINARY, path);
    // Index 1 is 0666 here, not the 0644 that Chmod produced above, so HasOnlyPerm compares with
    // the mode before the umask is applied.
    const int exact[] = {0444, 0666, 0400, 0500, 0600, 0700};
    for (int p = 0; p < 6; ++p) {
        chmod(path.c_str(), static_cast<mode_t>(exact[p]));
        EXPECT_TRUE(f->HasOnlyPerm(static_cast<FilePerm>(p)));
        // The next permission has a different mode and must be refused. The remainder makes the
        // last one, 5, wrap round to 0.
        EXPECT_FALSE(f->HasOnlyPerm(static_cast<FilePerm>((p + 1) % 6)));
    }
    // A symbolic-link type never changes anything.
    std::string target = d + "/target";
    Put(target, "x");
    chmod(target.c_str(), 0600);
    symlink(target.c_str(), (d + "/link").c_str());
    // chmod on a path follows symbolic links, so a call that got through would turn the target's
    // 0600 into 0644.
    auto link = Make(FTYPE_SYMLINK, d + "/link");
    Error e;
    link->Chmod(FPERM_READWRITE, &e);
    EXPECT_EQ(Mode(target), 0600);
    // A file written with FOM_WRITE gets its perms and modTime at close.
    auto w = Make(FTYPE_BINARY, d + "/written");
    // Both fields have to be set before Close, which applies them. The time can only be set after
    // the last write, since writing would move it to the present.
    w->perms = FPERM_READWRITE;
    w->modTime = 1000000000;
    w->Open(FOM_WRITE, &e);
    w->Write("abc", 3, &e);
    w->Close(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(Mode(d + "/written"), 0644);
    EXPECT_EQ(w->StatModTime(), 1000000000);
    // The parent test sees nothing but the exit status, so failed expectations are turned into a
    // non-zero one.
    if (::testing::Test::HasFailure())
        _exit(1);
}

TEST(FileIOChmod, MatrixUnderUmask022)
{
    // Without this check, the child could start a child of its own when it comes to this test.
    if (IsChild())
        GTEST_SKIP();
    EXPECT_EQ(RunTestInChild("FileIOChmod.MatrixChild", 022), 0);
}

TEST(FileIOTime, ModTimeRoundTripsInEveryZone)
{
    for (const char *zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        int status = InChild([&] {
            // The change of zone stays in the child, and tzset makes the C library take it up. The
            // time is given in seconds since the epoch, so a detour through local time would show
            // as a shift of some hours in New York or Tokyo.
            setenv("TZ", zone, 1);
            tzset();
            std::string path = Dir("tm") + "/f";
            Put(path, "x");
            auto f = Make(FTYPE_BINARY, path);
            Error e;
            // ChmodTime is called through FileIO, and the unchecked cast relies on Make returning
            // a FileIO for this type.
            static_cast<FileIO *>(f.get())->ChmodTime(1234567890LL, &e);
            DateTimeHighPrecision hp;
            f->StatModTimeHP(&hp);
            return !e.Test() && f->StatModTime() == 1234567890 && hp.Seconds() == 1234567890;
        });
        EXPECT_EQ(ExitCode(status), 0) << zone;
    }
}

TEST(FileIORename, WithinAndAcrossDirectories)
{
    std::string a = Dir("rn");
    std::string b = Dir("rn");
    Put(a + "/x", "one");
    auto src = Make(FTYPE_BINARY, a + "/x");
    auto dst = Make(FTYPE_BINARY, a + "/y");
    // The source is marked for deletion, as a temporary file would be. The rename has to clear
    // that mark, because the content now belongs to the final name.
    src->SetDeleteOnClose();
    Error e;
    src->Rename(dst.get(), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_FALSE(src->deleteOnClose); // the rename onto the final name keeps the file
    EXPECT_EQ(Get(a + "/y"), "one");

    auto src2 = Make(FTYPE_BINARY, a + "/y");
    auto dst2 = Make(FTYPE_BINARY, b + "/z");
    src2->Rename(dst2.get(), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(b + "/z"), "one");
    EXPECT_FALSE(Exists(a + "/y"));

    auto gone = Make(FTYPE_BINARY, a + "/none");
    gone->Rename(dst2.get(), &e);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the system's own error text open. The message names the target of the rename, b/z,
    // and not the missing source.
    EXPECT_EQ(Text(e).rfind("rename: " + b + "/z: ", 0), 0u) << Text(e);
}

TEST(FileIORename, DirectoryPrefixCases)
{
    // a/x becomes a/x/y: the file moves aside, a/x becomes a directory, the file goes in.
    std::string a = Dir("rp");
    Put(a + "/x", "file");
    auto src = Make(FTYPE_BINARY, a + "/x");
    auto dst = Make(FTYPE_BINARY, a + "/x/y");
    Error e;
    // A bare rename call cannot do this: while a/x is a plain file, a/x/y has no directory to go
    // into.
    src->Rename(dst.get(), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(a + "/x/y"), "file");

    // a/x/y becomes a/x: works while a/x holds nothing but y.
    auto back = Make(FTYPE_BINARY, a + "/x/y");
    auto up = Make(FTYPE_BINARY, a + "/x");
    // Here the name to take belongs to the directory that holds the file, so y has to leave a/x
    // and the empty directory has to go before the file can become a/x.
    back->Rename(up.get(), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(a + "/x"), "file");

    // With a second object beside it, it fails and leaves everything in place.
    std::string c = Dir("rp");
    mkdir((c + "/x").c_str(), 0755);
    Put(c + "/x/y", "file");
    Put(c + "/x/other", "o");
    auto busy = Make(FTYPE_BINARY, c + "/x/y");
    auto onto = Make(FTYPE_BINARY, c + "/x");
    busy->Rename(onto.get(), &e);
    // The failure must come with y still in its old place, so a move that was begun has to be
    // undone or not started.
    EXPECT_EQ(Text(e), "Rename failed, directory " + c + "/x not empty.");
    EXPECT_EQ(Get(c + "/x/y"), "file");
}

TEST(FileIOWrite, ShortWriteIsContinuedOrReported)
{
    int status = InChild([] {
        // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write call fails with an error, which is the case under test.
        signal(SIGXFSZ, SIG_IGN);
        // With a limit of 10000 bytes, the write of 25000 stores 10000 and the attempt to continue
        // fails. Tell and the digest must both stand at 10000, so they count the bytes that
        // reached the file and not those asked for. The limit applies to the whole process, hence
        // the child.
        rlimit lim{10000, 10000};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string path = Dir("sw") + "/f";
        auto f = Make(FTYPE_BINARY, path);
        MD5 sum;
        f->SetDigest(&sum);
        Error e;
        f->Open(FOM_WRITE, &e);
        std::string data(25000, 'z');
        f->Write(data.data(), static_cast<int>(data.size()), &e);
        bool reported = e.Test() && Text(e).rfind("write: " + path + ": ", 0) == 0;
        bool counted = f->Tell() == 10000 && sum.Count() == 10000;
        return reported && counted && Get(path).size() == 10000;
    });
    EXPECT_EQ(ExitCode(status), 0);

    // Through a pipe with a slow reader, every byte arrives.
    std::string fifo = Dir("sw") + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The data is made before the fork so that both processes hold the same bytes. At 300000 bytes
    // it is larger than a pipe's usual capacity on Linux, 65536, so the writer has to keep going
    // as the reader drains it.
    std::string data = RandomBytes(300000, 9);
    // The reader has to run in another process, because opening a fifo for writing waits until
    // someone opens it for reading.
    pid_t reader = fork();
    if (reader == 0) {
        int fd = open(fifo.c_str(), O_RDONLY);
        std::string got;
        char buf[1000];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        _exit(got == data ? 0 : 1);
    }
    auto f = Make(FTYPE_BINARY, fifo);
    f->perms = FPERM_READWRITE;
    Error e;
    f->Open(FOM_WRITE, &e);
    f->Write(data.data(), static_cast<int>(data.size()), &e);
    // Closing the only write end gives the reader its end of file. Its loop then stops and it can
    // compare what it got.
    f->Close(&e);
    EXPECT_FALSE(e.Test()) << Text(e);
    int rs = 0;
    waitpid(reader, &rs, 0);
    EXPECT_EQ(ExitCode(rs), 0);
}

TEST(FileIOOpen, ExclusiveCreateLeavesOthersFile)
{
    std::string path = Dir("ex") + "/f";
    Put(path, "theirs");
    {
        auto f = Make(FTYPE_BINARY | FTYPE_M_EXCL, path);
        // The object would delete its file when it goes away. The exclusive open fails because the
        // file is someone else's, so the mark must be cleared; the inner block ends the object
        // before the content is checked.
        f->SetDeleteOnClose();
        Error e;
        f->Open(FOM_WRITE, &e);
        EXPECT_TRUE(e.Test());
        EXPECT_EQ(Text(e).rfind("open for write: " + path + ": ", 0), 0u);
        // RetryCreate is true after an exclusive create found the name taken, and false below
        // after a read of a missing file.
        EXPECT_TRUE(f->RetryCreate());
        EXPECT_FALSE(f->deleteOnClose);
    }
    EXPECT_EQ(Get(path), "theirs");

    auto missing = Make(FTYPE_BINARY, path + ".none");
    Error e;
    missing->Open(FOM_READ, &e);
    EXPECT_EQ(Text(e).rfind("open for read: " + path + ".none: ", 0), 0u);
    EXPECT_FALSE(missing->RetryCreate());
}

TEST(FileIOOpen, StandardOutputIsNeverClosed)
{
    int status = InChild([] {
        std::string path = Dir("so") + "/out";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptor 1 now leads to the file, so "-" can be checked by its content. The printf
        // text has no newline and waits in the stdio buffer; unless Open flushes it, "raw" would
        // land in front of it.
        dup2(fd, 1);
        close(fd);
        printf("buffered ");
        auto f = Make(FTYPE_BINARY, "-");
        Error e;
        f->Open(FOM_WRITE, &e); // flushes what stdio holds first
        f->Write("raw", 3, &e);
        f->Close(&e);
        // The object is destroyed before the check, so neither Close nor the destructor may close
        // descriptor 1. fcntl with F_GETFD returns -1 for a closed descriptor.
        f.reset();
        bool open1 = fcntl(1, F_GETFD) != -1;
        return open1 && !e.Test() && Get(path) == "buffered raw";
    });
    EXPECT_EQ(ExitCode(status), 0);
}

TEST(FileIOOpen, DescriptorsStayAboveStandardStreams)
{
    int status = InChild([] {
        // With descriptor 0 free, the next open would get it, as the lowest unused number is
        // handed out. The file class must move such a descriptor above 2, or later standard input
        // would read this file.
        close(0);
        std::string path = Dir("fd") + "/f";
        Put(path, "x");
        auto f = Make(FTYPE_BINARY, path);
        Error e;
        f->Open(FOM_READ, &e);
        return !e.Test() && f->GetFd() > 2;
    });
    EXPECT_EQ(ExitCode(status), 0);
}

TEST(FileIOBinary, ReadSeekSizeTruncateUnlink)
{
    std::string path = Dir("rb") + "/f";
    Put(path, "0123456789");
    auto f = Make(FTYPE_BINARY, path);
    Error e;
    EXPECT_EQ(f->GetSize(), 10);
    f->Open(FOM_READ, &e);
    char buf[16];
    EXPECT_EQ(f->Read(buf, 4, &e), 4);
    f->Seek(7, &e);
    EXPECT_EQ(f->Tell(), 7);
    // Sixteen bytes are asked for at offset 7 of a 10-byte file, so 10 - 7 = 3 come back, and the
    // next read returns 0 for the end of the file.
    EXPECT_EQ(f->Read(buf, 16, &e), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(f->Read(buf, 16, &e), 0);
    EXPECT_EQ(f->LinkCount(), 1);
    f->Close(&e);
    // LinkCount needs the open descriptor and gives -1 once the file is closed. Truncate, by
    // contrast, works on the closed file here.
    EXPECT_EQ(f->LinkCount(), -1);
    f->Truncate(4LL, &e);
    EXPECT_EQ(Get(path), "0123");
    f->Truncate(&e);
    EXPECT_EQ(Get(path), "");
    chmod(path.c_str(), 0444);
    f->Unlink(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_FALSE(Exists(path));
    f->Unlink(&e);
    EXPECT_EQ(Text(e).rfind("unlink: " + path + ": ", 0), 0u);
}

TEST(FileIOBinary, UnlinkNeverChangesALinkTarget)
{
    std::string d = Dir("ul");
    Put(d + "/target", "t");
    // Making a file writable before removing it would follow the link and change the target. The
    // odd mode 0400 would show that.
    chmod((d + "/target").c_str(), 0400);
    symlink((d + "/target").c_str(), (d + "/link").c_str());
    auto f = Make(FTYPE_BINARY, d + "/link");
    Error e;
    f->Unlink(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_FALSE(Exists(d + "/link"));
    EXPECT_EQ(Mode(d + "/target"), 0400);
}

TEST(FileIOSymlink, WriteReadAndCut)
{
    std::string d = Dir("sl");
    auto w = Make(FTYPE_SYMLINK, d + "/link");
    Error e;
    w->Open(FOM_WRITE, &e);
    // The target ends at the first newline, so "and more" is dropped. Reading the link back adds
    // one newline after the target.
    std::string text = "some/target\nand more";
    w->Write(text.data(), static_cast<int>(text.size()), &e);
    w->Close(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    char buf[64];
    // readlink does not end the text with a zero byte, so the string is built from the returned
    // length.
    ssize_t n = readlink((d + "/link").c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "some/target");

    auto r = Make(FTYPE_SYMLINK, d + "/link");
    r->Open(FOM_READ, &e);
    StrBuf all;
    r->ReadWhole(&all, &e);
    EXPECT_EQ(std::string(all.Text()), "some/target\n");
    {
        // The limit of 4 applies to the target and leaves the added newline out: "some/target" is
        // cut to "some" and reads as "some\n".
        Tune t("filesys.maxsymlink", "4");
        r->Open(FOM_READ, &e);
        r->ReadWhole(&all, &e);
        EXPECT_EQ(std::string(all.Text()), "some\n");
    }
    auto missing = Make(FTYPE_SYMLINK, d + "/none");
    missing->Open(FOM_READ, &e);
    EXPECT_EQ(Text(e).rfind("readlink: ", 0), 0u);
}

TEST(FileIOXattr, SetGetListRemove)
{
    std::string path = Dir("xa") + "/f";
    Put(path, "x");
    // Not every file system takes user attributes, so a direct call tries one first and the test
    // is skipped if it is refused.
    if (setxattr(path.c_str(), "user.probe", "1", 1, 0) < 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    removexattr(path.c_str(), "user.probe");
    auto f = Make(FTYPE_BINARY, path);
    Error e;
    StrRef name("user.zv"), value("hello");
    f->SetExtendedAttribute(&name, &value, &e);
    StrBuf got;
    f->GetExtendedAttribute(&name, &got, &e);
    EXPECT_EQ(std::string(got.Text()), "hello");
    StrBufDict all;
    f->GetExtendedAttributes(&all, &e);
    ASSERT_NE(all.GetVar("user.zv"), nullptr);
    EXPECT_EQ(std::string(all.GetVar("user.zv")->Text()), "hello");
    StrRef empty("");
    f->SetExtendedAttribute(&name, &empty, &e); // an empty value removes it
    EXPECT_FALSE(e.Test()) << Text(e);
    // The attribute is gone by now and no Error is passed. The buffer held "hello" from the
    // earlier call, so a length of 0 shows that it was cleared.
    f->GetExtendedAttribute(&name, &got, nullptr);
    EXPECT_EQ(got.Length(), 0);
}

TEST(FileIOAppend, RotationAndReadOnlyFile)
{
    std::string d = Dir("ap");
    auto log = Make(FTYPE_APPEND_TEXT, d + "/log");
    Error e;
    log->Open(FOM_WRITE, &e);
    log->Write("one\n", 4, &e);

    // Another writer rotates the log; this writer follows into the new file.
    auto rot = Make(FTYPE_APPEND_TEXT, d + "/log");
    auto old = Make(FTYPE_BINARY, d + "/log.1");
    rot->Rename(old.get(), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Mode(d + "/log.1") & 0222, 0);
    // log still has the old file open. The rename took away that file's write bits, which tells
    // this writer to open d/log again by name, so "two" goes into a new file and log.1 keeps "one"
    // alone.
    log->Write("two\n", 4, &e);
    log->Close(&e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(d + "/log.1"), "one\n");
    EXPECT_EQ(Get(d + "/log"), "two\n");
    EXPECT_EQ(log->GetCurrentSize(), 4);

    // A file that stays read-only: the ninth reopening gives up.
    auto stuck = Make(FTYPE_APPEND_TEXT, d + "/stuck");
    stuck->Open(FOM_WRITE, &e);
    // The file loses its write bits but keeps its name, so reopening finds the same read-only file
    // again. Root is not stopped by the mode and runs into the retry limit; other users are
    // refused at the first reopening, hence the two expected messages.
    chmod((d + "/stuck").c_str(), 0444);
    stuck->Write("x", 1, &e);
    if (geteuid() == 0) { // root reopens a read-only file, and finds it read-only each time
        EXPECT_EQ(Text(e), "Tired of waiting for " + d + "/stuck to be writeable.");
    } else {
        EXPECT_EQ(Text(e).rfind("open for write: " + d + "/stuck: ", 0), 0u) << Text(e);
    }
}
