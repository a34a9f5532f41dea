// ChunkVArray: an array of owned ChunkMap::Chunk items ordered by their hash text. Leans on
// VVarArray.
#pragma once

#include "support/chunkmap.h"
#include "support/vvararray.h"

class ChunkVArray : public VVarArray
{
public:
    ~ChunkVArray() override;

    int Compare(const void *a, const void *b) override;
    void Destroy(void *item) override;
};
