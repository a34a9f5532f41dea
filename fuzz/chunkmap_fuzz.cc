// Chunk-map files from a peer or the disk: the first byte says whether to give the rest a correct
// verify hash (so that the records themselves get read) and which size the map is validated
// against, its verdict held to the rules read off the records; the map is walked, turned into a
// tree, diffed against itself and a one-record map, and dumped. Leans on ChunkMap.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "support/blake3.h"
#include "support/chunkmap.h"
#include "support/chunkvarray.h"
#include "support/chunkvtree.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

// The rules a map from a peer must keep, from the lengths alone: none above the largest chunk,
// none but the last below the least, their sum the size expected.
bool KeepsTheRules(const std::vector<uint32_t> &sizes, int64_t expected)
{
    int64_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] > ChunkMap::GetCDCMaxSize())
            return false;
        if (i + 1 < sizes.size() && sizes[i] < ChunkMap::GetCDCMinSize())
            return false;
        total += sizes[i];
    }
    return total == expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t choice = in.Byte();
    bool sign = choice & 1;
    std::string bytes = in.Rest();
    if (sign) {
        unsigned char verify[32];
        BLAKE3::Digest(bytes.data(), static_cast<int>(bytes.size()), verify);
        bytes.append(reinterpret_cast<char *>(verify), sizeof verify);
    }

    Error e;
    ChunkMap map(StrRef(bytes.data(), static_cast<int>(bytes.size())), &e);
    if (e.Test())
        return 0;
    ChunkMap::Chunk c;
    for (uint64_t n = 0; map.GetNextChunk(c) && n <= map.ChunkCount(); ++n) {
    }
    map.ResetIterator();
    StrBuf text;
    map.GetVerifyHash(text);

    // Validated against its own total, one byte off it, or the total without the last chunk.
    std::vector<uint32_t> sizes;
    while (map.GetNextChunk(c))
        sizes.push_back(c.size);
    int64_t total = map.GetFileSize();
    const int64_t expected[] = {total, total - 1, total + 1,
                                sizes.empty() ? 0 : total - sizes.back()};
    int64_t want = expected[(choice >> 1) & 3];
    map.ResetIterator();
    bool valid = map.Validate(want, &e);
    if (valid != KeepsTheRules(sizes, want) || valid == e.Test())
        std::abort();
    // A map that passed starts over from its first chunk.
    if (valid && !sizes.empty() && (!map.GetNextChunk(c) || c.offset != 0 || c.size != sizes[0]))
        std::abort();
    e.Clear();
    map.ResetIterator();
    map.BelowThreshold(1000, &text, true);
    map.BelowThreshold(0, &text, false);
    std::unique_ptr<ChunkVTree> tree(map.AsVTree(&e));
    e.Clear();

    std::string one(1, '\0');
    one.append("\x05\0\0\0", 4);
    one.append(32, 'a');
    unsigned char verify[32];
    BLAKE3::Digest(one.data(), static_cast<int>(one.size()), verify);
    one.append(reinterpret_cast<char *>(verify), sizeof verify);
    ChunkMap other(StrRef(one.data(), static_cast<int>(one.size())), &e);
    e.Clear();
    std::unique_ptr<ChunkVArray> self(map.Diff(map, &e));
    e.Clear();
    std::unique_ptr<ChunkVArray> there(map.Diff(other, &e));
    e.Clear();
    std::unique_ptr<ChunkVArray> back(other.Diff(map, &e));
    e.Clear();
    map.DumpJSON(text);
    return 0;
}
