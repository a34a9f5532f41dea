// Tests of buffered text files: the line-ending table of every line type with a 4096-byte
// buffer, CR and LF split across buffer and caller-block boundaries, whole lines and Tell.
#include "sys/fileiobuffer.h"

#include "support/error.h"
#include "support/md5.h"
#include "sys/sys_helper.h"

#include <gtest/gtest.h>

using namespace systest;

namespace {

const int lineTypes[] = {0x1001, 0x2001, 0x3001, 0x4001}; // LF, CR, CRLF, SHARED

std::unique_ptr<FileSys> Make(int type, const std::string &path)
{
    std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(type)));
    f->Set(StrRef(path.c_str()));
    return f;
}

std::string Write(int type, const std::string &path, const std::string &data, size_t block)
{
    auto f = Make(type, path);
    Error e;
    f->Open(FOM_WRITE, &e);
    for (size_t i = 0; i < data.size(); i += block)
        f->Write(data.data() + i, static_cast<int>(std::min(block, data.size() - i)), &e);
    f->Close(&e);
    EXPECT_FALSE(e.Test());
    return Get(path);
}

std::string Read(int type, const std::string &path, size_t block)
{
    auto f = Make(type, path);
    Error e;
    f->Open(FOM_READ, &e);
    std::string out;
    std::vector<char> buf(block);
    int n;
    while ((n = f->Read(buf.data(), static_cast<int>(block), &e)) > 0)
        out.append(buf.data(), static_cast<size_t>(n));
    f->Close(&e);
    EXPECT_FALSE(e.Test());
    return out;
}

std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The translation of each line type, written plainly.
std::string RefWrite(int type, const std::string &s)
{
    switch (type) {
    case 0x2001:
        return Replace(s, "\n", "\r");
    case 0x3001:
        return Replace(s, "\n", "\r\n");
    default:
        return s;
    }
}

std::string RefRead(int type, const std::string &s)
{
    switch (type) {
    case 0x2001:
        return Replace(s, "\r", "\n");
    case 0x3001:
        return Replace(s, "\r\n", "\n");
    case 0x4001:
        return Replace(Replace(s, "\r\n", "\n"), "\r", "\n");
    default:
        return s;
    }
}

// Text dense in CR and LF.
std::string Lines(size_t n, unsigned seed)
{
    std::string r = RandomBytes(n, seed);
    for (auto &c : r)
        c = "ab\r\nc\n\r "[static_cast<unsigned char>(c) % 8];
    return r;
}

} // namespace

TEST(FileIOBuffer, LineEndingTable)
{
    Tune t("filesys.bufsize", "4096");
    std::string d = Dir("le");
    struct Case
    {
        const char *content;
        const char *onDisk[4]; // LF, CR, CRLF, SHARED
    };
    const Case writes[] = {
        {"a\nb", {"a\nb", "a\rb", "a\r\nb", "a\nb"}},
        {"\r\n", {"\r\n", "\r\r", "\r\r\n", "\r\n"}},
        {"\n\n", {"\n\n", "\r\r", "\r\n\r\n", "\n\n"}},
        {"", {"", "", "", ""}},
    };
    for (const Case &c : writes)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Write(lineTypes[i], d + "/w", c.content, 1000), c.onDisk[i])
                << i << " writing " << c.content;

    struct ReadCase
    {
        const char *onDisk;
        const char *content[4];
    };
    const ReadCase reads[] = {
        {"a\r\nb", {"a\r\nb", "a\n\nb", "a\nb", "a\nb"}},
        {"a\rb", {"a\rb", "a\nb", "a\rb", "a\nb"}},
        {"a\nb", {"a\nb", "a\nb", "a\nb", "a\nb"}},
        {"a\r", {"a\r", "a\n", "a\r", "a\n"}},
        {"\r\r\n\n", {"\r\r\n\n", "\n\n\n\n", "\r\n\n", "\n\n\n"}},
    };
    for (const ReadCase &c : reads) {
        Put(d + "/r", c.onDisk);
        for (int i = 0; i < 4; ++i)
            for (size_t block : {size_t(1), size_t(2), size_t(4096)})
                EXPECT_EQ(Read(lineTypes[i], d + "/r", block), c.content[i])
                    << i << " reading " << c.onDisk << " in blocks of " << block;
    }
}

TEST(FileIOBuffer, SplitsAcrossBufferBoundaries)
{
    Tune t("filesys.bufsize", "4096");
    std::string d = Dir("lb");
    // CRLF written so that the CR takes the buffer's last byte: the LF starts the next block.
    std::string content = std::string(4095, 'x') + "\n" + "y";
    EXPECT_EQ(Write(0x3001, d + "/w", content, 65536), std::string(4095, 'x') + "\r\ny");

    // CR LF split across two refills folds into one LF; so does one split at the caller's block.
    std::string disk = std::string(4095, 'x') + "\r\n" + std::string(10, 'z') + "\r";
    Put(d + "/r", disk);
    for (size_t block : {size_t(4095), size_t(4096), size_t(4097), size_t(65536)}) {
        EXPECT_EQ(Read(0x3001, d + "/r", block),
                  std::string(4095, 'x') + "\n" + std::string(10, 'z') + "\r")
            << block;
        EXPECT_EQ(Read(0x4001, d + "/r", block),
                  std::string(4095, 'x') + "\n" + std::string(10, 'z') + "\n")
            << block;
    }

    // Random text dense and sparse in line ends, in every block size, against the plain
    // translation.
    std::string sparse = RandomBytes(30000, 12);
    for (auto &c : sparse)
        c = static_cast<unsigned char>(c) % 23 == 0 ? "\r\n"[c & 1] : 'a' + (c & 15);
    for (const std::string &text : {Lines(30000, 11), sparse}) {
        Put(d + "/dense", text);
        for (int type : lineTypes) {
            for (size_t block : {size_t(1), size_t(3), size_t(33), size_t(4096), size_t(10000)}) {
                SCOPED_TRACE(block);
                EXPECT_EQ(Write(type, d + "/dw", text, block), RefWrite(type, text)) << type;
                EXPECT_EQ(Read(type, d + "/dense", block), RefRead(type, text)) << type;
            }
        }
    }
}

TEST(FileIOBuffer, ReadLine)
{
    std::string d = Dir("rl");
    struct Case
    {
        int type;
        const char *onDisk;
        std::vector<std::pair<int, std::string>> lines; // result, line
    };
    const Case cases[] = {
        {0x1001, "", {{0, ""}}},
        {0x1001, "x", {{-1, "x"}, {0, ""}}},
        {0x1001, "a\nb\n", {{1, "a"}, {1, "b"}, {0, ""}}},
        {0x1001, "a\r\nb", {{1, "a\r"}, {-1, "b"}}},
        {0x3001, "a\r\nb\rc\n", {{1, "a"}, {1, "b\rc"}, {0, ""}}},
        {0x4001, "a\r\nb\n\n", {{1, "a"}, {1, "b"}, {1, ""}, {0, ""}}},
        {0x2001, "a\r\nb\rc", {{1, "a"}, {1, ""}, {1, "b"}, {-1, "c"}}},
        {0x2001, "a\nb", {{1, "a"}, {-1, "b"}}},
    };
    for (const Case &c : cases) {
        Put(d + "/f", c.onDisk);
        auto f = Make(c.type, d + "/f");
        Error e;
        f->Open(FOM_READ, &e);
        for (const auto &[result, text] : c.lines) {
            StrBuf line;
            EXPECT_EQ(f->ReadLine(&line, &e), result) << c.onDisk;
            EXPECT_EQ(std::string(line.Text(), static_cast<size_t>(line.Length())), text);
        }
    }

    // A CR LF whose CR ends one buffer: the LF in the next one is consumed with it.
    {
        Tune t("filesys.bufsize", "4096");
        Put(d + "/split", std::string(4095, 'x') + "\r\nnext\n");
        auto f = Make(0x3001, d + "/split");
        Error e;
        f->Open(FOM_READ, &e);
        StrBuf line;
        EXPECT_EQ(f->ReadLine(&line, &e), 1);
        EXPECT_EQ(line.Length(), 4095);
        EXPECT_EQ(f->ReadLine(&line, &e), 1);
        EXPECT_EQ(std::string(line.Text()), "next");
    }

    // A line longer than the buffer comes in pieces.
    Put(d + "/long", std::string(70000, 'q') + "\n");
    auto f = Make(0x1001, d + "/long");
    Error e;
    f->Open(FOM_READ, &e);
    StrBuf line;
    EXPECT_EQ(f->ReadLine(&line, &e), -1);
    EXPECT_GE(line.Length(), 65536);
    int first = line.Length();
    EXPECT_EQ(f->ReadLine(&line, &e), 1);
    EXPECT_EQ(first + line.Length(), 70000);
}

TEST(FileIOBuffer, TellDigestAndBufferSize)
{
    std::string d = Dir("tb");
    auto f = Make(0x3001, d + "/f");
    MD5 sum;
    f->SetDigest(&sum);
    Error e;
    f->Open(FOM_WRITE, &e);
    f->Write("ab\ncd", 5, &e);
    EXPECT_EQ(f->Tell(), 6); // still in the buffer, counted as on disk
    f->Close(&e);
    EXPECT_EQ(Get(d + "/f"), "ab\r\ncd");
    StrBuf hex;
    sum.Final(hex);
    MD5 disk;
    disk.Update("ab\r\ncd", 6);
    StrBuf want;
    disk.Final(want);
    EXPECT_EQ(std::string(hex.Text()), std::string(want.Text())); // the bytes as on disk

    f->Open(FOM_READ, &e);
    char buf[3];
    EXPECT_EQ(f->Read(buf, 3, &e), 3); // "ab\n" from the four bytes "ab\r\n"
    EXPECT_EQ(f->Tell(), 4);
    f->Close(&e);

    // The buffer size changes only while the file is closed.
    auto g = Make(0x1001, d + "/g");
    g->SetBufferSize(4096);
    g->Open(FOM_WRITE, &e);
    g->SetBufferSize(100);
    std::string big(5000, 'b');
    g->Write(big.data(), 3000, &e); // held in the 4096-byte buffer
    EXPECT_EQ(Get(d + "/g").size(), 0u);
    g->Write(big.data() + 3000, 2000, &e);
    EXPECT_EQ(g->Tell(), 5000);
    EXPECT_EQ(Get(d + "/g").size(), 4096u); // one full block flushed so far
    g->Close(&e);
    EXPECT_EQ(Get(d + "/g"), big);
}
