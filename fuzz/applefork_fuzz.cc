// AppleSingle and AppleDouble streams from a synced file: the first byte picks the size of the
// pieces the stream arrives in; the stream is split into entries, once into counting handlers
// and once into a combiner, whose output is read back and split again. Leans on AppleForkSplit
// and AppleForkCombine.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "support/error.h"
#include "sys/applefork.h"

namespace {

// Takes the entries of some ids and counts their bytes.
class Counter : public AppleFork
{
public:
    explicit Counter(unsigned mask) : mask(mask) {}
    int WillHandle(unsigned id) override { return (id & mask) != 0; }
    void WriteOpen(unsigned, Error *) override { ++opened; }
    void Write(const char *, int len, Error *) override { bytes += len; }
    void WriteClose(Error *) override { ++closed; }

    unsigned mask;
    int opened = 0, closed = 0;
    long long bytes = 0;
};

void Split(const std::string &stream, size_t piece, AppleFork *a, AppleFork *b)
{
    AppleForkSplit split;
    split.AddHandler(a);
    if (b)
        split.AddHandler(b);
    Error e;
    for (size_t at = 0; at < stream.size() && !e.Test(); at += piece) {
        size_t n = std::min(piece, stream.size() - at);
        split.Write(stream.data() + at, static_cast<int>(n), &e);
    }
    if (!e.Test())
        split.Done(&e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    size_t piece = 1 + in.Byte() % 64 * 5;
    std::string stream = in.Rest();

    Counter odd(0x55555555), rest(~0u);
    Split(stream, piece, &odd, &rest);

    AppleForkCombine combine;
    Split(stream, piece, &combine, nullptr);
    std::string again;
    std::vector<char> buf(piece);
    Error e;
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        int n = combine.Read(buf.data(), static_cast<int>(buf.size()), &e);
        if (n <= 0 || e.Test())
            break;
        again.append(buf.data(), static_cast<size_t>(n));
    }
    Counter all(~0u);
    Split(again, piece, &all, nullptr);
    return 0;
}
