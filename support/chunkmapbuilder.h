// ChunkMapBuilder: builds the bytes of a chunk map (version byte, one length and BLAKE3 digest
// a chunk, the digest of it all) from a file's bytes fed in any pieces. Leans on the chunker,
// BLAKE3, MD5 and StrBuf.
#pragma once

#include "support/strbuf.h"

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

    class Impl;

private:
    std::unique_ptr<Impl> chunker;
    std::unique_ptr<StrBuf> result;
    bool finished = false;
};
