// Gzip: the header, deflate data and trailer of one gzip member, as two small state machines over
// zlib (raw deflate, window bits -15, memory level 9). Leans on zlib and the MsgSupp texts.
#include "sys/gzip.h"

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/zvtunable.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace {

// State numbers.
enum
{
    // Both directions begin at S_START. Compress goes through S_DATA, S_FINISH and S_TRAILER to
    // S_DONE; Uncompress takes the states from S_MAGIC on and rests in S_END or S_BAD. They share
    // one state field that is never set back, so an object serves one stream in one direction.
    S_START = 0,
    S_DATA = 1,
    S_FINISH = 2,
    S_TRAILER = 3,
    S_DONE = 4,
    S_MAGIC = 5,
    S_FLAGS = 6,
    S_EXTRALEN = 7,
    S_EXTRA = 8,
    S_NAME = 9,
    S_INFLATE = 10,
    S_END = 11,
    S_CHECK = 12,
    S_BAD = 13,
};

const unsigned char header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x03};

// Writes the low 32 bits, lowest byte first: 0x12345678 becomes 78 56 34 12. Higher bits of a
// wider long are dropped.
void PutLE32(char *p, unsigned long v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

unsigned long GetLE32(const char *p)
{
    unsigned long v = 0;
    // Goes from the highest byte down. The cast to unsigned char keeps a byte such as 0xFF from
    // being sign-extended over the others.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

} // namespace

void *ZV_zalloc(void *, unsigned items, unsigned size)
{
    // Widening before the multiplication keeps the product from wrapping at 32 bits where size_t
    // is larger.
    return std::malloc(static_cast<size_t>(items) * size);
}

void ZV_zfree(void *, void *address)
{
    if (address)
        std::free(address);
}

Gzip::Gzip() : zstream(new z_stream)
{
    // zlib reads the allocator fields and the input fields during initialization, so they must
    // hold defined values; the two hooks are set after the clearing.
    std::memset(zstream, 0, sizeof *zstream);
    zstream->zalloc = ZV_zalloc;
    zstream->zfree = ZV_zfree;
}

Gzip::~Gzip()
{
    if (inflateInit)
        inflateEnd(zstream);
    if (deflateInit)
        deflateEnd(zstream);
    delete zstream;
}

// With 10 bytes pending and room for 4, copies 4 and returns false; the next call goes on with the
// other 6. An empty pending window is true at once, even with no output room.
bool Gzip::EmitPending()
{
    long n = he - hs;
    if (n <= 0)
        return true;
    long room = oe - os;
    long k = n < room ? n : room;
    if (k <= 0)
        return false;
    std::memcpy(os, hs, static_cast<size_t>(k));
    os += k;
    hs += k;
    return hs == he;
}

bool Gzip::AbsorbPending()
{
    long n = he - hs;
    if (n <= 0)
        return true;
    long have = ie - is;
    long k = n < have ? n : have;
    if (k <= 0)
        return false;
    // In this direction hs points into hdr, which is writable, so the const can be cast away.
    std::memcpy(const_cast<char *>(hs), is, static_cast<size_t>(k));
    is += k;
    hs += k;
    return hs == he;
}

int Gzip::Compress(Error *e)
{
    for (;;) {
        // A state only points hs and he at its bytes and names the next state; this check holds
        // that next state back until the bytes are out, however many calls that takes.
        if (!EmitPending())
            return 1;
        switch (state) {
        case S_START: {
            deflateInit = true;
            crc = crc32(0L, Z_NULL, 0);
            int level = zvtunable.Value(ZVT_ZLIB_COMPRESSION_LEVEL);
            if (deflateInit2(zstream, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) !=
                Z_OK) {
                e->Set(MsgSupp::DeflateInit);
                return 0;
            }
            std::memcpy(hdr, header, sizeof header);
            hs = hdr;
            he = hdr + 10;
            state = S_DATA;
            break;
        }
        case S_DATA: {
            // Only a null window ends the stream. An empty one, with is equal to ie, just returns
            // 1 to ask for more.
            if (!is) {
                state = S_FINISH;
                break;
            }
            zstream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(is));
            zstream->avail_in = static_cast<uInt>(ie - is);
            zstream->next_out = reinterpret_cast<Bytef *>(os);
            zstream->avail_out = static_cast<uInt>(oe - os);
            int r = deflate(zstream, Z_NO_FLUSH);
            // Z_BUF_ERROR means only that no progress was possible with these windows, so the
            // caller can supply more and call again.
            if (r != Z_OK && r != Z_BUF_ERROR) {
                e->Set(MsgSupp::Deflate);
                return 0;
            }
            const char *used = reinterpret_cast<const char *>(zstream->next_in);
            // The checksum covers the uncompressed bytes deflate took in this call; those left in
            // the window are counted when they are taken later.
            crc = crc32(crc, reinterpret_cast<const Bytef *>(is), static_cast<uInt>(used - is));
            is = used;
            os = reinterpret_cast<char *>(zstream->next_out);
            return 1;
        }
        case S_FINISH: {
            zstream->next_in = Z_NULL;
            zstream->avail_in = 0;
            zstream->next_out = reinterpret_cast<Bytef *>(os);
            zstream->avail_out = static_cast<uInt>(oe - os);
            int r = deflate(zstream, Z_FINISH);
            os = reinterpret_cast<char *>(zstream->next_out);
            // The output window is full but deflate still holds data. The state stays S_FINISH, so
            // the next call continues with new room.
            if (r == Z_OK || r == Z_BUF_ERROR)
                return 1;
            if (r != Z_STREAM_END) {
                e->Set(MsgSupp::Deflate);
                return 0;
            }
            unsigned long total = zstream->total_in;
            // Cleared before deflateEnd so that the destructor does not end the same stream again.
            deflateInit = false;
            if (deflateEnd(zstream) != Z_OK) {
                e->Set(MsgSupp::DeflateEnd);
                return 0;
            }
            PutLE32(hdr, crc);
            PutLE32(hdr + 4, total);
            state = S_TRAILER;
            break;
        }
        case S_TRAILER:
            hs = hdr;
            he = hdr + 8;
            // S_DONE is set while the 8 trailer bytes are still pending; they are out only when
            // Compress returns 0.
            state = S_DONE;
            break;
        default:
            return 0;
        }
    }
}

// Uncompress returns 0 for success and failure alike; this is true only after the trailer matched.
bool Gzip::Uncompressed() const
{
    return state == S_END;
}

bool Gzip::UncompressFailed() const
{
    return state == S_BAD;
}

int Gzip::Failed(const ErrorId &id, Error *e)
{
    e->Set(id);
    // S_BAD is final: later calls to Uncompress fall to the default case and return 0 without
    // setting another error.
    state = S_BAD;
    return 0;
}

int Gzip::Uncompress(Error *e)
{
    for (;;) {
        if (!AbsorbPending())
            return 1;
        switch (state) {
        case S_START:
            inflateInit = true;
            crc = crc32(0L, Z_NULL, 0);
            if (inflateInit2(zstream, -MAX_WBITS) != Z_OK)
                return Failed(MsgSupp::InflateInit, e);
            hs = hdr;
            he = hdr + 10;
            state = S_MAGIC;
            break;
        case S_MAGIC:
            if (static_cast<unsigned char>(hdr[0]) != 0x1F ||
                static_cast<unsigned char>(hdr[1]) != 0x8B || hdr[2] != 0x08)
                return Failed(MsgSupp::MagicHeader, e);
            // Kept outside hdr because the optional fields and the trailer overwrite that buffer.
            flags = static_cast<unsigned char>(hdr[3]);
            state = S_FLAGS;
            break;
        case S_FLAGS:
            // Each pass handles one optional field, clears its bit and comes back, in the order
            // the fields have in the stream. Flags of 0x0C lead to S_EXTRALEN, then S_NAME, then
            // S_INFLATE. The 0x02 field stays in this state while its two bytes are absorbed.
            hs = he = hdr;
            if (flags & 0x04) {
                flags &= ~0x04;
                he = hdr + 2;
                state = S_EXTRALEN;
            } else if (flags & 0x08) {
                flags &= ~0x08;
                state = S_NAME;
            } else if (flags & 0x10) {
                flags &= ~0x10;
                state = S_NAME;
            } else if (flags & 0x02) {
                flags &= ~0x02;
                he = hdr + 2;
            } else {
                state = S_INFLATE;
            }
            break;
        case S_EXTRALEN:
            // Low byte first: 0x05 followed by 0x01 gives 261.
            extraLeft = static_cast<unsigned char>(hdr[0]) | static_cast<unsigned char>(hdr[1])
                                                                 << 8;
            state = S_EXTRA;
            break;
        case S_EXTRA: {
            long have = ie - is;
            // The field may span windows: with 261 to skip and 200 at hand, 61 remain for the next
            // call.
            long k = extraLeft < have ? extraLeft : have;
            is += k;
            extraLeft -= static_cast<int>(k);
            if (extraLeft > 0)
                return 1;
            state = S_FLAGS;
            break;
        }
        case S_NAME: {
            // Serves both zero-terminated fields. Without a zero byte the whole window is dropped
            // and the search resumes in the next one.
            const char *nul = ie > is ? static_cast<const char *>(memchr(is, 0, ie - is)) : nullptr;
            if (!nul) {
                is = ie;
                return 1;
            }
            is = nul + 1;
            state = S_FLAGS;
            break;
        }
        case S_INFLATE: {
            zstream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(is));
            zstream->avail_in = static_cast<uInt>(ie - is);
            zstream->next_out = reinterpret_cast<Bytef *>(os);
            zstream->avail_out = static_cast<uInt>(oe - os);
            int r = inflate(zstream, Z_NO_FLUSH);
            char *produced = reinterpret_cast<char *>(zstream->next_out);
            // Here the checksum runs over the output, so it must be taken before os moves past the
            // new bytes.
            crc = crc32(crc, reinterpret_cast<const Bytef *>(os), static_cast<uInt>(produced - os));
            is = reinterpret_cast<const char *>(zstream->next_in);
            os = produced;
            // The input now stands just after the deflate data, so the next 8 bytes absorbed are
            // the trailer, even if they arrive in pieces.
            if (r == Z_STREAM_END) {
                hs = hdr;
                he = hdr + 8;
                state = S_CHECK;
                break;
            }
            if (r == Z_OK || r == Z_BUF_ERROR)
                return 1;
            return Failed(MsgSupp::Inflate, e);
        }
        case S_CHECK:
            // The trailer: CRC-32 and length (modulo 2^32) of the data.
            if (GetLE32(hdr) != crc || GetLE32(hdr + 4) != (zstream->total_out & 0xFFFFFFFFUL))
                return Failed(MsgSupp::GzipTrailer, e);
            state = S_END;
            return 0;
        default:
            return 0;
        }
    }
}
