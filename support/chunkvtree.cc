// ChunkVTree: chunks compared by hash text alone. Leans on VVarTree.
#include "support/chunkvtree.h"

#include <cstring>

// Supplies the ordering, copying and freeing of tree items: strcmp on the hash text decides, so
// chunks differing only in size or offset compare equal, and Delete frees the heap copies Copy
// makes.
int ChunkVTree::Compare(const void *a, const void *b) const
{
    return std::strcmp(static_cast<const ChunkMap::Chunk *>(a)->hash.Text(),
                       static_cast<const ChunkMap::Chunk *>(b)->hash.Text());
}

void *ChunkVTree::Copy(const void *item) const
{
    return new ChunkMap::Chunk(*static_cast<const ChunkMap::Chunk *>(item));
}

void ChunkVTree::Delete(void *item) const
{
    delete static_cast<ChunkMap::Chunk *>(item);
}

void ChunkVTree::Dump(void *item, StrBuf &buf) const
{
    buf.Set(static_cast<ChunkMap::Chunk *>(item)->hash);
}
