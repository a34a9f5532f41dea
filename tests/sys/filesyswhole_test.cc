// Tests of the whole-file helpers (read, write, compare, copy, Chmod2, Digest, base ReadLine),
// ComputeDigest against Python's hashlib, and the ReadFile reader over mapped and translated
// files.
#include "sys/filesys.h"

#include "support/chunkmap.h"
#include "support/error.h"
#include "sys/readfile.h"
#include "sys/sys_helper.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace systest;

namespace {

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

// Python's hexdigest of the given algorithm over the bytes of a file with a prefix.
std::string PyDigest(const char *alg, const std::string &prefix, const std::string &path)
{
    std::string code = "import hashlib,sys; print(hashlib." + std::string(alg) + "(" + prefix +
                       "open(sys.argv[1],\"rb\").read()).hexdigest())";
    std::string out = Capture(std::string(python) + " -c '" + code + "' " + path);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

TEST(FileSysWhole, ComputeDigestKnownAnswers)
{
    std::string d = Dir("cd");
    Put(d + "/hello", "hello\n");
    StrBuf hex;
    Error e;
    auto f = Make(FTYPE_BINARY, d + "/hello");
    f->ComputeDigest(FS_DIGEST_BLOB_SHA1, &hex, &e);
    EXPECT_EQ(std::string(hex.Text()), "ce013625030ba8dba906f756967f9e9ca394464a");
    f->ComputeDigest(FS_DIGEST_BLOB_SHA1_SIZED, &hex, &e);
    EXPECT_EQ(std::string(hex.Text()), "ce013625030ba8dba906f756967f9e9ca394464a");

    // Larger content against hashlib: each digest type.
    std::string data = RandomBytes(100000, 31);
    Put(d + "/big", data);
    auto b = Make(FTYPE_BINARY, d + "/big");
    b->ComputeDigest(FS_DIGEST_BLOB_SHA1, &hex, &e);
    EXPECT_EQ(std::string(hex.Text()), PyDigest("sha1", "b\"blob 100000\\0\"+", d + "/big"));
    b->ComputeDigest(FS_DIGEST_SHA256, &hex, &e);
    EXPECT_EQ(std::string(hex.Text()), PyDigest("sha256", "", d + "/big"));
    b->ComputeDigest(FS_DIGEST_MD5, &hex, &e);
    std::string md5 = PyDigest("md5", "", d + "/big");
    for (auto &c : md5)
        c = static_cast<char>(toupper(c));
    EXPECT_EQ(std::string(hex.Text()), md5);
    EXPECT_FALSE(e.Test()) << Text(e);

    // A symbolic link digests its target text without the final newline.
    symlink("a", (d + "/link").c_str());
    auto l = Make(FTYPE_SYMLINK, d + "/link");
    l->ComputeDigest(FS_DIGEST_BLOB_SHA1, &hex, &e);
    Put(d + "/a", "a");
    EXPECT_EQ(std::string(hex.Text()), PyDigest("sha1", "b\"blob 1\\0\"+", d + "/a"));

    // A missing file stores nothing.
    hex.Set("untouched");
    auto m = Make(FTYPE_BINARY, d + "/none");
    m->ComputeDigest(FS_DIGEST_SHA256, &hex, &e);
    EXPECT_TRUE(e.Test());
    EXPECT_EQ(std::string(hex.Text()), "untouched");
}

TEST(FileSysWhole, DigestReadsTranslatedContent)
{
    std::string d = Dir("dg");
    Put(d + "/crlf", "a\r\nb\r\n");
    Put(d + "/lf", "a\nb\n");
    auto t = Make(0x3001, d + "/crlf");
    StrBuf a, b;
    Error e;
    EXPECT_EQ(t->Digest(&a, &e), 4);
    auto p = Make(FTYPE_BINARY, d + "/lf");
    EXPECT_EQ(p->Digest(&b, &e), 4);
    EXPECT_EQ(std::string(a.Text()), std::string(b.Text()));
}

TEST(FileSysWhole, ReadWriteCompareCopy)
{
    Tune t("filesys.bufsize", "4096");
    std::string d = Dir("wh");
    std::string data = RandomBytes(10000, 32);
    auto w = Make(FTYPE_BINARY, d + "/a");
    StrRef text(data.data(), static_cast<int>(data.size()));
    Error e;
    w->WriteFile(&text, &e);
    EXPECT_EQ(Get(d + "/a"), data);

    StrBuf back;
    w->ReadFile(&back, &e);
    EXPECT_EQ(std::string(back.Text(), static_cast<size_t>(back.Length())), data);
    EXPECT_EQ(back.Text()[back.Length()], '\0');

    auto c = Make(FTYPE_BINARY, d + "/b");
    w->Copy(c.get(), FPERM_READWRITE, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(d + "/b"), data);
    EXPECT_EQ(w->Compare(w.get(), &e), 0);
    auto same = Make(FTYPE_BINARY, d + "/a");
    EXPECT_EQ(w->Compare(same.get(), &e), 0);
    EXPECT_EQ(w->Compare(c.get(), &e), 0);
    std::string other = data;
    other.back() ^= 1;
    Put(d + "/b", other);
    EXPECT_EQ(w->Compare(c.get(), &e), 1);
    Put(d + "/b", data.substr(0, 5000));
    EXPECT_EQ(w->Compare(c.get(), &e), 1);
    auto none = Make(FTYPE_BINARY, d + "/none");
    EXPECT_EQ(w->Compare(none.get(), &e), 0);
    EXPECT_TRUE(e.Test());
}

TEST(FileSysWhole, Chmod2AndBaseReadLine)
{
    std::string d = Dir("c2");
    Put(d + "/f", "x");
    auto f = Make(FTYPE_BINARY, d + "/f");
    Error e;
    f->Chmod2(FPERM_OWNER_READWRITE, &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(Mode(d + "/f"), 0600);

    // The base ReadLine reads byte by byte through Read (here a symbolic link's text).
    symlink("target", (d + "/link").c_str());
    auto l = Make(FTYPE_SYMLINK, d + "/link");
    l->Open(FOM_READ, &e);
    StrBuf line;
    EXPECT_EQ(l->ReadLine(&line, &e), 1);
    EXPECT_EQ(std::string(line.Text()), "target");
    EXPECT_EQ(l->ReadLine(&line, &e), 0);
}

TEST(ReadFile, MappedAndBufferedReads)
{
    Tune t("filesys.bufsize", "4096");
    std::string d = Dir("rf");
    std::string data = RandomBytes(20000, 33);
    Put(d + "/bin", data);
    for (const char *maxmap : {"1073741824", "0"}) { // the bytes on disk, then the file's Read
        Tune m("filesys.maxmap", maxmap);
        auto f = Make(FTYPE_BINARY, d + "/bin");
        ReadFile r;
        Error e;
        r.Open(f.get(), &e);
        ASSERT_FALSE(e.Test());
        EXPECT_EQ(r.Size(), 20000);
        std::string out(20000, '\0');
        EXPECT_EQ(r.Memcpy(out.data(), 7000), 7000);
        EXPECT_EQ(r.Tell(), 7000);
        EXPECT_EQ(r.Memcpy(out.data() + 7000, 20000), 13000);
        EXPECT_EQ(out, data);
        EXPECT_TRUE(r.Eof());
        r.Seek(12345);
        EXPECT_EQ(r.Tell(), 12345);
        char c;
        EXPECT_EQ(r.Memcpy(&c, 1), 1);
        EXPECT_EQ(c, data[12345]);
        r.Seek(10);
        long long skip = r.Memchr(data[9000], -1);
        EXPECT_EQ(10 + skip, static_cast<long long>(data.find(data[9000], 10)));
    }
}

// A file cut short by another program while it is read fails that read with a clear error; it
// once ended the process with SIGBUS (the reads were of a mapping), so each case runs in a child.
// The reader is cut between its open and its read; the chunk-map builder as it opens the file.
TEST(ReadFile, FileCutShortWhileReadIsAnError)
{
    const std::string changed = "changed while it was read";
    std::string d = Dir("cut");
    std::string path = d + "/f";
    const std::string data = RandomBytes(32 << 20, 34);

    int status = InChild([&] {
        Put(path, data);
        auto f = Make(FTYPE_BINARY, path);
        ReadFile r;
        Error e;
        r.Open(f.get(), &e);
        if (e.Test() || truncate(path.c_str(), 4096) != 0)
            return false;
        std::string out(data.size(), '\0');
        r.Memcpy(out.data(), static_cast<long long>(out.size()));
        return Text(r.GetError()).find(changed) != std::string::npos;
    });
    EXPECT_EQ(ExitCode(status), 0)
        << "reader: " << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");

    // The cut comes from a thread woken by the open; a cut before the size was taken is no
    // change at all, so the attempt is made again.
    status = InChild([&] {
        for (int attempt = 0; attempt < 20; ++attempt) {
            Put(path, data);
            int watch = inotify_init();
            if (watch < 0 || inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0)
                return false;
            std::thread cutter([&] {
                inotify_event ev;
                if (read(watch, &ev, sizeof ev) > 0)
                    (void)truncate(path.c_str(), 4096);
            });
            ChunkMap map;
            Error e;
            map.Create(StrRef(path.c_str()), &e);
            cutter.join();
            close(watch);
            if (e.Test())
                return Text(e).find(changed) != std::string::npos;
        }
        return false;
    });
    EXPECT_EQ(ExitCode(status), 0)
        << "chunk map: " << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
}

TEST(ReadFile, TranslatedTextAndTextcpy)
{
    Tune t("filesys.bufsize", "4096");
    std::string d = Dir("rt");
    std::string disk;
    for (int i = 0; i < 3000; ++i)
        disk += "line " + std::to_string(i) + "\r\n";
    Put(d + "/crlf", disk);
    // A text class translates; the reader returns the whole translated content.
    auto f = Make(0x3001, d + "/crlf");
    auto b = Make(FTYPE_BINARY, d + "/bin");
    ReadFile r;
    Error e;
    r.Open(f.get(), &e);
    std::string all(disk.size(), '\0');
    long long n = r.Memcpy(all.data(), static_cast<long long>(disk.size()));
    all.resize(static_cast<size_t>(n));
    std::string want;
    for (int i = 0; i < 3000; ++i)
        want += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(all, want);
    r.Seek(7); // backwards into an earlier block: read again from the start
    char buf[8];
    EXPECT_EQ(r.Memccpy(buf, '\n', 8), 7);
    EXPECT_EQ(std::string(buf, 7), "line 1\n");
    r.Close();

    // Textcpy folds CR LF of a binary file, including one split across refills.
    std::string split = std::string(4095, 'x') + "\r\ny\rz";
    Put(d + "/bin", split);
    Tune m("filesys.maxmap", "0");
    r.Open(b.get(), &e);
    std::string out(8000, '\0');
    long long stored = r.Textcpy(out.data(), 8000, 8000, LINETYPE_CRLF);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(stored)), std::string(4095, 'x') + "\ny\rz");
    r.Close();
    r.Open(b.get(), &e);
    stored = r.Textcpy(out.data(), 8000, 8000, LINETYPE_CR);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(stored)), std::string(4095, 'x') + "\n\ny\nz");

    // Memcmp of two readers over the same and over different content.
    auto b1 = Make(FTYPE_BINARY, d + "/bin"); // the files outlive their readers
    auto b2 = Make(FTYPE_BINARY, d + "/bin");
    ReadFile r1, r2;
    r1.Open(b1.get(), &e);
    r2.Open(b2.get(), &e);
    EXPECT_EQ(r1.Memcmp(&r2, 5000), 0);
    Put(d + "/bin2", std::string(4095, 'x') + "\r\nY");
    auto b3 = Make(FTYPE_BINARY, d + "/bin");
    auto b4 = Make(FTYPE_BINARY, d + "/bin2");
    ReadFile r3, r4;
    r3.Open(b3.get(), &e);
    r4.Open(b4.get(), &e);
    EXPECT_GT(r3.Memcmp(&r4, 5000), 0);
}
