// Chunk maps: the gear table, chunk boundaries on known and random data, the map bytes and their
// parse errors, the set operations, the size check, the delta threshold and the JSON dump.
#include "support/blake3.h"
#include "support/chunker.h"
#include "support/chunkmap.h"
#include "support/chunkmapbuilder.h"
#include "support/chunkvarray.h"
#include "support/chunkvtree.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/strarray.h"
#include "support/zvtunable.h"
#include "sys/filesys.h"

#include "common/hermetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Reproducible random bytes: the C++ standard fixes the output of mt19937_64, and each byte keeps
// the low 8 bits of one draw. BoundariesOfFixedData pins chunk sizes that depend on this exact
// stream, so a change here breaks it.
std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// The map bytes of data fed in pieces of 65536 bytes.
std::unique_ptr<StrBuf> Build(const std::string &data, MD5 *md5 = nullptr)
{
    ChunkMapBuilder b(md5);
    for (size_t at = 0; at < data.size(); at += 65536) {
        size_t n = data.size() - at < 65536 ? data.size() - at : 65536;
        b.Update(data.data() + at, static_cast<int>(n));
    }
    Error e;
    b.Finish(&e);
    EXPECT_FALSE(e.Test());
    return b.TakeResult();
}

// Returns void because ASSERT_FALSE can only return from a void function. A failure leaves this
// helper but not the calling test, which carries on.
void Map(ChunkMap &m, const std::string &data)
{
    Error e;
    m.TakeBuf(Build(data), "Create", &e);
    ASSERT_FALSE(e.Test());
}

// Rewinds before the walk, so the list is complete wherever the iterator stood, and again after
// it, so the caller can walk from the first chunk.
std::vector<uint32_t> Sizes(ChunkMap &m)
{
    std::vector<uint32_t> sizes;
    ChunkMap::Chunk c;
    m.ResetIterator();
    while (m.GetNextChunk(c))
        sizes.push_back(c.size);
    m.ResetIterator();
    return sizes;
}

// Map bytes from chunk records (size, digest byte) with a correct verify hash.
StrBuf Records(const std::vector<std::pair<uint32_t, unsigned char>> &records)
{
    // The version byte comes first, so record k starts at byte 1 + 36 * k.
    StrBuf b;
    b.Append("", 1);
    b.SetLength(1);
    for (auto [size, fill] : records) {
        unsigned char r[36];
        // The size is stored low byte first: 200000 is 0x030D40 and becomes 40 0D 03 00.
        for (int i = 0; i < 4; ++i)
            r[i] = static_cast<unsigned char>(size >> (8 * i));
        // The digest is a made-up fill, not the hash of any data. That is enough for tests which
        // only parse, compare or dump records.
        std::memset(r + 4, fill, 32);
        b.Append(reinterpret_cast<char *>(r), 36);
    }
    unsigned char verify[32];
    // The verify hash covers the version byte and all the records but not itself, so it is taken
    // before its 32 bytes are appended.
    BLAKE3::Digest(b.Text(), b.Length(), verify);
    b.Append(reinterpret_cast<char *>(verify), 32);
    return b;
}

TEST(ChunkMap, GearTableIsThePublishedOne)
{
    // The first six entries are also spelled out here, so the table is not judged by the data file
    // alone.
    const uint64_t first[] = {0x651748f5a15f8222, 0xd6eda276c877d8ea, 0x66896ef9591b326b,
                              0xcd97506b21370a12, 0x8c9c5c9acbeb2a05, 0xb8b9553ee17665ef};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(cdc_ft::fastcdc::internal::gear64[i], first[i]) << i;
    std::ifstream f(ZV_SOURCE_DIR "/tests/data/gear64.txt");
    std::string line;
    int i = 0;
    while (f >> line) {
        // Stops a file with too many entries before it indexes past the table's 256; the check
        // after the loop catches one with too few.
        ASSERT_LT(i, 256);
        EXPECT_EQ(cdc_ft::fastcdc::internal::gear64[i], std::stoull(line, nullptr, 16)) << i;
        ++i;
    }
    EXPECT_EQ(i, 256);
}

TEST(ChunkMap, ChunkerSettings)
{
    cdc_ft::fastcdc::Config config{ChunkMap::GetCDCMinSize(), ChunkMap::GetCDCAvgSize(),
                                   ChunkMap::GetCDCMaxSize()};
    // HandleChunk is overridden only so that the class can be instantiated. The inherited
    // constructor takes the settings and works out the threshold.
    struct Probe : cdc_ft::fastcdc::Chunker64
    {
        using cdc_ft::fastcdc::Chunker64::ChunkerTmpl;
        void HandleChunk(const uint8_t *, size_t) override {}
    } probe(config);
    // If the hash is spread evenly over 64 bits, about 1 position in 128001 falls at or below this
    // value. Cuts by threshold therefore come on average some 128001 bytes after the minimum size.
    EXPECT_EQ(probe.Threshold(), ~uint64_t(0) / 128001);
}

TEST(ChunkMap, ZerosCutAtTheMaximum)
{
    ChunkMap m;
    Map(m, std::string(3000000, '\0'));
    // Equal bytes give a constant hash once 64 of them are in: for zeros it is minus gear64[0], or
    // 0x9ae8b70a5ea07dde. That is above the threshold and has its top bit set, so by the rule in
    // ReferenceBoundary no position is better than another and the chunk runs to the maximum. The
    // remainder is 3000000 - 2 * 1024000 = 952000.
    EXPECT_EQ(Sizes(m), (std::vector<uint32_t>{1024000, 1024000, 952000}));
    EXPECT_EQ(m.ChunkCount(), 3u);
    // One version byte and a 32-byte verify hash make 33; each chunk adds 4 bytes of size and 32
    // of digest. Three chunks give 141.
    EXPECT_EQ(m.GetBuf()->Length(), 33 + 36 * 3);
    Error e;
    EXPECT_TRUE(m.Validate(3000000, &e));
    EXPECT_EQ(m.GetFileSize(), 3000000);
}

TEST(ChunkMap, EmptyAndSmallFiles)
{
    ChunkMap empty;
    Map(empty, "");
    EXPECT_EQ(empty.GetBuf()->Length(), 33);
    EXPECT_EQ(empty.GetBuf()->Text()[0], 0);
    unsigned char digest[32];
    // With no records, the verify hash covers the version byte alone.
    BLAKE3::Digest("", 1, digest);
    EXPECT_EQ(std::memcmp(empty.GetVerifyHash(), digest, 32), 0);
    EXPECT_EQ(empty.ChunkCount(), 0u);
    Error e;
    EXPECT_TRUE(empty.Validate(0, &e));

    // Data no longer than the minimum chunk size is never cut.
    for (size_t n : {1u, 1000u, 128000u}) {
        ChunkMap m;
        Map(m, Bytes(n, 1));
        EXPECT_EQ(Sizes(m), std::vector<uint32_t>{static_cast<uint32_t>(n)});
    }
}

TEST(ChunkMap, RandomDataChunksWithinBoundsAndDigests)
{
    std::string data = Bytes(6000000, 2);
    MD5 whole, fed;
    whole.Update(data.data(), data.size());
    ChunkMap m;
    Error e;
    m.TakeBuf(Build(data, &fed), "Create", &e);
    ASSERT_FALSE(e.Test());
    StrBuf a, b;
    whole.Final(a);
    fed.Final(b);
    // The builder has to pass every byte to the caller's MD5 once and in order, whatever the
    // chunker holds back between pieces.
    EXPECT_EQ(a, b);

    EXPECT_TRUE(m.Validate(6000000, &e));
    EXPECT_GT(m.ChunkCount(), 10u);
    ChunkMap::Chunk c;
    while (m.GetNextChunk(c)) {
        unsigned char digest[32];
        BLAKE3::Digest(data.data() + c.offset, static_cast<int>(c.size), digest);
        StrBuf hex;
        for (unsigned char d : digest) {
            char two[3];
            // Chunk hashes are upper-case hex. The buffer holds two digits and the terminator.
            std::snprintf(two, sizeof(two), "%02X", d);
            hex.Append(two);
        }
        EXPECT_EQ(c.hash, hex);
    }

    // Fed in one piece, the map is the same.
    ChunkMapBuilder one;
    // Boundaries must depend on the bytes alone, not on how they arrive; otherwise equal files
    // could get different maps.
    one.Update(data.data(), static_cast<int>(data.size()));
    one.Finish(&e);
    EXPECT_EQ(*one.GetResult(), *m.GetBuf());
}

// The boundary rule written the plain way, one byte at a time: the oracle for the chunker's
// faster scan.
size_t ReferenceBoundary(const cdc_ft::fastcdc::Config &c, uint64_t threshold, const uint8_t *data,
                         size_t len)
{
    if (len <= c.min_size)
        return len;
    if (len > c.max_size)
        len = c.max_size;
    // With a minimum of 64 or more, the 64 shifts below push this start value out completely. With
    // a smaller one, such as the 10 used below, it still affects the first hashes, so it has to
    // match the chunker's own.
    uint64_t hash = ~uint64_t(0);
    size_t fallback = len;
    uint64_t mask = 0;
    // Warms up the hash on the bytes just before the minimum. Each step shifts left by one, so a
    // byte is gone after 64 further steps and nothing older matters: a minimum of 100 starts at
    // byte 36.
    for (size_t i = c.min_size > 64 ? c.min_size - 64 : 0; i < c.min_size; ++i)
        hash = (hash << 1) + cdc_ft::fastcdc::internal::gear64[data[i]];
    for (size_t i = c.min_size; i < len; ++i) {
        // The mask rejects hashes wider than the best one so far. It never hides a real cut: every
        // remembered hash was above the threshold, so one at or below the threshold is no wider
        // and passes.
        if ((hash & mask) == 0) {
            if (hash <= threshold)
                return i;
            // Remembers the latest position whose hash is at least as narrow as any before it. A
            // hash 48 bits wide sets the mask to bits 48 to 63, so later only hashes below 2^48
            // can move the fallback. Equal widths move it too, which makes the last one win.
            fallback = i;
            int bits = std::bit_width(hash);
            // Shifting a 64-bit value by 64 is undefined in C++, so the full width is handled
            // apart. Its mask of 0 lets every hash through.
            mask = bits >= 64 ? 0 : ~uint64_t(0) << bits;
        }
        // Byte i joins the hash only after position i was judged, so a cut at i rests on the bytes
        // before it and leaves byte i to the next chunk.
        hash = (hash << 1) + cdc_ft::fastcdc::internal::gear64[data[i]];
    }
    // The position at len is judged by the mask as well: if its hash passes, the chunk takes all
    // of len, otherwise it ends at the fallback. This holds at the end of the data too, not just
    // at the maximum size.
    return (hash & mask) != 0 ? fallback : len;
}

// Keeps the length of each chunk in the order the chunker reports them, to be compared with the
// reference list.
struct Collect : cdc_ft::fastcdc::Chunker64
{
    using cdc_ft::fastcdc::Chunker64::ChunkerTmpl;
    std::vector<size_t> sizes;
    void HandleChunk(const uint8_t *, size_t len) override { sizes.push_back(len); }
};

TEST(ChunkMap, BoundariesMatchTheByteAtATimeRule)
{
    // Random data cuts below the threshold; runs of one byte value and a repeated short pattern
    // never do, so the fallback decides; the small settings put many cuts near the edges of the
    // scan's stripes.
    std::string random = Bytes(3000000, 7);
    std::string mixed =
        random.substr(0, 1000000) + std::string(700000, 'a') + random.substr(1000000, 500000);
    // The period of 37 bytes is shorter than the 64-byte reach of the hash, so a warmed-up hash
    // takes at most 37 different values.
    std::string pattern;
    while (pattern.size() < 2500000)
        pattern += "0123456789abcdefghijklmnopqrstuvwxyz!";
    const cdc_ft::fastcdc::Config configs[] = {
        {ChunkMap::GetCDCMinSize(), ChunkMap::GetCDCAvgSize(), ChunkMap::GetCDCMaxSize()},
        {64, 4096, 65536},
        {100, 16400, 70000},
        {10, 300, 5000},
        {2048, 2300, 20000}};
    for (const std::string *data : {&random, &mixed, &pattern}) {
        for (const auto &config : configs) {
            Collect chunker(config);
            const auto *bytes = reinterpret_cast<const uint8_t *>(data->data());
            std::vector<size_t> expected;
            for (size_t at = 0; at < data->size();) {
                // The threshold comes from the chunker itself, so this test judges the scan; the
                // value of the threshold is checked in ChunkerSettings. Each chunk begins with a
                // fresh hash, as if its first byte were the start of the data.
                size_t n =
                    ReferenceBoundary(config, chunker.Threshold(), bytes + at, data->size() - at);
                expected.push_back(n);
                at += n;
            }
            // Pieces of uneven sizes, one of them larger than the buffer holds.
            const size_t pieces[] = {65536, 1, 4000000, 777, 300000};
            size_t at = 0;
            for (int k = 0; at < data->size(); ++k) {
                size_t n = std::min(pieces[k % 5], data->size() - at);
                chunker.Process(bytes + at, n);
                at += n;
            }
            // The chunker cannot know that no more data follows, so what it still holds comes out
            // only here.
            chunker.Finalize();
            EXPECT_EQ(chunker.sizes, expected) << config.min_size << " " << data->size();
        }
    }
}

TEST(ChunkMap, BoundariesOfFixedData)
{
    ChunkMap m;
    Map(m, Bytes(6000000, 2));
    // These sizes add up to 6000000. Only the last, 78489, may lie below the minimum. A difference
    // here means that files would be cut in other places than before, so maps made earlier would
    // share fewer chunks with new ones.
    EXPECT_EQ(Sizes(m),
              (std::vector<uint32_t>{526601, 151217, 455968, 166489, 308777, 219408, 287168, 140748,
                                     162260, 291477, 177448, 190108, 495408, 215451, 262279, 149150,
                                     166305, 555159, 451375, 223792, 135933, 188990, 78489}));
}

TEST(ChunkMap, AnInsertionChangesOnlyTheFirstChunks)
{
    std::string data = Bytes(8000000, 3);
    std::string changed = data;
    // Byte 1000 lies inside the first chunk. The hash sees only the last 64 bytes, so the cuts
    // soon fall at the same content again, one byte further on.
    changed.insert(1000, 1, 'x');
    ChunkMap a, b;
    Map(a, data);
    Map(b, changed);
    Error e;
    // Diff gives the chunks of b that a lacks, and the caller owns the array.
    std::unique_ptr<ChunkVArray> fresh(b.Diff(a, &e));
    EXPECT_GE(fresh->Count(), 1);
    EXPECT_LE(fresh->Count(), 2);
    // What differs are the first chunks.
    for (int i = 0; i < fresh->Count(); ++i)
        EXPECT_LT(static_cast<ChunkMap::Chunk *>(fresh->Get(i))->offset, 2 * 1024000);
    // With this many chunks in all, one or two new ones really means that the rest were found
    // again.
    EXPECT_GT(b.ChunkCount(), 20u);
}

TEST(ChunkMap, ParseErrors)
{
    // Two records, so the map has 1 + 72 + 32 = 105 bytes.
    StrBuf good = Records({{200000, 1}, {5, 2}});
    struct Case
    {
        int length;   // -1 for the whole map
        int changeAt; // a byte to change, -1 for none
        const char *error;
    } cases[] = {
        {32, -1, "minimum size"},
        {34, -1, "bad chunk space"},
        {-1, 0, "unsupported version!"},
        {-1, 10, "digest mismatch!"},
        {-1, 1 + 72, "digest mismatch!"}, // the verify hash's first half
        {-1, 1 + 72 + 20, nullptr},       // its second half is not compared
        {-1, -1, nullptr},
    };
    for (const Case &c : cases) {
        StrBuf bytes;
        bytes.Set(good.Text(), c.length < 0 ? good.Length() : c.length);
        if (c.changeAt >= 0)
            bytes.Text()[c.changeAt] ^= 1;
        Error e;
        ChunkMap m(bytes, &e);
        if (!c.error) {
            EXPECT_FALSE(e.Test());
            EXPECT_EQ(m.ChunkCount(), 2u);
            continue;
        }
        StrBuf text;
        e.Fmt(text);
        EXPECT_EQ(
            text,
            StrRef(
                ("Chunk map format error: 'CopyBuf', '', '" + std::string(c.error) + "'").c_str()))
            << c.error;
        // A rejected map must not leave chunks behind for a caller that overlooks the error.
        EXPECT_EQ(m.ChunkCount(), 0u);
    }

    // Caller's buffer: SetBuf names itself.
    StrBuf shortBytes("x");
    ChunkMap m;
    Error e;
    m.SetBuf(&shortBytes, &e);
    StrBuf text;
    e.Fmt(text);
    EXPECT_EQ(text, "Chunk map format error: 'SetBuf', '', 'minimum size'");
    // Walking bytes that did not parse never reads past them.
    testing::internal::CaptureStderr();
    ChunkMap::Chunk c;
    EXPECT_FALSE(m.GetNextChunk(c));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "past buffer!\n");
}

TEST(ChunkMap, Validate)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, unsigned char>> records;
        int64_t size;
        const char *error;
    } cases[] = {
        {{{200000, 1}, {5, 2}}, 200005, nullptr},
        {{{1024000, 1}, {1024000, 1}, {1, 2}}, 2048001, nullptr},
        {{{200000, 1}, {5, 2}}, 200006, "map size does not match expected size"},
        {{{5, 1}, {200000, 2}}, 200005, "bad chunk size"},
        {{{1024001, 1}}, 1024001, "bad chunk size"},
        {{}, 0, nullptr},
    };
    for (const Case &c : cases) {
        Error e;
        ChunkMap m(Records(c.records), &e);
        // The records parse without error because their verify hash is correct. Size limits and
        // the total are left to Validate.
        ASSERT_FALSE(e.Test());
        EXPECT_EQ(m.Validate(c.size, &e), c.error == nullptr);
        if (c.error) {
            StrBuf text;
            e.Fmt(text);
            EXPECT_EQ(
                text,
                StrRef(("Chunk map format error: '', '', '" + std::string(c.error) + "'").c_str()));
        }
    }
}

TEST(ChunkMap, DiffAndTree)
{
    ChunkMap zeros, empty;
    Map(zeros, std::string(3000000, '\0'));
    Map(empty, "");
    Error e;
    std::unique_ptr<ChunkVArray> none(zeros.Diff(zeros, &e));
    // A map has nothing that it lacks itself.
    EXPECT_EQ(none->Count(), 0);
    std::unique_ptr<ChunkVArray> all(zeros.Diff(empty, &e));
    ASSERT_EQ(all->Count(), 2); // the two maximum chunks are equal
    EXPECT_EQ(static_cast<ChunkMap::Chunk *>(all->Get(0))->size, 1024000u);
    EXPECT_EQ(static_cast<ChunkMap::Chunk *>(all->Get(1))->size, 952000u);

    std::unique_ptr<ChunkVTree> tree(zeros.AsVTree(&e));
    // Three chunks but two entries, since equal chunks share one.
    EXPECT_EQ(tree->Count(), 2);
    ChunkMap::Chunk c;
    zeros.GetNextChunk(c);
    // The later of the equal chunks replaced the earlier.
    EXPECT_EQ(static_cast<ChunkMap::Chunk *>(tree->Get(&c))->offset, 1024000);
    EXPECT_FALSE(e.Test());
}

TEST(ChunkMap, BelowThreshold)
{
    Error e;
    // With 100 chunks, the number needed is also the percentage.
    std::vector<std::pair<uint32_t, unsigned char>> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back({200000, static_cast<unsigned char>(i)});
    ChunkMap m(Records(hundred), &e);
    ChunkMap none(Records({}), &e);
    ASSERT_FALSE(e.Test());

    StrBuf why;
    // The limit is inclusive: 90 percent still counts as below, 91 does not. The reason is written
    // only on a refusal.
    EXPECT_TRUE(m.BelowThreshold(90, &why, true));
    EXPECT_EQ(why, "");
    EXPECT_FALSE(m.BelowThreshold(91, &why, true));
    EXPECT_EQ(why, "net.delta.transfer.threshold set/actual 90/91");

    // No chunks: nothing needed is below, anything needed is not, and nothing divides by zero.
    EXPECT_TRUE(none.BelowThreshold(0, nullptr, true));
    why.Clear();
    // The 300 is 3 * 100 over a chunk count taken as 1. The flag is false here, yet the transfer
    // threshold is named, because net.delta.rpl.threshold is not set at this point.
    EXPECT_FALSE(none.BelowThreshold(3, &why, false));
    EXPECT_EQ(why, "net.delta.transfer.threshold set/actual 90/300");

    zvtunable.Set("net.delta.rpl.threshold=50");
    // Once set, the second tunable governs the calls with false and leaves those with true at 90.
    EXPECT_TRUE(m.BelowThreshold(50, nullptr, false));
    EXPECT_FALSE(m.BelowThreshold(51, nullptr, false));
    EXPECT_TRUE(m.BelowThreshold(90, nullptr, true));
    zvtunable.Set("net.delta.transfer.threshold=0");
    why.Set("old");
    // A threshold of 0 refuses everything, even 0 chunks needed, which a plain comparison of 0
    // with 0 would let through. The reason replaces the old text.
    EXPECT_FALSE(m.BelowThreshold(0, &why, true));
    EXPECT_EQ(why, "net.delta.transfer.threshold=0");
    // Tunables are shared by the whole process, so both are unset for the tests that follow.
    zvtunable.Unset("net.delta.rpl.threshold");
    zvtunable.Unset("net.delta.transfer.threshold");
}

TEST(ChunkMap, DumpJSON)
{
    Error e;
    ChunkMap m(Records({{200000, 0xab}, {7, 0x01}}), &e);
    StrBuf verify, out;
    // The verify hash is taken from the map rather than spelled out, so this test covers the
    // layout of the dump only.
    m.GetVerifyHash(verify);
    m.DumpJSON(out);
    std::string ab(64, 'A'), one;
    // Builds the two fills as hex: 0xab becomes ABAB... with a B at each odd index, 0x01 becomes
    // 0101...
    for (int i = 0; i < 32; ++i) {
        ab[2 * i + 1] = 'B';
        one += "01";
    }
    EXPECT_EQ(out, StrRef(("{\n"
                           "    \"chunks\": [\n"
                           "        {\n"
                           "            \"hash\": \"" +
                           ab +
                           "\",\n"
                           "            \"offset\": 0,\n"
                           "            \"size\": 200000\n"
                           "        },\n"
                           "        {\n"
                           "            \"hash\": \"" +
                           one +
                           "\",\n"
                           "            \"offset\": 200000,\n"
                           "            \"size\": 7\n"
                           "        }\n"
                           "    ],\n"
                           "    \"verify_hash\": \"" +
                           std::string(verify.Text()) +
                           "\",\n"
                           "    \"version\": 0\n"
                           "}\n")
                              .c_str()));
    StrBuf empty;
    ChunkMap(Records({}), &e).DumpJSON(empty);
    EXPECT_NE(std::string(empty.Text()).find("\"chunks\": [],"), std::string::npos);
}

TEST(ChunkMap, MoveTakesTheBytes)
{
    Error e;
    ChunkMap a(Records({{5, 1}}), &e), b;
    b = std::move(a);
    EXPECT_EQ(b.ChunkCount(), 1u);
    EXPECT_EQ(b.GetBuf()->Length(), 33 + 36);
    // The source gives up its buffer but stays usable: walking it finds no chunk.
    EXPECT_EQ(a.GetBuf(), nullptr);
    ChunkMap::Chunk c;
    EXPECT_FALSE(a.GetNextChunk(c));
    EXPECT_TRUE(b.GetNextChunk(c));
}

// The threaded build gives the bytes of the streamed one: random data, runs that force the
// maximum size or the fallback cut, lengths around the minimum and the threads' 1 MiB pieces.
TEST(ChunkMap, ParallelBuildMatchesTheStream)
{
    std::string mixed = Bytes(1500000, 7) + std::string(2500000, '\0');
    for (int i = 0; i < 1200000; ++i)
        mixed += "abc"[i % 3];
    std::string sparse = Bytes(900000, 8);
    // Only the byte values 0 to 3 remain, so the hash is fed from just four table entries.
    for (char &c : sparse)
        c = static_cast<char>(c & 0x03);
    mixed += sparse + Bytes(1048576 * 2 - 5, 9) + std::string(128001, '\0');

    std::vector<std::string> cases = {"",
                                      "x",
                                      Bytes(127999, 1),
                                      Bytes(128000, 2),
                                      Bytes(128001, 3),
                                      Bytes(1048576, 4),
                                      Bytes(1048577, 5),
                                      Bytes(9 * 1048576 + 17, 6),
                                      mixed};
    for (unsigned seed = 10; seed < 14; ++seed)
        cases.push_back(Bytes(3 * 1048576 + seed * 40000, seed));
    // Read from a source a window at a time, also where windows meet in maximum-size cuts.
    cases.push_back(Bytes(32 << 20, 15) + std::string(4 << 20, '\0') + Bytes(30 << 20, 16));
    for (const std::string &data : cases) {
        std::unique_ptr<StrBuf> threaded = ChunkMapBuilder::BuildParallel(data.data(), data.size());
        std::unique_ptr<StrBuf> stream = Build(data);
        EXPECT_EQ(*threaded, *stream) << data.size() << " bytes";
        std::unique_ptr<StrBuf> read =
            ChunkMapBuilder::BuildParallel(data.size(), [&](char *to, uint64_t at, size_t n) {
                std::memcpy(to, data.data() + at, n);
                return true;
            });
        // A null map means that the source failed, so it is checked before it is dereferenced.
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, *stream) << data.size() << " bytes read";
    }
    // A source that cannot give its bytes (past the first window) gives no map.
    const std::string &large = cases.back();
    EXPECT_FALSE(ChunkMapBuilder::BuildParallel(large.size(), [&](char *to, uint64_t at, size_t n) {
        std::memcpy(to, large.data() + at, n);
        // Refuses any read that reaches 40 MiB. The data is 66 MiB long, so such a read has to
        // come.
        return at + n < (40u << 20);
    }));

    // The mixed data cuts at the maximum (zeros) and where no cut comes before it (the
    // repeated pattern ends in one short of it).
    ChunkMap m;
    Map(m, mixed);
    std::vector<uint32_t> sizes = Sizes(m);
    EXPECT_NE(std::count(sizes.begin(), sizes.end(), ChunkMap::GetCDCMaxSize()), 0);
    // The hash over the abc run repeats every three bytes. At the maximum it is wider than the
    // mask allows while one byte earlier it fits, so the fallback wins with 1023999.
    EXPECT_NE(std::count(sizes.begin(), sizes.end(), ChunkMap::GetCDCMaxSize() - 1), 0);
}

} // namespace

namespace {

// The stream closes on return, so the file is complete when the caller opens it.
void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

TEST(ChunkMapFiles, CreateWriteAndRead)
{
    std::string dir = zvtest::MakeTempDir("maps");
    // More than the chunker holds at once, and large enough to be mapped and chunked by threads.
    std::string data = Bytes(4500000, 4);
    ASSERT_GT(data.size(), ChunkMapBuilder::ParallelMinSize);
    WriteBytes(dir + "/data", data);

    ChunkMap fromPath;
    Error e;
    fromPath.Create(StrRef((dir + "/data").c_str()), &e);
    ASSERT_FALSE(e.Test());
    ChunkMap inMemory;
    Map(inMemory, data);
    // The map made from the path goes through the threads, the one in memory through the stream;
    // both have to give the same bytes.
    EXPECT_EQ(*fromPath.GetBuf(), *inMemory.GetBuf());

    // An open file keeps its position; the MD5 sees every byte.
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(StrRef((dir + "/data").c_str()));
    f->Open(FOM_READ, &e);
    char skip[100];
    f->Read(skip, sizeof skip, &e);
    MD5 md5, whole;
    ChunkMap open;
    open.Create(f.get(), &e, &md5);
    ASSERT_FALSE(e.Test());
    // Create has to chunk the file from its start although 100 bytes were already read, and then
    // go back to where it was.
    EXPECT_EQ(f->Tell(), 100);
    f->Close(&e);
    EXPECT_EQ(*open.GetBuf(), *inMemory.GetBuf());
    whole.Update(data.data(), data.size());
    StrBuf a, b;
    md5.Final(a);
    whole.Final(b);
    EXPECT_EQ(a, b);

    // Written read-only, with no temporary file left beside it, and read back the same.
    StrBuf path((dir + "/map").c_str());
    fromPath.Write(path, &e);
    ASSERT_FALSE(e.Test());
    struct stat st;
    ASSERT_EQ(stat(path.Text(), &st), 0);
    // 0222 covers the write bits of owner, group and others.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    std::unique_ptr<FileSys> d(FileSys::Create(FTYPE_BINARY));
    d->Set(StrRef(dir.c_str()));
    std::unique_ptr<StrArray> names(d->ScanDir(&e));
    // Just data and map; a leftover temporary file would be a third name.
    EXPECT_EQ(names->Count(), 2);
    ChunkMap back;
    back.Read(path, &e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(*back.GetBuf(), *fromPath.GetBuf());
    EXPECT_EQ(back.ChunkCount(), fromPath.ChunkCount());

    // Writing again replaces the read-only file.
    inMemory.Write(path, &e);
    EXPECT_FALSE(e.Test());
}

TEST(ChunkMapFiles, Failures)
{
    std::string dir = zvtest::MakeTempDir("badmaps");
    ChunkMap m;
    Map(m, "some bytes");
    Error e;

    // A damaged map file names its source and path.
    std::string bad = dir + "/bad";
    std::string bytes(m.GetBuf()->Text(), static_cast<size_t>(m.GetBuf()->Length()));
    // Byte 3 belongs to the size of the first record. Nothing but the verify hash can reveal the
    // change at this stage.
    bytes[3] ^= 1;
    WriteBytes(bad, bytes);
    ChunkMap back;
    back.Read(StrRef(bad.c_str()), &e);
    StrBuf text;
    e.Fmt(text);
    EXPECT_EQ(
        text,
        StrRef(("Chunk map format error: 'disk', '" + bad + "', 'digest mismatch!'").c_str()));
    EXPECT_EQ(back.ChunkCount(), 0u);

    // The Error is cleared before each step; otherwise the failure before it would satisfy the
    // next check.
    e.Clear();
    back.Read(StrRef((dir + "/missing").c_str()), &e);
    EXPECT_TRUE(e.Test());
    e.Clear();
    back.Create(StrRef((dir + "/missing").c_str()), &e);
    EXPECT_TRUE(e.Test());

    // Nothing reached the path: an error, never a quiet success.
    e.Clear();
    m.Write(StrRef((dir + "/no/such/map").c_str()), &e);
    EXPECT_TRUE(e.Test());
    e.Clear();
    std::string busy = dir + "/busy";
    mkdir(busy.c_str(), 0755);
    // A directory with something in it can neither be replaced by a rename nor removed with rmdir,
    // so the write has no way to succeed.
    WriteBytes(busy + "/inside", "x");
    m.Write(StrRef(busy.c_str()), &e);
    EXPECT_TRUE(e.Test());

    // A map already in error is not rebuilt.
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    // The Error still holds the failed write, on purpose, and f has no path set. Create has to
    // leave that error in place.
    m.Create(f.get(), &e);
    EXPECT_TRUE(e.Test());
}

} // namespace
