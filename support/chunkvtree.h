// ChunkVTree: a balanced tree of owned ChunkMap::Chunk copies keyed by their hash text. Leans on
// VVarTree.
#pragma once

#include "support/chunkmap.h"
#include "support/vvartree.h"

class ChunkVTree : public VVarTree
{
public:
    ~ChunkVTree() override { Clear(); }

    int Compare(const void *a, const void *b) const override;
    void *Copy(const void *item) const override;
    void Delete(void *item) const override;
    void Dump(void *item, StrBuf &buf) const override;
    int CanPut(Error *) override { return 1; }
};
