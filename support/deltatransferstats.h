// DeltaTransferStats: what the delta (chunk-based) transfers of one command cost and saved, kept
// as a handle in the command's Handlers table and reported as performance-tracking lines.
// Leans on LastChance, Tracker and StrMs.
#pragma once

#include "support/handler.h"

#include <cstdint>

class StrBuf;
class StrPtr;

// 0 until a transfer says which kind it was.
enum DeltaTransferType : int32_t
{
    DELTA_TRANSFER_UNKNOWN = 0,
};

struct DeltaTransferTrack
{
    DeltaTransferType type;
    bool trackable;
    int32_t computeTime;
    int32_t files;
    int64_t bytes;
    int32_t chunkMaps;
    int64_t chunkMapBytes;
    int32_t chunks;
    int64_t chunkBytes;
    int32_t fallbacks;
    int32_t thresholds;
    int32_t fallbackTime;
};

class DeltaTransferStats : public LastChance
{
public:
    // Null texts count as 0.
    DeltaTransferStats(const StrPtr *computeTime, const StrPtr *files, const StrPtr *bytes,
                       const StrPtr *chunkMaps, const StrPtr *chunkMapBytes, const StrPtr *chunks,
                       const StrPtr *chunkBytes, DeltaTransferType type = DELTA_TRANSFER_UNKNOWN);
    ~DeltaTransferStats() override = default;

    DeltaTransferStats &operator+=(const DeltaTransferStats &other);
    void SetTransfers(const DeltaTransferStats &other);
    void ClearTransfers();
    void Clear();

    bool Trackable(int level) const;
    bool TrackReport(int level, StrBuf &out) const { return TrackReport(level, nullptr, out); }
    bool TrackReport(int level, const char *label, StrBuf &out) const;
    bool GetTrack(int level, DeltaTransferTrack *track) const;

    DeltaTransferType type;
    int32_t computeTime;
    int32_t files;
    int64_t bytes;
    int32_t chunkMaps;
    int64_t chunkMapBytes;
    int32_t chunks;
    int64_t chunkBytes;
    int32_t fallbacks = 0;
    int32_t thresholds = 0;
    int32_t fallbackTime = 0;
    bool accumulated = false;
};
