// ChunkMapBuilder: the chunker's chunks become 36-byte records, gathered 10000 at a time before
// they join the map and its running digest; or, for bytes in memory, found and digested by a few
// threads. Leans on the chunker, BLAKE3, MD5 and std::thread.
#include "support/chunkmapbuilder.h"

#include "support/blake3.h"
#include "support/chunker.h"
#include "support/chunkmap.h"
#include "support/md5.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int recordSize = 4 + BLAKE3::Size;
constexpr int recordsPerFlush = 9999;

void PutRecord(unsigned char *r, const uint8_t *data, size_t len)
{
    uint32_t n = static_cast<uint32_t>(len);
    r[0] = static_cast<unsigned char>(n);
    r[1] = static_cast<unsigned char>(n >> 8);
    r[2] = static_cast<unsigned char>(n >> 16);
    r[3] = static_cast<unsigned char>(n >> 24);
    BLAKE3::Digest(reinterpret_cast<const char *>(data), static_cast<int>(len), r + 4);
}

// The chunker's boundary search alone, for whole buffers.
class Boundaries : public cdc_ft::fastcdc::Chunker64
{
public:
    Boundaries()
        : cdc_ft::fastcdc::Chunker64(
              {ChunkMap::GetCDCMinSize(), ChunkMap::GetCDCAvgSize(), ChunkMap::GetCDCMaxSize()})
    {
    }

protected:
    void HandleChunk(const uint8_t *, size_t) override {}
};

int Workers()
{
    unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 4u));
}

// Runs job(k) for each k below n: 0 in the calling thread, the others each in a thread of
// their own, or in the calling thread when that thread cannot start.
template <class Job> void RunShared(int n, const Job &job)
{
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(n));
    for (int k = 1; k < n; ++k) {
        try {
            threads.emplace_back(job, k);
        } catch (const std::system_error &) {
            job(k);
        }
    }
    job(0);
    for (std::thread &t : threads)
        t.join();
}

} // namespace

class ChunkMapBuilder::Impl : public cdc_ft::fastcdc::Chunker64
{
public:
    Impl(MD5 *m, StrBuf *r)
        : cdc_ft::fastcdc::Chunker64(
              {ChunkMap::GetCDCMinSize(), ChunkMap::GetCDCAvgSize(), ChunkMap::GetCDCMaxSize()}),
          md5(m), result(r)
    {
    }

    void Write(const char *data, int len)
    {
        result->Append(data, static_cast<unsigned>(len));
        digest.Update(data, len);
    }

    void Flush()
    {
        Write(records, recordCount * recordSize);
        recordCount = 0;
    }

    void Digest(unsigned char out[BLAKE3::Size]) { digest.Final(out); }

protected:
    void HandleChunk(const uint8_t *data, size_t len) override { HandleOneChunk(data, len); }

private:
    void HandleOneChunk(const uint8_t *data, size_t len)
    {
        if (recordCount == recordsPerFlush)
            Flush();
        unsigned char *r = reinterpret_cast<unsigned char *>(records) + recordCount * recordSize;
        PutRecord(r, data, len);
        ++recordCount;
        if (md5)
            md5->Update(reinterpret_cast<const char *>(data), len);
    }

    BLAKE3 digest;
    MD5 *md5;
    StrBuf *result;
    char records[(recordsPerFlush + 1) * recordSize];
    int recordCount = 0;
};

ChunkMapBuilder::ChunkMapBuilder(MD5 *md5) : result(std::make_unique<StrBuf>())
{
    chunker = std::make_unique<Impl>(md5, result.get());
    char version = 0;
    chunker->Write(&version, 1);
}

ChunkMapBuilder::~ChunkMapBuilder() = default;

void ChunkMapBuilder::Update(const char *data, int len)
{
    if (finished || len <= 0)
        return;
    chunker->Process(reinterpret_cast<const uint8_t *>(data), static_cast<size_t>(len));
}

char *ChunkMapBuilder::Room(int len)
{
    return reinterpret_cast<char *>(chunker->Room(len > 0 ? static_cast<size_t>(len) : 0));
}

void ChunkMapBuilder::Commit(int len)
{
    if (!finished && len > 0)
        chunker->Commit(static_cast<size_t>(len));
}

void ChunkMapBuilder::Finish(Error *)
{
    if (finished)
        return;
    chunker->Finalize();
    chunker->Flush();
    unsigned char verify[BLAKE3::Size];
    chunker->Digest(verify);
    result->Append(reinterpret_cast<const char *>(verify), BLAKE3::Size);
    finished = true;
}

namespace {

// Pieces small enough that a thread slowed by others' work leaves its share to the rest.
constexpr size_t piece = size_t(1) << 20;
// Bytes a source window takes at a time, beside what the window before left unchunked.
constexpr size_t windowSize = 64 * piece;
// The bytes before a cut candidate that its rolling hash holds.
constexpr size_t hashBytes = 64;

struct Window
{
    const uint8_t *data;
    uint8_t *fillTo; // data, to be filled past kept; null when all of it is there
    size_t have;     // bytes in the window
    size_t kept;     // of them, at the front, there already
    uint64_t base;   // the source offset of data[0]
    bool last;       // the source ends with the window
};

// The chunks of one window, in order, as a few threads find and digest them; their records are
// appended to result. Returns the bytes they cover: all of a last window; otherwise a chunk
// only starts where the largest chunk's bytes follow it, and the rest begins the next window.
// Sets failed (and returns 0) when a fill could not give its bytes.
size_t ChunkWindow(const Window &w, const ChunkMapBuilder::Fill *fill, StrBuf &result, bool &failed)
{
    static_assert(ChunkMap::GetCDCMinSize() >= hashBytes, "candidates need a whole window");
    const uint8_t *data = w.data;
    const size_t len = w.have;
    const Boundaries chunker;
    const size_t minSize = ChunkMap::GetCDCMinSize();
    const size_t maxSize = ChunkMap::GetCDCMaxSize();
    const size_t pieces = (len + piece - 1) / piece;

    std::vector<std::vector<size_t>> found(pieces);
    std::atomic<size_t> nextPiece{0};
    std::atomic<size_t> scanned{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> broken{false};
    std::vector<size_t> starts;
    std::atomic<size_t> nextChunk{0};
    unsigned char *records = nullptr;
    size_t used = 0;

    // The candidates in a piece's first bytes, which hash bytes of the piece before; then the
    // boundaries, in order: the first candidate past the minimum size of each chunk, or the
    // chunker's own search of it where none lies within the maximum size.
    auto cut = [&] {
        for (size_t p = 1; p < pieces; ++p) {
            size_t from = p * piece;
            size_t to = std::min(len, from + hashBytes);
            std::vector<size_t> head;
            for (size_t at = chunker.FirstCandidate(data, from, to); at < to;
                 at = chunker.FirstCandidate(data, at + 1, to))
                head.push_back(at);
            found[p].insert(found[p].begin(), head.begin(), head.end());
        }
        size_t next = 0;
        size_t part = 0;
        size_t at = 0;
        while (at < len) {
            size_t left = len - at;
            if (!w.last && left < maxSize)
                break;
            starts.push_back(at);
            if (left <= minSize) {
                at = len;
                continue;
            }
            size_t from = at + minSize;
            size_t end = at + std::min(left, maxSize);
            for (; part < pieces; ++part, next = 0) {
                const std::vector<size_t> &c = found[part];
                while (next < c.size() && c[next] < from)
                    ++next;
                if (next < c.size())
                    break;
            }
            size_t candidate = part < pieces ? found[part][next] : len;
            at = candidate < end ? candidate : at + chunker.FindChunkBoundary(data + at, left);
        }
        used = at;
        starts.push_back(at);
        records = reinterpret_cast<unsigned char *>(
            result.AppendRoom(static_cast<int>((starts.size() - 1) * recordSize)));
    };

    // Each thread fills and searches pieces for cut candidates while any are left (all but the
    // first bytes of each); the one finishing the last piece places the boundaries; then all
    // digest chunks while any are left.
    RunShared(Workers(), [&](int) {
        for (size_t p; (p = nextPiece.fetch_add(1)) < pieces;) {
            size_t from = p * piece;
            size_t to = std::min(len, from + piece);
            size_t fillFrom = std::max(from, w.kept);
            if (w.fillTo && fillFrom < to && !broken.load(std::memory_order_relaxed) &&
                !(*fill)(reinterpret_cast<char *>(w.fillTo + fillFrom), w.base + fillFrom,
                         to - fillFrom))
                broken.store(true, std::memory_order_relaxed);
            std::vector<size_t> &mine = found[p];
            size_t first = from + (p ? hashBytes : 0);
            if (!broken.load(std::memory_order_relaxed))
                for (size_t at = chunker.FirstCandidate(data, first, to); at < to;
                     at = chunker.FirstCandidate(data, at + 1, to))
                    mine.push_back(at);
            if (scanned.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces) {
                if (!broken.load(std::memory_order_relaxed))
                    cut();
                ready.store(true, std::memory_order_release);
                ready.notify_all();
            }
        }
        if (!pieces)
            return;
        ready.wait(false, std::memory_order_acquire);
        size_t count = starts.empty() ? 0 : starts.size() - 1;
        for (size_t i; (i = nextChunk.fetch_add(1, std::memory_order_relaxed)) < count;)
            PutRecord(records + i * recordSize, data + starts[i], starts[i + 1] - starts[i]);
    });
    if (!pieces)
        cut();
    failed = broken.load();
    return failed ? 0 : used;
}

std::unique_ptr<StrBuf> NewMap()
{
    auto result = std::make_unique<StrBuf>();
    result->Extend(0); // the version
    return result;
}

void CloseMap(StrBuf &result)
{
    unsigned char verify[BLAKE3::Size];
    BLAKE3::Digest(result.Text(), result.Length(), verify);
    result.Append(reinterpret_cast<const char *>(verify), BLAKE3::Size);
}

} // namespace

std::unique_ptr<StrBuf> ChunkMapBuilder::BuildParallel(const char *bytes, size_t len)
{
    std::unique_ptr<StrBuf> result = NewMap();
    bool failed = false;
    ChunkWindow({reinterpret_cast<const uint8_t *>(bytes), nullptr, len, len, 0, true}, nullptr,
                *result, failed);
    CloseMap(*result);
    return result;
}

std::unique_ptr<StrBuf> ChunkMapBuilder::BuildParallel(uint64_t len, const Fill &fill)
{
    std::unique_ptr<StrBuf> result = NewMap();
    const size_t capacity =
        static_cast<size_t>(std::min<uint64_t>(len, windowSize + ChunkMap::GetCDCMaxSize()));
    std::unique_ptr<uint8_t[]> window(new uint8_t[capacity ? capacity : 1]);
    uint64_t base = 0;
    size_t kept = 0;
    for (;;) {
        size_t have =
            kept + static_cast<size_t>(std::min<uint64_t>(capacity - kept, len - base - kept));
        bool last = base + have == len;
        bool failed = false;
        size_t used = ChunkWindow({window.get(), window.get(), have, kept, base, last}, &fill,
                                  *result, failed);
        if (failed)
            return nullptr;
        if (last)
            break;
        kept = have - used;
        std::memmove(window.get(), window.get() + used, kept);
        base += used;
    }
    CloseMap(*result);
    return result;
}
