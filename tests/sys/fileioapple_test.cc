// Tests of Apple files: the stream split into data file and AppleDouble file byte for byte, joined
// back into AppleSingle, a large resource fork through the spill file, and damaged streams.
#include "sys/fileioapple.h"

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "sys/sys_helper.h"

#include <gtest/gtest.h>
#include <memory>

using namespace systest;

namespace {

// Builds Apple streams in memory, sends them through an FTYPE_APPLE_BINARY file and compares both
// what lands on disk and what comes back. Stream lays out header, descriptors and data;
// WriteStream feeds that in blocks, after which the data fork sits in the named file and the other
// entries in a companion whose name starts with %. ReadStream joins the two again. Both helpers
// hand their Error to the caller, so damaged input is judged by its error id.
std::string Be32(unsigned v)
{
    // The braces pick the initializer-list constructor, so zero bytes stay in the string: 0x26
    // gives 00 00 00 26.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A stream with the given magic and entries (id, data), laid out back to back.
std::string Stream(unsigned magic, const std::vector<std::pair<unsigned, std::string>> &entries,
                   unsigned version = 0x00020000)
{
    std::string s = Be32(magic) + Be32(version) + std::string(16, '\0');
    s += char(entries.size() >> 8);
    s += char(entries.size());
    // Data starts after the 26-byte header and one 12-byte descriptor per entry, so with two
    // entries the first offset is 50.
    unsigned off = unsigned(26 + 12 * entries.size());
    for (const auto &[id, data] : entries) {
        s += Be32(id) + Be32(off) + Be32(unsigned(data.size()));
        off += unsigned(data.size());
    }
    // The data must follow in descriptor order, because the offsets above were summed in that
    // order.
    for (const auto &entry : entries)
        s += entry.second;
    return s;
}

std::unique_ptr<FileSys> Apple(const std::string &path)
{
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_APPLE_BINARY));
    f->Set(StrRef(path.c_str()));
    return f;
}

// The default block of 13 cuts through the structures: with two entries, the second descriptor
// starts at byte 38, the last byte of the third block.
Error WriteStream(const std::string &path, const std::string &stream, size_t block = 13)
{
    auto f = Apple(path);
    Error e;
    f->Open(FOM_WRITE, &e);
    for (size_t i = 0; i < stream.size() && !e.Test(); i += block)
        f->Write(stream.data() + i, int(std::min(block, stream.size() - i)), &e);
    // Close runs even after a failed Write and reports into the same Error.
    f->Close(&e);
    return e;
}

std::string ReadStream(const std::string &path, Error &e)
{
    auto f = Apple(path);
    f->Open(FOM_READ, &e);
    std::string out;
    char buf[1000];
    int n;
    while (!e.Test() && (n = f->Read(buf, sizeof buf, &e)) > 0)
        out.append(buf, size_t(n));
    f->Close(&e);
    return out;
}

TEST(FileIOApple, SplitsAndJoinsByteForByte)
{
    std::string dir = Dir("apple");
    std::string data = "0123456789", rsrc = "RESOURCE-FORK-20byte";
    ASSERT_FALSE(WriteStream(dir + "/name", Stream(0x00051600, {{1, data}, {2, rsrc}})).Test());
    EXPECT_EQ(Get(dir + "/name"), data);
    // One entry, id 2, at offset 26 + 12 = 38, length 20.
    EXPECT_EQ(Get(dir + "/%name"), std::string("\0\x05\x16\x07\0\x02\0\0", 8) +
                                       std::string(16, '\0') + std::string("\0\x01", 2) +
                                       std::string("\0\0\0\x02\0\0\0\x26\0\0\0\x14", 12) + rsrc);
    // Back as AppleSingle: the AppleDouble entries first (id 2 at 26 + 24 = 50), the data fork
    // last.
    Error e;
    EXPECT_EQ(ReadStream(dir + "/name", e), Stream(0x00051600, {{2, rsrc}, {1, data}}));
    EXPECT_FALSE(e.Test());

    auto f = Apple(dir + "/name");
    // A data file with no companion still counts as existing, though reading one fails, as
    // DamagedStreams shows.
    Put(dir + "/only", "x");
    auto lone = Apple(dir + "/only");
    EXPECT_TRUE(lone->Stat() & FSF_EXISTS);
    EXPECT_TRUE(f->Stat() & FSF_EXISTS);
    auto target = Apple(dir + "/moved");
    // One Rename or Unlink has to act on both files, or a companion would be left behind.
    f->Rename(target.get(), &e);
    EXPECT_FALSE(e.Test());
    EXPECT_TRUE(Exists(dir + "/moved") && Exists(dir + "/%moved"));
    EXPECT_FALSE(Exists(dir + "/name") || Exists(dir + "/%name"));
    target->Unlink(&e);
    EXPECT_FALSE(Exists(dir + "/moved") || Exists(dir + "/%moved"));
}

TEST(FileIOApple, LargeResourceForkRoundTrips)
{
    std::string dir = Dir("apple");
    std::string data = RandomBytes(70000, 1), rsrc = RandomBytes(200 * 1024, 2),
                info = RandomBytes(32, 3);
    // The data fork goes last because reading puts it there; in any other position the joined
    // stream could not equal the input.
    std::string in = Stream(0x00051600, {{9, info}, {2, rsrc}, {1, data}});
    ASSERT_FALSE(WriteStream(dir + "/big", in, 4096).Test());
    EXPECT_TRUE(Get(dir + "/big") == data);
    Error e;
    std::string out = ReadStream(dir + "/big", e);
    EXPECT_FALSE(e.Test());
    EXPECT_TRUE(out == in);
}

TEST(FileIOApple, DamagedStreams)
{
    std::string ok = Stream(0x00051607, {{2, "abcdef"}});
    std::string many = Stream(0x00051607, {});
    // The count is at bytes 24 and 25; 1001 is stored as 03 E9. No descriptors follow, yet the
    // error expected is the bad header, not a premature end.
    many[24] = char(1001 >> 8);
    many[25] = char(1001 & 0xFF);
    const struct
    {
        std::string stream;
        const ErrorId *id;
    } cases[] = {
        {Stream(0x00051607, {{2, "x"}}, 0x00010000), &MsgSupp::AppleBadHeader},
        {Stream(0x00051601, {{2, "x"}}), &MsgSupp::AppleBadHeader},
        {many, &MsgSupp::AppleBadHeader},
        {ok.substr(0, ok.size() - 2), &MsgSupp::ApplePremature},
        {ok + "extra", &MsgSupp::AppleCorrupted},
    };
    for (const auto &c : cases) {
        Error e = WriteStream(Dir("apple") + "/f", c.stream);
        EXPECT_TRUE(e.CheckId(*c.id)) << c.id->fmt;
        EXPECT_FALSE(e.IsFatal());
    }
    // Only the data fork has a handler when nothing collects the other entries.
    AppleForkSplit split;
    DataFork fork(nullptr);
    split.AddHandler(&fork);
    Error e;
    split.Write(ok.data(), int(ok.size()), &e);
    EXPECT_TRUE(e.CheckId(MsgSupp::AppleNoHandler));
    // Damage in the stream gives an ordinary error, while an entry without a handler is fatal.
    EXPECT_TRUE(e.IsFatal());

    std::string dir = Dir("apple");
    Put(dir + "/nodouble", "data");
    Error missing;
    ReadStream(dir + "/nodouble", missing);
    EXPECT_TRUE(missing.CheckIds(MsgSupp::AppleReadHeader));
}

} // namespace
