// DeltaTransferStats: adding, copying and clearing the counters, the tracking test and the report
// lines. Leans on Tracker for the thresholds and StrMs for the times.
#include "support/deltatransferstats.h"

#include "support/strbuf.h"
#include "support/strms.h"
#include "support/tracker.h"

#include <climits>

namespace {

// Times and counts are kept in 32 bits and go through here; byte totals need 64 and go through
// Int64.
int32_t Int(const StrPtr *s)
{
    return s ? static_cast<int32_t>(s->Atoi64()) : 0;
}

int64_t Int64(const StrPtr *s)
{
    return s ? s->Atoi64() : 0;
}

// The grid compares ints; larger counts are over every threshold anyway.
int Clamp(int64_t v)
{
    // A plain cast would turn 3000000000 into -1294967296, which would pass as under the
    // threshold.
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Rows of the tracking grid.
constexpr TrackerType trackFiles = 56;
constexpr TrackerType trackChunks = 57;
constexpr TrackerType trackBytes = 58;
constexpr TrackerType trackMs = 59;
constexpr TrackerType trackFallbacks = 60;

} // namespace

// Only the transfer counters come from the texts; the fallback counters and the accumulated flag
// keep the initial values given in the class.
DeltaTransferStats::DeltaTransferStats(const StrPtr *computeTimeText, const StrPtr *filesText,
                                       const StrPtr *bytesText, const StrPtr *chunkMapsText,
                                       const StrPtr *chunkMapBytesText, const StrPtr *chunksText,
                                       const StrPtr *chunkBytesText, DeltaTransferType t)
    : type(t), computeTime(Int(computeTimeText)), files(Int(filesText)), bytes(Int64(bytesText)),
      chunkMaps(Int(chunkMapsText)), chunkMapBytes(Int64(chunkMapBytesText)),
      chunks(Int(chunksText)), chunkBytes(Int64(chunkBytesText))
{
}

DeltaTransferStats &DeltaTransferStats::operator+=(const DeltaTransferStats &o)
{
    // The first known type is kept; a later, different one does not replace it.
    if (type == DELTA_TRANSFER_UNKNOWN)
        type = o.type;
    computeTime += o.computeTime;
    files += o.files;
    bytes += o.bytes;
    chunkMaps += o.chunkMaps;
    chunkMapBytes += o.chunkMapBytes;
    chunks += o.chunks;
    chunkBytes += o.chunkBytes;
    fallbacks += o.fallbacks;
    thresholds += o.thresholds;
    fallbackTime += o.fallbackTime;
    // Set even when everything added was 0.
    accumulated = true;
    return *this;
}

// Overwrites the transfer counters where += would add to them, and leaves fallbacks, thresholds
// and fallbackTime as they are.
void DeltaTransferStats::SetTransfers(const DeltaTransferStats &o)
{
    if (type == DELTA_TRANSFER_UNKNOWN)
        type = o.type;
    computeTime = o.computeTime;
    files = o.files;
    bytes = o.bytes;
    chunkMaps = o.chunkMaps;
    chunkMapBytes = o.chunkMapBytes;
    chunks = o.chunks;
    chunkBytes = o.chunkBytes;
    accumulated = true;
}

// Keeps the fallback counters, the type and the accumulated flag; Clear resets all of these but
// the type.
void DeltaTransferStats::ClearTransfers()
{
    computeTime = files = chunkMaps = chunks = 0;
    bytes = chunkMapBytes = chunkBytes = 0;
}

void DeltaTransferStats::Clear()
{
    ClearTransfers();
    fallbacks = thresholds = fallbackTime = 0;
    accumulated = false;
}

// One value over its threshold at this level is enough. The two times are tested separately
// against the same row, so their sum does not count.
bool DeltaTransferStats::Trackable(int level) const
{
    Tracker t(level);
    return t.Over(trackBytes, Clamp(bytes)) || t.Over(trackMs, computeTime) ||
           t.Over(trackMs, fallbackTime) || t.Over(trackFiles, files) ||
           t.Over(trackFallbacks, fallbacks) || t.Over(trackChunks, chunks);
}

bool DeltaTransferStats::TrackReport(int level, const char *label, StrBuf &out) const
{
    // Below the thresholds out is left untouched, and false tells the caller that nothing was
    // written.
    if (!Trackable(level))
        return false;
    out << "--- deltatransfer ";
    if (label)
        out << "(" << label << ") ";
    // The saving is net of what was sent instead: 1000000 bytes of files, 20000 of chunk maps and
    // 150000 of chunks leave 830000. It is negative when maps and chunks outweigh the files.
    out << "compute-time+bytes-saved " << StrMs(computeTime) << "+"
        << static_cast<long long>(bytes - chunkMapBytes - chunkBytes) << "\n";
    out << "---   files+bytes " << files << "+" << static_cast<long long>(bytes) << "\n";
    out << "---   chunkmaps+bytes " << chunkMaps << "+" << static_cast<long long>(chunkMapBytes)
        << "\n";
    out << "---   chunks+bytes " << chunks << "+" << static_cast<long long>(chunkBytes) << "\n";
    // The line is left out altogether when nothing fell back, whatever the other two values hold.
    if (fallbacks)
        out << "---   fallbacks+threshold+time " << fallbacks << "+" << thresholds << "+"
            << StrMs(fallbackTime) << "\n";
    return true;
}

// Unlike TrackReport, this fills the record below the thresholds too and stores the verdict in
// trackable. The values are assigned by position, so their order must follow the fields of
// DeltaTransferTrack.
bool DeltaTransferStats::GetTrack(int level, DeltaTransferTrack *t) const
{
    if (!t)
        return false;
    *t = {type,          Trackable(level), computeTime, files,     bytes,      chunkMaps,
          chunkMapBytes, chunks,           chunkBytes,  fallbacks, thresholds, fallbackTime};
    return true;
}
