// ChunkMapBuilder: the chunker's chunks become 36-byte records, gathered 10000 at a time before
// they join the map and its running digest. Leans on the chunker, BLAKE3 and MD5.
#include "support/chunkmapbuilder.h"

#include "support/blake3.h"
#include "support/chunker.h"
#include "support/chunkmap.h"
#include "support/md5.h"

namespace {

constexpr int recordSize = 4 + BLAKE3::Size;
constexpr int recordsPerFlush = 9999;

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
        uint32_t n = static_cast<uint32_t>(len);
        r[0] = static_cast<unsigned char>(n);
        r[1] = static_cast<unsigned char>(n >> 8);
        r[2] = static_cast<unsigned char>(n >> 16);
        r[3] = static_cast<unsigned char>(n >> 24);
        BLAKE3::Digest(reinterpret_cast<const char *>(data), static_cast<int>(len), r + 4);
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
