// StrDictPool: hands out dictionary records from blocks that grow in size, so that a large
// dictionary costs a few allocations for its records rather than one each. Records live until
// the pool does.
#pragma once

#include <memory>
#include <vector>

template <class T> class StrDictPool
{
public:
    T *New()
    {
        if (used == blockSize) {
            blockSize = blocks.empty() ? 8 : (blockSize < 1024 ? blockSize * 2 : 1024);
            blocks.push_back(std::make_unique<T[]>(blockSize));
            used = 0;
        }
        return &blocks.back()[used++];
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks;
    unsigned blockSize = 0;
    unsigned used = 0;
};
