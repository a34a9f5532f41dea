// Tests of gzip content: Gzip streams resumed over tiny windows, and FileIOCompress files checked
// against Python's gzip and zlib modules in both directions, with every header flag.
#include "sys/gzip.h"

#include "support/error.h"
#include "sys/fileiocompress.h"
#include "sys/sys_helper.h"

#include <gtest/gtest.h>

using namespace systest;

namespace {

// Drives the gzip code from two sides. The first test works a bare Gzip object through its buffer
// pointers; the rest go through files made by type number, written or read whole by shared
// helpers. An outside Python process makes or checks the streams, so an error that compressing and
// inflating had in common would still show. Errors gather in an Error object that the helpers pass
// along, and a test compares its text or checks that it is unset.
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

// Writes data through a file of the type in blocks of the given size.
void WriteAll(FileSys *f, const std::string &data, size_t block, Error *e)
{
    // The loop stops at the first failed write, but Close still runs and reports into the same
    // Error. A stream that is cut short can only be known as short once the caller closes, so
    // callers must look at the Error after Close.
    f->Open(FOM_WRITE, e);
    for (size_t i = 0; i < data.size() && !e->Test(); i += block)
        f->Write(data.data() + i, static_cast<int>(std::min(block, data.size() - i)), e);
    f->Close(e);
}

std::string ReadAll(FileSys *f, size_t block, Error *e)
{
    std::string out;
    f->Open(FOM_READ, e);
    std::vector<char> buf(block);
    for (;;) {
        // Zero or a negative count ends the loop, and so does an error, in which case the bytes of
        // that last read are dropped. What earlier reads gave is still returned.
        int n = f->Read(buf.data(), static_cast<int>(block), e);
        if (n <= 0 || e->Test())
            break;
        out.append(buf.data(), static_cast<size_t>(n));
    }
    // The close has an Error of its own that is thrown away, so the caller's Error tells only how
    // the open and the reads went.
    Error ce;
    f->Close(&ce);
    return out;
}

// Runs Python over two files: argv[1] in, argv[2] out.
bool Py(const std::string &code, const std::string &in, const std::string &out)
{
    bool ok = false;
    // The code stands between single quotes and so must hold none itself; the snippets use double
    // quotes. The paths are not quoted, so they must be free of spaces.
    Capture(std::string(python) + " -c '" + code + "' " + in + " " + out, &ok);
    return ok;
}

// Compressible text with some noise.
std::string Sample(size_t n, unsigned seed)
{
    std::string noise = RandomBytes(n, seed);
    std::string s;
    // Every seventh byte is noise and the others come from a 20-byte phrase by position: byte 8 is
    // 'k', while byte 7 is noise in place of 'c'.
    for (size_t i = 0; i < n; ++i)
        s += i % 7 == 0 ? noise[i] : "the quick brown fox\n"[i % 20];
    return s;
}

} // namespace

// Input and output windows are both win bytes long, so with 1 the coder must stop and resume
// inside the header, the data and the trailer alike.
TEST(Gzip, ResumesOverTinyWindows)
{
    std::string data = Sample(20000, 1);
    for (int win : {1, 3, 7, 4096}) {
        SCOPED_TRACE(win);
        Error e;
        std::string packed;
        {
            Gzip z;
            std::vector<char> out(static_cast<size_t>(win));
            size_t pos = 0;
            for (;;) {
                size_t take = std::min(static_cast<size_t>(win), data.size() - pos);
                // Null pointers tell Compress that the input has ended; until then it gets the
                // next win bytes, or fewer at the end.
                z.is = take ? data.data() + pos : nullptr;
                z.ie = take ? data.data() + pos + take : nullptr;
                z.os = out.data();
                z.oe = out.data() + win;
                int more = z.Compress(&e);
                packed.append(out.data(), static_cast<size_t>(z.os - out.data()));
                // Compress may leave part of its input unread, so the position is taken from where
                // it stopped. With null input there is nothing to measure, and pos already stands
                // at the end.
                if (z.is)
                    pos = static_cast<size_t>(z.is - data.data());
                if (!more)
                    break;
            }
        }
        ASSERT_FALSE(e.Test()) << Text(e);
        // A ten-byte header and an eight-byte trailer make 18, the least any gzip member can have.
        ASSERT_GE(packed.size(), 18u);
        // The length 10 is passed because the literal holds zero bytes, at which a plain C string
        // would end.
        EXPECT_EQ(packed.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));

        Gzip u;
        std::string back;
        std::vector<char> out(static_cast<size_t>(win));
        size_t pos = 0;
        for (;;) {
            size_t take = std::min(static_cast<size_t>(win), packed.size() - pos);
            // Here the pointers are never null: at the end of the data is equals ie. Uncompress
            // has to find the end from the stream itself and return 0.
            u.is = packed.data() + pos;
            u.ie = packed.data() + pos + take;
            u.os = out.data();
            u.oe = out.data() + win;
            int more = u.Uncompress(&e);
            back.append(out.data(), static_cast<size_t>(u.os - out.data()));
            pos = static_cast<size_t>(u.is - packed.data());
            if (!more)
                break;
        }
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(back, data);
    }
}

TEST(GzipFile, WrittenReadsWithPython)
{
    std::string d = Dir("gz");
    // No data at all, data that shrinks well, and noise that hardly shrinks.
    for (const std::string &data : {std::string(), Sample(300000, 2), RandomBytes(70000, 3)}) {
        SCOPED_TRACE(data.size());
        auto f = Make(0x0802, d + "/out.gz");
        Error e;
        WriteAll(f.get(), data, 1000, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        std::string raw = Get(d + "/out.gz");
        EXPECT_EQ(raw.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
        if (data.empty()) { // header, an empty deflate block, a trailer of zeros
            // Ten bytes of header, two of deflate data and eight of trailer make 20. The CRC-32
            // and the length of no data are both zero.
            EXPECT_EQ(raw, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20));
        }
        Put(d + "/want", data);
        // gzip.decompress checks the CRC-32 and length of the trailer as well.
        EXPECT_TRUE(Py("import gzip,sys; a=gzip.decompress(open(sys.argv[1],\"rb\").read()); "
                       "sys.exit(a!=open(sys.argv[2],\"rb\").read())",
                       d + "/out.gz", d + "/want"));
    }
}

TEST(GzipFile, PythonStreamsReadBack)
{
    std::string d = Dir("gzr");
    std::string data = Sample(200000, 4);
    Put(d + "/plain", data);
    // Python's own gzip file (name field set), and hand-built members with the extra, comment
    // and header-CRC flags.
    const char *makers[] = {
        "import gzip,sys; d=open(sys.argv[1],\"rb\").read(); "
        "f=gzip.GzipFile(\"named.txt\",\"wb\",9,open(sys.argv[2],\"wb\"),mtime=12345); "
        "f.write(d); f.close()",
        "import zlib,struct,sys; d=open(sys.argv[1],\"rb\").read(); "
        "c=zlib.compressobj(6,zlib.DEFLATED,-15); body=c.compress(d)+c.flush(); "
        "h=b\"\\x1f\\x8b\\x08\\x1e\"+b\"\\0\"*4+b\"\\0\\xff\"+struct.pack(\"<H\",5)+b\"EXTRA\""
        "+b\"name\\0\"+b\"a comment\\0\"; h+=struct.pack(\"<H\",zlib.crc32(h)&0xffff); "
        "open(sys.argv[2],\"wb\").write(h+body+struct.pack(\"<II\",zlib.crc32(d),len(d)))",
    };
    // The second maker's flag byte 0x1e is 2+4+8+16: header CRC, extra field, name and comment.
    // The reader must step over each in the standard's order to reach the deflate data.
    for (const char *maker : makers) {
        ASSERT_TRUE(Py(maker, d + "/plain", d + "/in.gz"));
        auto f = Make(0x0802, d + "/in.gz");
        Error e;
        // The same object is opened twice, so the second pass also shows that a new Open starts
        // from the beginning. Blocks of 777 bytes need 258 reads for the 200000 bytes.
        for (size_t block : {size_t(1) << 16, size_t(777)}) {
            EXPECT_EQ(ReadAll(f.get(), block, &e), data);
            EXPECT_FALSE(e.Test()) << Text(e);
        }
        auto g = static_cast<FileIOCompress *>(f.get());
        // For this type the real size is that of the plain content, not of the file on disk.
        EXPECT_EQ(g->GetRealSize(), static_cast<long long>(data.size()));
    }
}

TEST(GzipFile, InflateOnDiskBothWays)
{
    std::string d = Dir("gun");
    std::string data = Sample(150000, 5);
    Put(d + "/plain", data);
    ASSERT_TRUE(Py("import gzip,sys; open(sys.argv[2],\"wb\").write(gzip.compress("
                   "open(sys.argv[1],\"rb\").read()))",
                   d + "/plain", d + "/stream.gz"));
    // The caller writes a gzip stream; the file holds the plain bytes.
    auto f = Make(0x0C02, d + "/file");
    Error e;
    WriteAll(f.get(), Get(d + "/stream.gz"), 4096, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(d + "/file"), data);
    // Reading it gives a gzip stream of the same content.
    std::string stream = ReadAll(f.get(), 5000, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    Put(d + "/back.gz", stream);
    // The contents are compared after inflating, since two compressors may pack the same bytes
    // differently.
    EXPECT_TRUE(Py("import gzip,sys; sys.exit(gzip.decompress(open(sys.argv[1],\"rb\").read())"
                   "!=open(sys.argv[2],\"rb\").read())",
                   d + "/back.gz", d + "/plain"));
    // The size is again the one the caller sees, which for this type is the length of the gzip
    // stream.
    EXPECT_EQ(static_cast<FileIOCompress *>(f.get())->GetRealSize(),
              static_cast<long long>(stream.size()));
}

TEST(GzipFile, AlreadyCompressedIsPlainBinary)
{
    std::string d = Dir("gzc");
    std::string data = RandomBytes(100000, 6);
    auto f = Make(0x0402, d + "/f");
    Error e;
    // Random bytes are no gzip stream, so inflating them on the way would fail; this type passes
    // them through both ways.
    WriteAll(f.get(), data, 3000, &e);
    EXPECT_EQ(Get(d + "/f"), data);
    EXPECT_EQ(ReadAll(f.get(), 4096, &e), data);
    EXPECT_EQ(static_cast<FileIOCompress *>(f.get())->GetRealSize(), 100000);
}

// A damaged stream fails wherever it is read: from a gzip file on disk, and as a received stream
// written to a file of binary or CRLF text. Cut anywhere before its trailer ends, it is short;
// with a changed byte in its data or trailer, the trailer's CRC-32 or length disagrees.
TEST(GzipFile, DamagedStreams)
{
    std::string d = Dir("gzd");
    std::string data = Sample(100000, 7);
    Put(d + "/plain", data);
    // Stored blocks, so that a changed data byte still inflates, to other bytes.
    ASSERT_TRUE(Py("import gzip,sys; open(sys.argv[2],\"wb\").write(gzip.compress("
                   "open(sys.argv[1],\"rb\").read(),0,mtime=0))",
                   d + "/plain", d + "/stored.gz"));
    const std::string ok = Get(d + "/stored.gz");
    const size_t n = ok.size();
    // Works on a copy, so each case starts from the whole stream. Flipping one bit always changes
    // the byte.
    auto flipped = [&](size_t at) {
        std::string s = ok;
        s[at] = static_cast<char>(s[at] ^ 0x20);
        return s;
    };
    const std::string shortText = "Unexpected end of file";
    const std::string trailerText = "Gzip trailer wrong: CRC or length mismatch!";
    // The trailer is the last eight bytes: CRC-32 at n-8 to n-5, then the length at n-4 to n-1, so
    // n-6 and n-1 hit one each. Offset 10+5+100 skips the gzip header and the five-byte header of
    // the stored block, and lands in the data. Of two members in a row only the first is read,
    // without an error.
    const struct
    {
        const char *name;
        std::string stream;
        std::string error;
    } cases[] = {
        {"cut in half", ok.substr(0, n / 2), shortText},
        {"cut before the trailer", ok.substr(0, n - 8), shortText},
        {"cut inside the trailer", ok.substr(0, n - 3), shortText},
        {"a data byte changed", flipped(10 + 5 + 100), trailerText},
        {"a CRC byte changed", flipped(n - 6), trailerText},
        {"a length byte changed", flipped(n - 1), trailerText},
        {"not gzip", "PK\x03\x04 not a gzip file at all", "Gzip magic header wrong!"},
        {"whole, then another member", ok + ok, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Put(d + "/in.gz", c.stream);
        auto r = Make(0x0802, d + "/in.gz");
        Error re;
        std::string got = ReadAll(r.get(), 65536, &re);
        EXPECT_EQ(Text(re), c.error);
        // After a failure the bytes are not compared, since some may have been given out before
        // the damage was found.
        if (c.error.empty()) {
            EXPECT_TRUE(got == data);
        }
        // A stream that fails has no real size, and -1 says so.
        EXPECT_EQ(static_cast<FileIOCompress *>(r.get())->GetRealSize(),
                  c.error.empty() ? static_cast<long long>(data.size()) : -1);

        for (int type : {0x0C02, 0x3C01}) {
            SCOPED_TRACE(type);
            auto w = Make(type, d + "/received");
            Error we;
            WriteAll(w.get(), c.stream, 4096, &we);
            EXPECT_EQ(Text(we), c.error);
        }
    }
}

TEST(GzipFile, RealSizeAndSeekDuringRead)
{
    std::string d = Dir("gzs");
    std::string data = Sample(200000, 8);
    auto f = Make(0x0802, d + "/f.gz");
    Error e;
    WriteAll(f.get(), data, 65536, &e);
    auto r = Make(0x0802, d + "/f.gz");
    r->Open(FOM_READ, &e);
    char buf[100];
    ASSERT_EQ(r->Read(buf, 100, &e), 100);
    // Asked after only 100 bytes were read, the size still covers the whole content, and the open
    // read goes on afterwards.
    EXPECT_EQ(static_cast<FileIOCompress *>(r.get())->GetRealSize(), 200000);
    r->Seek(150000, &e); // forward only, to exactly the offset asked for
    EXPECT_EQ(r->Tell(), 150000);
    ASSERT_EQ(r->Read(buf, 100, &e), 100);
    EXPECT_EQ(std::string(buf, 100), data.substr(150000, 100));
    r->Close(&e);
    // One Error went through the write, the reads, the seek and the close, so this check covers
    // them all.
    EXPECT_FALSE(e.Test()) << Text(e);
}
