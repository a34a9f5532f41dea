// BitArray: a fixed set of bits in 64-bit words, used as descriptor sets. No bounds check: a bit
// index must be below the size given, rounded up to a multiple of 64.
#pragma once

#include <cstdint>

class BitArray
{
public:
    explicit BitArray(int bits) : words(new uint64_t[bits / 64 + 1]()) {}
    ~BitArray() { delete[] words; }

    BitArray(const BitArray &) = delete;
    BitArray &operator=(const BitArray &) = delete;

    int operator[](int i) const { return static_cast<int>((words[i / 64] >> (i % 64)) & 1); }

    // Sets bit i; returns 1 when it was set already.
    int tas(int i)
    {
        int was = (*this)[i];
        words[i / 64] |= Bit(i);
        return was;
    }

    // Clears bit i; returns its previous value.
    int clear(int i)
    {
        int was = (*this)[i];
        words[i / 64] &= ~Bit(i);
        return was;
    }

private:
    static uint64_t Bit(int i) { return uint64_t{1} << (i % 64); }

    uint64_t *words;
};
