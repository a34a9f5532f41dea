// The chunk map of a file, written for the stand-in server, which has no BLAKE3 of its own: the
// project's ChunkMap makes it. Usage: zv_chunkmap FILE MAP; prints the chunk count.
#include <cstdio>

#include "support/chunkmap.h"
#include "support/error.h"
#include "support/strbuf.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zv_chunkmap FILE MAP\n");
        return 2;
    }
    Error e;
    ChunkMap map;
    map.Create(StrRef(argv[1]), &e);
    if (!e.Test())
        map.Write(StrRef(argv[2]), &e);
    if (e.Test()) {
        StrBuf text;
        e.Fmt(text, EF_NEWLINE);
        std::fprintf(stderr, "zv_chunkmap: %s", text.Text());
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(map.ChunkCount()));
    return 0;
}
