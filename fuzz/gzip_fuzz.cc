// Gzip content from a synced file: the first two bytes pick the sizes of the input slices and the
// output room, as a file reader's buffers would; the rest is decoded, and also encoded and decoded
// back, which must give it again. A decoder that asks for more while it has input and room and
// takes none would spin its reader forever: that counts as a finding too. The decoder agrees with
// zlib's own gzip reader on the first member (whole or not, and its bytes), and an encoded stream
// cut short or with a byte changed never decodes whole to other bytes. Leans on Gzip and zlib.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "support/error.h"
#include "sys/gzip.h"

#include <zlib.h>

namespace {

// Decodes in slices into a small room; returns what came out, true in *whole at the stream end.
std::string Decode(const std::string &in, size_t slice, size_t room, bool *whole)
{
    Gzip z;
    Error e;
    std::vector<char> out(room);
    std::string result;
    const char *p = in.data(), *end = in.data() + in.size();
    z.is = z.ie = p;
    *whole = false;
    for (;;) {
        if (z.is == z.ie) {
            if (p == end)
                break; // the data ends inside the stream
            size_t n = std::min(slice, static_cast<size_t>(end - p));
            z.is = p;
            z.ie = p + n;
            p += n;
        }
        z.os = out.data();
        z.oe = out.data() + out.size();
        const char *before = z.is;
        int more = z.Uncompress(&e);
        result.append(out.data(), static_cast<size_t>(z.os - out.data()));
        if (!more) {
            *whole = !e.Test();
            if (*whole != z.Uncompressed()) {
                std::fprintf(stderr, "gzip: the end of a stream and Uncompressed disagree\n");
                std::abort();
            }
            break;
        }
        if (z.is == before && z.os == out.data() && z.is < z.ie) {
            std::fprintf(stderr, "gzip: asks for more with input and room, and takes nothing\n");
            std::abort();
        }
    }
    return result;
}

// zlib's gzip reader over the first member; *whole when it ended with a matching trailer.
std::string Zlib(const std::string &in, bool *whole)
{
    z_stream s{};
    std::string out;
    *whole = false;
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK)
        return out;
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    char buf[4096];
    int r;
    do {
        s.next_out = reinterpret_cast<Bytef *>(buf);
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        out.append(buf, sizeof buf - s.avail_out);
    } while (r == Z_OK);
    *whole = r == Z_STREAM_END;
    inflateEnd(&s);
    return out;
}

void Fail(const char *what, size_t size)
{
    std::fprintf(stderr, "gzip: %s (%zu bytes)\n", what, size);
    std::abort();
}

std::string Encode(const std::string &in, size_t slice, size_t room)
{
    Gzip z;
    Error e;
    std::vector<char> out(room);
    std::string result;
    const char *p = in.data(), *end = in.data() + in.size();
    z.is = z.ie = p;
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        if (z.is && z.is == z.ie) {
            if (p == end) {
                z.is = z.ie = nullptr; // finishes the stream
            } else {
                size_t n = std::min(slice, static_cast<size_t>(end - p));
                z.is = p;
                z.ie = p + n;
                p += n;
            }
        }
        z.os = out.data();
        z.oe = out.data() + out.size();
        int more = z.Compress(&e);
        result.append(out.data(), static_cast<size_t>(z.os - out.data()));
        if (!more)
            break;
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t b0 = in.Byte(), b1 = in.Byte();
    size_t slice = 1 + b0 % 64 * 17;
    size_t room = 1 + b1 % 64 * 23;
    std::string bytes = in.Rest();

    bool whole = false, zlibWhole = false;
    std::string ours = Decode(bytes, slice, room, &whole);
    std::string theirs = Zlib(bytes, &zlibWhole);
    // The header CRC and the reserved flag bits are skipped here, where zlib checks them.
    const bool lenient = bytes.size() > 3 && (bytes[3] & 0xE2);
    if (zlibWhole && (!whole || ours != theirs))
        Fail("a member zlib reads whole is not read whole, or differently", bytes.size());
    if (whole && !zlibWhole && !lenient)
        Fail("a member zlib refuses is read whole", bytes.size());

    std::string packed = Encode(bytes, slice, room);
    std::string back = Decode(packed, slice, room, &whole);
    if (!whole || back != bytes) {
        std::fprintf(stderr, "gzip: %zu bytes encoded and decoded gave %zu bytes back%s\n",
                     bytes.size(), back.size(), whole ? "" : " and no stream end");
        std::abort();
    }

    // Cut anywhere, the stream is not whole; with a changed byte, it fails or gives the same bytes
    // (a changed time or system byte of the header).
    const size_t at = (static_cast<size_t>(b0) << 8 | b1) % packed.size();
    Decode(packed.substr(0, at), slice, room, &whole);
    if (whole)
        Fail("a stream cut short decodes whole", at);
    std::string changed = packed;
    changed[at] = static_cast<char>(changed[at] ^ (1 << (b0 % 8)));
    back = Decode(changed, slice, room, &whole);
    if (whole && back != bytes)
        Fail("a stream with a changed byte decodes whole to other bytes", at);
    return 0;
}
