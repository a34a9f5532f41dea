// ChunkVArray: chunks compared by hash text alone, freed with the array. Leans on VVarArray.
#include "support/chunkvarray.h"

#include <cstring>

ChunkVArray::~ChunkVArray()
{
    for (int i = 0; i < Count(); ++i)
        Destroy(Get(i));
}

int ChunkVArray::Compare(const void *a, const void *b)
{
    return std::strcmp(static_cast<const ChunkMap::Chunk *>(a)->hash.Text(),
                       static_cast<const ChunkMap::Chunk *>(b)->hash.Text());
}

void ChunkVArray::Destroy(void *item)
{
    delete static_cast<ChunkMap::Chunk *>(item);
}
