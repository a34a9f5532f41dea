// ChunkMap: a file described as content-defined chunks, each a length and a BLAKE3 digest, closed
// by the digest of the map itself; parsed, iterated, compared and checked against a size and the
// delta-transfer threshold. Leans on StrBuf, Error, BLAKE3 and the tunables; ChunkMapBuilder
// makes the bytes.
#pragma once

#include "support/strbuf.h"

#include <cstdint>
#include <memory>

class ChunkVArray;
class ChunkVTree;
class Error;
class FileSys;
class MD5;

class ChunkMap
{
public:
    struct Chunk
    {
        StrBuf hash; // 64 upper-case hexadecimal digits
        uint32_t size = 0;
        int64_t offset = 0;
    };

    static constexpr uint64_t GetCDCMinSize() { return 128000; }
    static constexpr uint64_t GetCDCAvgSize() { return 256000; }
    static constexpr uint64_t GetCDCMaxSize() { return 1024000; }
    static constexpr int HashSize = 32;
    static constexpr int RecordSize = 4 + HashSize;

    ChunkMap();
    ChunkMap(const StrPtr &bytes, Error *e);
    ~ChunkMap();
    ChunkMap(const ChunkMap &) = delete;
    ChunkMap &operator=(const ChunkMap &) = delete;
    ChunkMap &operator=(ChunkMap &&other) noexcept;

    // The caller's buffer, not owned; it must outlive the map.
    void SetBuf(StrBuf *buf, Error *e);
    void CopyBuf(const StrPtr &bytes, Error *e);
    // Takes over map bytes that a builder made.
    void TakeBuf(std::unique_ptr<StrBuf> bytes, const char *source, Error *e);
    bool Parse(const char *source, const char *file, Error *e);

    // Builds the map of a file: by path (opened as a binary file), or of an open file, whose
    // position is kept; md5, when given, receives the MD5 of the content.
    // guard: the FileGuardBits the file at path is opened with.
    void Create(const StrPtr &path, Error *e, int guard = 0);
    void Create(FileSys *f, Error *e, MD5 *md5 = nullptr);
    // Map files: written through a temporary file renamed over the path and left read-only.
    void Write(const StrPtr &path, Error *e);
    void Read(const StrPtr &path, Error *e);

    bool GetNextChunk(Chunk &c);
    void ResetIterator();

    uint8_t GetVersion() const { return version; }
    uint64_t ChunkCount() const { return chunkCount; }
    const StrBuf *GetBuf() const { return buf; }
    const unsigned char *GetVerifyHash() const { return verifyHash; }
    void GetVerifyHash(StrBuf &out) const;

    bool Validate(int64_t expectedSize, Error *e);
    int64_t GetFileSize();
    ChunkVTree *AsVTree(Error *e);
    // This map's chunks, in order and each hash once, that the other map lacks.
    ChunkVArray *Diff(ChunkMap &other, Error *e);
    bool BelowThreshold(uint64_t needed, StrBuf *why, bool transfer);
    void DumpJSON(StrBuf &out);

private:
    void FreeBuf();

    uint8_t version = 0;
    uint64_t chunkCount = 0;
    StrBuf *buf;
    bool ownBuf = true;
    unsigned char verifyHash[HashSize] = {};
    const unsigned char *next = nullptr;
    int64_t nextOffset = 0;
};
