// Gzip content from a synced file: the first two bytes pick the sizes of the input slices and the
// output room, as a file reader's buffers would; the rest is decoded, and also encoded and decoded
// back, which must give it again. A decoder that asks for more while it has input and room and
// takes none would spin its reader forever: that counts as a finding too. Leans on Gzip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "support/error.h"
#include "sys/gzip.h"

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
            break;
        }
        if (z.is == before && z.os == out.data() && z.is < z.ie) {
            std::fprintf(stderr, "gzip: asks for more with input and room, and takes nothing\n");
            std::abort();
        }
    }
    return result;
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
    size_t slice = 1 + in.Byte() % 64 * 17;
    size_t room = 1 + in.Byte() % 64 * 23;
    std::string bytes = in.Rest();

    bool whole = false;
    Decode(bytes, slice, room, &whole);

    std::string packed = Encode(bytes, slice, room);
    std::string back = Decode(packed, slice, room, &whole);
    if (!whole || back != bytes) {
        std::fprintf(stderr, "gzip: %zu bytes encoded and decoded gave %zu bytes back%s\n",
                     bytes.size(), back.size(), whole ? "" : " and no stream end");
        std::abort();
    }
    return 0;
}
