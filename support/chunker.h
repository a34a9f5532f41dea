// The content-defined chunker: cuts a byte stream into chunks whose boundaries depend on the
// content alone (a rolling gear hash), so an insertion moves boundaries only near it. Templated
// on the gear table; self-contained.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace cdc_ft::fastcdc {

struct Config
{
    uint64_t min_size;
    uint64_t avg_size;
    uint64_t max_size;
};

namespace internal {
// One value per byte value (support/chunkgear64.cc, generated).
extern const uint64_t gear64[256];
} // namespace internal

// Derived classes receive the chunks through HandleChunk, in order, without gaps.
template <const uint64_t *gear> class ChunkerTmpl
{
public:
    explicit ChunkerTmpl(const Config &c)
        : config(c), threshold(~uint64_t(0) / (c.avg_size - c.min_size + 1))
    {
    }
    virtual ~ChunkerTmpl() = default;

    // More data; a null pointer or zero length says the data is complete.
    void Process(const uint8_t *data, size_t size)
    {
        if (data && size) {
            std::memcpy(Room(size), data, size);
            used += size;
        }
        Cut(!data || !size);
    }

    // Room for size more bytes, which the caller fills (all or a front part of them) and then
    // hands over with Commit: the data goes in without a copy.
    uint8_t *Room(size_t size)
    {
        // The consumed front is dropped only when the new data would not fit behind it, so each
        // byte moves at most about once.
        if (used + size > capacity) {
            size_t left = used - start;
            size_t want = std::max(4 * config.max_size, left + size);
            if (want > capacity) {
                std::unique_ptr<uint8_t[]> grown(new uint8_t[want]);
                if (left)
                    std::memcpy(grown.get(), pending.get() + start, left);
                pending = std::move(grown);
                capacity = want;
            } else if (left) {
                std::memmove(pending.get(), pending.get() + start, left);
            }
            start = 0;
            used = left;
        }
        return pending.get() + used;
    }
    void Commit(size_t size)
    {
        used += size;
        Cut(false);
    }

    void Finalize() { Process(nullptr, 0); }

    // The size of the chunk at the front of len bytes.
    size_t FindChunkBoundary(const uint8_t *data, size_t len) const
    {
        if (len <= config.min_size)
            return len;
        if (len > config.max_size)
            len = config.max_size;
        // The first cut below the threshold is the boundary; only without one does the scan
        // that also remembers the fallback run.
        if (config.min_size >= window) {
            size_t cut = FirstBelowThreshold(data, config.min_size, len);
            if (cut < len)
                return cut;
        }
        return ScanWithFallback(data, len);
    }

    const Config &GetConfig() const { return config; }
    uint64_t Threshold() const { return threshold; }

protected:
    virtual void HandleChunk(const uint8_t *data, size_t len) = 0;

private:
    // Hands over every chunk the pending data holds for certain: all of it once complete.
    void Cut(bool complete)
    {
        size_t left = used - start;
        while (left >= config.max_size || (complete && left > 0)) {
            size_t n = FindChunkBoundary(pending.get() + start, left);
            HandleChunk(pending.get() + start, n);
            start += n;
            left -= n;
        }
        if (!left)
            start = used = 0;
    }

    // The hash seen before byte i holds the bytes i-64 to i-1 alone: each step shifts the
    // oldest one out.
    static constexpr size_t window = 64;
    static constexpr size_t lanes = 4;
    static constexpr size_t stripe = 4096;

    static uint64_t Roll(uint64_t hash, uint8_t byte) { return (hash << 1) + gear[byte]; }

    // The hash seen before byte at (at >= window).
    static uint64_t HashBefore(const uint8_t *data, size_t at)
    {
        uint64_t hash = 0;
        for (size_t i = at - window; i < at; ++i)
            hash = Roll(hash, data[i]);
        return hash;
    }

    // The first i in [from, to) whose hash is at most the threshold, else to; from >= window.
    // Four stripes are hashed side by side (independent chains keep the core busy); the group
    // that holds a cut is searched again one byte at a time for the first.
    size_t FirstBelowThreshold(const uint8_t *data, size_t from, size_t to) const
    {
        const uint64_t limit = threshold;
        size_t at = from;
        for (; to - at >= lanes * stripe; at += lanes * stripe) {
            const uint8_t *p0 = data + at;
            const uint8_t *p1 = p0 + stripe;
            const uint8_t *p2 = p1 + stripe;
            const uint8_t *p3 = p2 + stripe;
            uint64_t h0 = HashBefore(data, at);
            uint64_t h1 = HashBefore(data, at + stripe);
            uint64_t h2 = HashBefore(data, at + 2 * stripe);
            uint64_t h3 = HashBefore(data, at + 3 * stripe);
            for (size_t i = 0; i < stripe; ++i) {
                // A branch per stripe, each well predicted: a cut in stripe k ends the search,
                // and an earlier cut can only lie in the stripes before it.
                if (h0 <= limit) [[unlikely]]
                    return at + i;
                if (h1 <= limit) [[unlikely]]
                    return FirstBelowThresholdSerial(data, at, at + stripe + i + 1);
                if (h2 <= limit) [[unlikely]]
                    return FirstBelowThresholdSerial(data, at, at + 2 * stripe + i + 1);
                if (h3 <= limit) [[unlikely]]
                    return FirstBelowThresholdSerial(data, at, at + 3 * stripe + i + 1);
                h0 = Roll(h0, p0[i]);
                h1 = Roll(h1, p1[i]);
                h2 = Roll(h2, p2[i]);
                h3 = Roll(h3, p3[i]);
            }
        }
        return FirstBelowThresholdSerial(data, at, to);
    }

    size_t FirstBelowThresholdSerial(const uint8_t *data, size_t from, size_t to) const
    {
        uint64_t hash = HashBefore(data, from);
        for (size_t i = from; i < to; ++i) {
            if (hash <= threshold)
                return i;
            hash = Roll(hash, data[i]);
        }
        return to;
    }

    // Without a cut below the threshold the boundary falls where the hash last had no more
    // significant bits than any before it (or at len).
    size_t ScanWithFallback(const uint8_t *data, size_t len) const
    {
        uint64_t hash = ~uint64_t(0);
        size_t fallback = len;
        uint64_t mask = 0;
        size_t minSize = config.min_size;
        for (size_t i = minSize > window ? minSize - window : 0; i < minSize; ++i)
            hash = Roll(hash, data[i]);
        for (size_t i = minSize; i < len; ++i) {
            if ((hash & mask) == 0) {
                if (hash <= threshold)
                    return i;
                fallback = i;
                mask = MaskAbove(hash);
            }
            hash = Roll(hash, data[i]);
        }
        return (hash & mask) != 0 ? fallback : len;
    }

    // All ones shifted left just far enough to miss every bit of hash; 0 when bit 63 is set.
    static uint64_t MaskAbove(uint64_t hash)
    {
        int bits = std::bit_width(hash);
        return bits >= 64 ? 0 : ~uint64_t(0) << bits;
    }

    Config config;
    uint64_t threshold;
    std::unique_ptr<uint8_t[]> pending;
    size_t capacity = 0;
    size_t start = 0; // where the unconsumed bytes of pending begin
    size_t used = 0;  // where they end
};

using Chunker64 = ChunkerTmpl<internal::gear64>;

} // namespace cdc_ft::fastcdc
