// Blake3Private's finishes: the 32-byte digest, and Simple's output of any length.
#include "support/blake3private.h"

// FinalBinary writes the raw digest straight into the room of out, whereas Simple updates and
// finishes in one call.
void Blake3Private::FinalBinary(StrBuf &out)
{
    out.Clear();
    char *room = out.AppendRoom(BLAKE3_OUT_LEN);
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t *>(room), BLAKE3_OUT_LEN);
    out.NulTerminate();
}

int Blake3Private::Simple(const char *data, unsigned len, unsigned char *out, unsigned space)
{
    if (space < BLAKE3_OUT_LEN)
        return 0;
    blake3_hasher_update(&hasher, data, len);
    blake3_hasher_finalize(&hasher, out, space);
    // Without this reset the next Simple would hash both messages as one.
    blake3_hasher_init(&hasher);
    return BLAKE3_OUT_LEN;
}
