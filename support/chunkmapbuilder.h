// ChunkMapBuilder: builds the bytes of a chunk map (version byte, one length and BLAKE3 digest
// a chunk, the digest of it all) from a file's bytes fed in any pieces. Leans on the chunker,
// BLAKE3, MD5 and StrBuf.
#pragma once

#include "support/strbuf.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class Error;
class MD5;

class ChunkMapBuilder
{
public:
    // md5, when given, also receives every byte.
    explicit ChunkMapBuilder(MD5 *md5 = nullptr);
    ~ChunkMapBuilder();
    ChunkMapBuilder(const ChunkMapBuilder &) = delete;
    ChunkMapBuilder &operator=(const ChunkMapBuilder &) = delete;

    void Update(const char *data, int len);
    // Room for len more bytes, filled by the caller (a front part may do) and handed over by
    // Commit with the count filled: the bytes go in without a copy.
    char *Room(int len);
    void Commit(int len);
    void Finish(Error *e);

    // The map bytes; complete after Finish.
    StrBuf *GetResult() { return result.get(); }
    std::unique_ptr<StrBuf> TakeResult() { return std::move(result); }

    // The map bytes of len bytes in memory, the same as fed through Update: the cut candidates
    // are searched and the chunks digested by a few threads, the calling one among them; a
    // thread that cannot start leaves its share to the calling one.
    static std::unique_ptr<StrBuf> BuildParallel(const char *data, size_t len);
    // The same for a source of len bytes, which fill(to, offset, n) copies in (false when it
    // cannot give all n, from any thread): taken a window of some tens of MiB at a time, so
    // that memory stays flat in the size. Null when a fill failed.
    using Fill = std::function<bool(char *to, uint64_t offset, size_t n)>;
    static std::unique_ptr<StrBuf> BuildParallel(uint64_t len, const Fill &fill);
    // Below this size the threads cost more than they save.
    static constexpr size_t ParallelMinSize = 4 << 20;

    class Impl;

private:
    std::unique_ptr<Impl> chunker;
    std::unique_ptr<StrBuf> result;
    bool finished = false;
};
