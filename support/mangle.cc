// Mangle: sixteen Feistel rounds over two 64-bit halves, one bit per int; the round function
// substitutes each byte of one half through two 4-bit tables and spreads the result, keyed, into
// the other half. The tables come from mangletables.inc.
#include "support/mangle.h"

#include <cstring>

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strops.h"

namespace {

// Scrambles and restores text in 16-byte blocks under a 16-byte key. DoIt checks one block,
// expands data and key to bit arrays, lets Getdval transform the data bits in place, and packs
// them again as hexadecimal or text. In and Out cut longer input into blocks and pass them to DoIt
// one by one with the same key, so equal blocks give equal results. The tables are copied into the
// object by its constructor, and a reverse run writes to that copy, so one object must not be
// shared between threads without locking.
const int tables[] = {
#include "support/mangletables.inc"
};
// The constructor slices this array at fixed positions: 8 + 8 + 16 + 16 + 8 = 56.
static_assert(sizeof tables / sizeof tables[0] == 56);

// The lowest bit of a byte comes first, so 0x05 becomes 1,0,1,0,0,0,0,0; FromBits relies on the
// same order.
void ToBits(const unsigned char bytes[16], int bits[128])
{
    for (int j = 0; j < 16; j++)
        for (int m = 0; m < 8; m++)
            bits[8 * j + m] = (bytes[j] >> m) & 1;
}

void FromBits(const int bits[128], unsigned char bytes[16])
{
    for (int j = 0; j < 16; j++) {
        int b = 0;
        for (int m = 0; m < 8; m++)
            b |= bits[8 * j + m] << m;
        bytes[j] = static_cast<unsigned char>(b);
    }
}

// An empty string passes, so callers check the length themselves.
bool IsHex(const StrPtr &s)
{
    for (int i = 0; i < s.Length(); i++) {
        char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

Mangle::Mangle()
{
    const int *t = tables;
    memcpy(offsets, t, sizeof offsets);
    memcpy(perm, t + 8, sizeof perm);
    memcpy(sub1, t + 16, sizeof sub1);
    memcpy(sub2, t + 32, sizeof sub2);
    memcpy(reserve, t + 48, sizeof reserve);
}

void Mangle::Getdval(int reverse, int bits[128], const int keyBits[128])
{
    if (reverse)
        memcpy(sub2 + 4, reserve, sizeof reserve);
    // Forward, a round moves the key counter by 7, so round 15 starts at key byte 105 % 16 = 9.
    // Reverse starts at 8 + 1 = 9 and moves by 9 a round, next reaching 18 % 16 = 2, where forward
    // round 14 started. The rounds thus meet their key bytes in opposite order.
    int counter = reverse ? 8 : 0;
    for (int round = 0; round < 16; round++) {
        // Round 0 reads the second half into the first; the halves change roles every round.
        int *src = bits + (round % 2 ? 0 : 64);
        int *dst = bits + (round % 2 ? 64 : 0);
        if (reverse)
            counter = (counter + 1) % 16;
        // The key byte at the start of the round decides, one bit per data byte, whether the two
        // nibbles swap before substitution.
        const int *control = keyBits + 8 * counter;
        for (int i = 0; i < 8; i++) {
            const int *byte = src + 8 * i;
            int lo = byte[0] | byte[1] << 1 | byte[2] << 2 | byte[3] << 3;
            int hi = byte[4] | byte[5] << 1 | byte[6] << 2 | byte[7] << 3;
            if (control[i]) {
                int x = lo;
                lo = hi;
                hi = x;
            }
            int result = sub2[lo] << 4 | sub1[hi];
            const int *keyByte = keyBits + 8 * counter;
            for (int k = 0; k < 8; k++) {
                int p = perm[k];
                // Bit k lands in the byte offsets[k] places further on, wrapping within the half.
                // Because it is XORed in, repeating the step with the same source and key cancels
                // it.
                dst[8 * ((i + offsets[k]) % 8) + k] ^= keyByte[p] ^ ((result >> p) & 1);
            }
            if (reverse || i < 7)
                counter = (counter + 1) % 16;
        }
    }
    // The last round wrote the second half. Swapping puts that half first, where round 0 of the
    // opposite direction writes.
    for (int b = 0; b < 64; b++) {
        int x = bits[b];
        bits[b] = bits[b + 64];
        bits[b + 64] = x;
    }
}

void Mangle::DoIt(const StrPtr &data, const StrPtr &key, StrBuf &out, int reverse, int hexInput,
                  Error *e)
{
    if (e->Test())
        return;
    int len = data.Length();
    bool hex = reverse || hexInput;
    // Hexadecimal input must fill a block exactly, except that a reverse accepts empty input and
    // then works on a zero block.
    bool ok = hex ? (len == 32 || (reverse && len == 0)) && IsHex(data) : len <= 16;
    if (!ok) {
        e->Set(MsgSupp::BadMangleParams);
        return;
    }
    // Shorter text is padded with zero bytes, and so is a short key; key bytes after the sixteenth
    // are ignored.
    unsigned char block[16] = {};
    if (hex && len)
        StrOps::XtoO(data.Text(), block, 16);
    else
        memcpy(block, data.Text(), static_cast<size_t>(len));
    unsigned char keyBytes[16] = {};
    memcpy(keyBytes, key.Text(), static_cast<size_t>(key.Length() < 16 ? key.Length() : 16));

    int bits[128], keyBits[128];
    ToBits(keyBytes, keyBits);
    ToBits(block, bits);
    Getdval(reverse, bits, keyBits);
    FromBits(bits, block);

    out.Clear();
    // Text ends at the first zero byte, which drops the padding.
    if (reverse && !hexInput)
        out.Set(reinterpret_cast<const char *>(block),
                static_cast<unsigned>(strnlen(reinterpret_cast<char *>(block), 16)));
    else
        StrOps::OtoX(block, 16, out);
}

void Mangle::In(const StrPtr &data, const StrPtr &key, StrBuf &out, Error *e)
{
    // Results gather in all, so out keeps its old content on an error and may be the same buffer
    // as data. Twenty bytes make two blocks and 64 digits.
    StrBuf all, piece;
    for (int at = 0; at < data.Length(); at += 16) {
        int n = data.Length() - at < 16 ? data.Length() - at : 16;
        DoIt(StrRef(data.Text() + at, n), key, piece, 0, 0, e);
        if (e->Test())
            return;
        all.Append(&piece);
    }
    out.Set(&all);
}

void Mangle::Out(const StrPtr &data, const StrPtr &key, StrBuf &out, Error *e)
{
    StrBuf all, piece;
    for (int at = 0; at < data.Length(); at += 32) {
        // The length must be a multiple of 32; with 40 digits the second pass finds 8 left and
        // fails.
        if (data.Length() - at < 32) {
            e->Set(MsgSupp::BadMangleParams);
            return;
        }
        DoIt(StrRef(data.Text() + at, 32), key, piece, 1, 0, e);
        if (e->Test())
            return;
        all.Append(&piece);
    }
    out.Set(&all);
}

void Mangle::XOR(StrBuf &a, const StrPtr &b, Error *e)
{
    // Exactly 32 digits fill the 16-byte arrays below; a is unchanged on failure.
    if (a.Length() != 32 || b.Length() != 32 || !IsHex(a) || !IsHex(b)) {
        e->Set(MsgSupp::BadMangleParams);
        return;
    }
    unsigned char x[16], y[16];
    StrOps::XtoO(a.Text(), x, 16);
    StrOps::XtoO(b.Text(), y, 16);
    for (int i = 0; i < 16; i++)
        x[i] ^= y[i];
    a.Clear();
    StrOps::OtoX(x, 16, a);
}
