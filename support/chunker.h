// The content-defined chunker: cuts a byte stream into chunks whose boundaries depend on the
// content alone (a rolling gear hash), so an insertion moves boundaries only near it. Templated
// on the gear table; self-contained.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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
        pending.reserve(2 * c.max_size);
    }
    virtual ~ChunkerTmpl() = default;

    // More data; a null pointer or zero length says the data is complete.
    void Process(const uint8_t *data, size_t size)
    {
        bool complete = data == nullptr || size == 0;
        if (!complete)
            pending.insert(pending.end(), data, data + size);
        size_t start = 0;
        size_t left = pending.size();
        while (left >= config.max_size || (complete && left > 0)) {
            size_t n = FindChunkBoundary(pending.data() + start, left);
            HandleChunk(pending.data() + start, n);
            start += n;
            left -= n;
        }
        if (start) {
            std::memmove(pending.data(), pending.data() + start, left);
            pending.resize(left);
        }
    }
    void Finalize() { Process(nullptr, 0); }

    // The size of the chunk at the front of len bytes.
    size_t FindChunkBoundary(const uint8_t *data, size_t len) const
    {
        if (len <= config.min_size)
            return len;
        if (len > config.max_size)
            len = config.max_size;
        uint64_t hash = ~uint64_t(0);
        size_t fallback = len;
        uint64_t mask = 0;
        size_t minSize = config.min_size;
        for (size_t i = minSize > 64 ? minSize - 64 : 0; i < minSize; ++i)
            hash = (hash << 1) + gear[data[i]];
        for (size_t i = minSize; i < len; ++i) {
            if ((hash & mask) == 0) {
                if (hash <= threshold)
                    return i;
                fallback = i;
                mask = MaskAbove(hash);
            }
            hash = (hash << 1) + gear[data[i]];
        }
        return (hash & mask) != 0 ? fallback : len;
    }

    const Config &GetConfig() const { return config; }
    uint64_t Threshold() const { return threshold; }

protected:
    virtual void HandleChunk(const uint8_t *data, size_t len) = 0;

private:
    // All ones shifted left just far enough to miss every bit of hash; 0 when bit 63 is set.
    static uint64_t MaskAbove(uint64_t hash)
    {
        int bits = std::bit_width(hash);
        return bits >= 64 ? 0 : ~uint64_t(0) << bits;
    }

    Config config;
    uint64_t threshold;
    std::vector<uint8_t> pending;
};

using Chunker64 = ChunkerTmpl<internal::gear64>;

} // namespace cdc_ft::fastcdc
