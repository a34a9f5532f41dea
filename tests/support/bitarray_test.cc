// BitArray: set, test and clear across word boundaries.
#include "support/bitarray.h"

#include <gtest/gtest.h>

namespace {

TEST(BitArray, SetTestAndClear)
{
    BitArray bits(64); // two words: bit 64 is valid
    for (int i : {0, 1, 63, 64, 127})
        EXPECT_EQ(bits[i], 0);
    EXPECT_EQ(bits.tas(63), 0);
    EXPECT_EQ(bits.tas(63), 1);
    EXPECT_EQ(bits.tas(64), 0);
    EXPECT_EQ(bits[62], 0);
    EXPECT_EQ(bits[63], 1);
    EXPECT_EQ(bits[64], 1);
    EXPECT_EQ(bits[65], 0);
    EXPECT_EQ(bits.clear(63), 1);
    EXPECT_EQ(bits.clear(63), 0);
    EXPECT_EQ(bits[63], 0);
    EXPECT_EQ(bits[64], 1);
}

} // namespace
