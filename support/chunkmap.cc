// ChunkMap: parsing and walking the map bytes, the set operations over chunk hashes, the size
// check, the delta threshold and the JSON dump. Leans on BLAKE3, StrOps, the chunk containers,
// nlohmann-json and the tunables; maps from and to files are in sys/chunkmapfile.cc.
#include "support/chunkmap.h"

#include "msgs/msgdm2.h"
#include "support/blake3.h"
#include "support/chunkvarray.h"
#include "support/chunkvtree.h"
#include "support/error.h"
#include "support/strops.h"
#include "support/zvtunable.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace {

// Holds a chunk list as raw bytes and reads it in place: a version byte, 36-byte records, then a
// 32-byte digest. SetBuf, CopyBuf and TakeBuf swap in new bytes and end in Parse, which checks
// layout and digest before it sets chunkCount. Every walk goes through GetNextChunk and shares one
// cursor, next and nextOffset, so two walks of the same map cannot be interleaved; GetFileSize,
// AsVTree, Diff and DumpJSON rewind it before and after their own.
void FormatError(Error *e, const char *source, const char *file, const char *text)
{
    e->Set(MsgDm2::ChunkMapFormat) << source << file << text;
}

} // namespace

ChunkMap::ChunkMap() : buf(new StrBuf) {}

// Delegates first because buf has no initializer: CopyBuf begins by freeing the old buffer, which
// must be a real one.
ChunkMap::ChunkMap(const StrPtr &bytes, Error *e) : ChunkMap()
{
    CopyBuf(bytes, e);
}

ChunkMap::~ChunkMap()
{
    FreeBuf();
}

// Drops the cursor too, since next points into the buffer being released. chunkCount stays as it
// was until Parse or the move assignment sets it.
void ChunkMap::FreeBuf()
{
    if (ownBuf)
        delete buf;
    buf = nullptr;
    ownBuf = false;
    next = nullptr;
    nextOffset = 0;
}

ChunkMap &ChunkMap::operator=(ChunkMap &&other) noexcept
{
    if (this == &other)
        return *this;
    FreeBuf();
    buf = other.buf;
    ownBuf = other.ownBuf;
    std::memcpy(verifyHash, other.verifyHash, HashSize);
    chunkCount = other.chunkCount;
    version = other.version;
    // The source gives up its buffer, so only one map deletes it; a walk begun on either side does
    // not carry over.
    other.buf = nullptr;
    other.ownBuf = false;
    other.chunkCount = 0;
    other.next = nullptr;
    return *this;
}

void ChunkMap::SetBuf(StrBuf *b, Error *e)
{
    FreeBuf();
    buf = b;
    ownBuf = false;
    Parse("SetBuf", "", e);
}

void ChunkMap::CopyBuf(const StrPtr &bytes, Error *e)
{
    FreeBuf();
    buf = new StrBuf(bytes);
    ownBuf = true;
    Parse("CopyBuf", "", e);
}

void ChunkMap::TakeBuf(std::unique_ptr<StrBuf> bytes, const char *source, Error *e)
{
    FreeBuf();
    buf = bytes.release();
    ownBuf = true;
    Parse(source, "", e);
}

bool ChunkMap::Parse(const char *source, const char *file, Error *e)
{
    // Zeroed up front, so a map that fails any check below reports no chunks.
    chunkCount = 0;
    ResetIterator();
    int len = buf ? buf->Length() : 0;
    if (len <= HashSize) {
        FormatError(e, source, file, "minimum size");
        return false;
    }
    // A valid length is 33 + 36n: 33 bytes make an empty map, 105 bytes make (105 - 1 - 32) / 36 =
    // 2 chunks.
    if ((len - 1 - HashSize) % RecordSize != 0) {
        FormatError(e, source, file, "bad chunk space");
        return false;
    }
    const unsigned char *b = buf->UText();
    if (b[0] != version) {
        FormatError(e, source, file, "unsupported version!");
        return false;
    }
    unsigned char computed[HashSize];
    // The digest covers the version byte and all records, but not itself.
    BLAKE3::Digest(buf->Text(), len - HashSize, computed);
    // Only the first half of the digest is compared.
    if (std::memcmp(computed, b + len - HashSize, HashSize / 2) != 0) {
        FormatError(e, source, file, "digest mismatch!");
        return false;
    }
    std::memcpy(verifyHash, b + len - HashSize, HashSize);
    chunkCount = static_cast<uint64_t>((len - 1 - HashSize) / RecordSize);
    return true;
}

void ChunkMap::ResetIterator()
{
    next = nullptr;
    nextOffset = 0;
}

bool ChunkMap::GetNextChunk(Chunk &c)
{
    if (!buf || !buf->Length())
        return false;
    const unsigned char *b = buf->UText();
    const unsigned char *end = b + buf->Length();
    // A null cursor means the walk has not begun; the first record follows the version byte.
    if (!next) {
        next = b + 1;
        nextOffset = 0;
    }
    if (next + 4 >= end) {
        std::fputs("past buffer!\n", stderr);
        return false;
    }
    // The verify hash, or bytes too few for a whole record.
    if (end - next < RecordSize + HashSize)
        return false;
    // Sizes are stored low byte first, whatever the host's order: 00 F4 01 00 reads as 128000.
    c.size = static_cast<uint32_t>(next[0]) | static_cast<uint32_t>(next[1]) << 8 |
             static_cast<uint32_t>(next[2]) << 16 | static_cast<uint32_t>(next[3]) << 24;
    // Records hold no offset; it is the sum of the sizes before this one.
    c.offset = nextOffset;
    c.hash.Clear();
    StrOps::OtoX(next + 4, HashSize, c.hash);
    next += RecordSize;
    nextOffset += c.size;
    return true;
}

void ChunkMap::GetVerifyHash(StrBuf &out) const
{
    StrOps::OtoX(verifyHash, HashSize, out);
}

// Walks from where the cursor stands, so it must be at the start, as Parse leaves it. Sizes of
// 128000 then 5000 pass for 133000; 5000 then 128000 fail at the second chunk.
bool ChunkMap::Validate(int64_t expectedSize, Error *e)
{
    Chunk c;
    int64_t total = 0;
    int64_t end = -1;
    bool havePrevious = false;
    uint32_t previous = 0;
    while (GetNextChunk(c)) {
        // Only the last chunk may be short, so a chunk is judged once the next one shows.
        if (c.size > GetCDCMaxSize() || (havePrevious && previous < GetCDCMinSize())) {
            FormatError(e, "", "", "bad chunk size");
            return false;
        }
        if (end >= 0 && c.offset != end) {
            FormatError(e, "", "", "chunk out of order");
            return false;
        }
        end = c.offset + c.size;
        total += c.size;
        previous = c.size;
        havePrevious = true;
    }
    if (total != expectedSize) {
        FormatError(e, "", "", "map size does not match expected size");
        return false;
    }
    ResetIterator();
    return true;
}

int64_t ChunkMap::GetFileSize()
{
    ResetIterator();
    Chunk c;
    int64_t total = 0;
    while (GetNextChunk(c))
        total += c.size;
    ResetIterator();
    return total;
}

// The caller owns the tree, which is returned even when an error cut the walk short.
ChunkVTree *ChunkMap::AsVTree(Error *e)
{
    ResetIterator();
    ChunkVTree *tree = new ChunkVTree;
    Chunk c;
    while (!e->Test() && GetNextChunk(c))
        tree->Put(&c, e, VVarTree::PutAddOrReplace);
    ResetIterator();
    return tree;
}

// Against a map holding only B, the sequence A, B, A, C gives A, C: theirs filters out B and
// listed the second A. The caller owns the result, partial if e is set.
ChunkVArray *ChunkMap::Diff(ChunkMap &other, Error *e)
{
    ChunkVArray *result = new ChunkVArray;
    std::unique_ptr<ChunkVTree> theirs(other.AsVTree(e));
    ChunkVTree listed;
    ResetIterator();
    Chunk c;
    while (!e->Test() && GetNextChunk(c)) {
        if (theirs->Get(&c) || listed.Get(&c))
            continue;
        listed.Put(&c, e, VVarTree::PutAdd);
        *result->New() = new Chunk(c);
    }
    ResetIterator();
    return result;
}

bool ChunkMap::BelowThreshold(uint64_t needed, StrBuf *why, bool transfer)
{
    uint64_t t = static_cast<uint64_t>(
        zvtunable.Value(transfer ? ZVT_NET_DELTA_TRANSFER_THRESHOLD : ZVT_NET_DELTA_RPL_THRESHOLD));
    if (t == 0) {
        if (why)
            why->Set("net.delta.transfer.threshold=0");
        return false;
    }
    // Multiplying both sides avoids rounding: at threshold 50 with 10 chunks, 5 needed passes (500
    // <= 500), while 6 fails and reports 50/60.
    if (needed * 100 <= t * chunkCount)
        return true;
    if (why) {
        // A map without chunks gives the needed count itself rather than a division by zero.
        uint64_t actual = needed * 100 / (chunkCount ? chunkCount : 1);
        *why << "net.delta.transfer.threshold set/actual " << static_cast<long long>(t) << "/"
             << static_cast<long long>(actual);
    }
    return false;
}

// Appends to out, keeping what it already holds.
void ChunkMap::DumpJSON(StrBuf &out)
{
    ResetIterator();
    nlohmann::json chunks = nlohmann::json::array();
    Chunk c;
    while (GetNextChunk(c))
        chunks.push_back({{"hash", c.hash.Text()}, {"offset", c.offset}, {"size", c.size}});
    StrBuf verify;
    GetVerifyHash(verify);
    nlohmann::json map = {{"chunks", chunks}, {"verify_hash", verify.Text()}, {"version", version}};
    std::string text = map.dump(4);
    out.Append(text.data(), static_cast<unsigned>(text.size()));
    out.Append("\n");
    ResetIterator();
}
