// Chunk-map files from a peer or the disk: the first byte says whether to give the rest a correct
// verify hash (so that the records themselves get read); the map is parsed, walked, validated,
// turned into a tree, diffed against itself and a one-record map, and dumped. Leans on ChunkMap.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzzinput.h"
#include "support/blake3.h"
#include "support/chunkmap.h"
#include "support/chunkvarray.h"
#include "support/chunkvtree.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    bool sign = in.Byte() & 1;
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
    (void)map.GetFileSize();
    map.Validate(map.GetFileSize(), &e);
    e.Clear();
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
