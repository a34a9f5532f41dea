// Loopback throughput through NetBuffer over NetTcpTransport against the same bytes moved by
// plain blocking send/recv, and compressed against bare zlib raw deflate/inflate at the same
// level over the same kind of socket. Each side runs on its own thread, as two peers would.
#include "net/netbuffer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <zlib.h>

#include "loopbackpair.h"
#include "net/netendpoint.h"
#include "support/error.h"
#include "support/zvtunable.h"

namespace {

// Must stay a whole multiple of the piece size, here 32 MiB / 64 KiB = 512 pieces: the loops below
// step by a full piece and have no case for a shorter tail.
constexpr size_t total = 32u << 20;
constexpr size_t piece = 64u << 10;

// Text-like bytes (deflate takes them to about a third).
const std::string &Data()
{
    // Built on the first call and only read afterwards, so the sender threads share it without a
    // lock. The benchmarks call Data() before their timed loop to keep its cost out of the
    // figures.
    static const std::string data = [] {
        static const char *const vocab[] = {"alpha ", "beta ", "gamma\n", "delta ",
                                            "x",      "yz ",   "branch ", "change ",
                                            "0123 ",  "\t",    "file.c "};
        std::string s;
        s.reserve(total + 16);
        // A xorshift generator with a fixed seed gives the same bytes on every run, so the
        // compression ratio does not vary. The seed must not be zero, since zero would stay zero
        // forever.
        uint32_t x = 2463534242u;
        while (s.size() < total) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            s += vocab[x % 11];
            // About one word in seven is followed by a raw byte from the top of x, which breaks up
            // the repetition of the vocabulary.
            if (x % 7 == 0)
                s += static_cast<char>(x >> 24);
        }
        // The last round can overshoot: from total - 1, a seven-byte word and one raw byte end at
        // total + 7. That fits the 16 spare bytes reserved above, and the excess is cut here.
        s.resize(total);
        return s;
    }();
    return data;
}

struct BufferPair
{
    std::unique_ptr<NetBuffer> a, b;
};

// Port 0 lets the system pick a free port, so Listen has to come before the address is read. One
// thread can connect and then accept because the kernel completes a TCP connection from the listen
// queue.
BufferPair MakeBuffers(bool compress)
{
    Error e;
    std::unique_ptr<NetEndPoint> listener(NetEndPoint::Create("tcp4:127.0.0.1:0", &e));
    listener->Listen(&e);
    StrBuf addr(*listener->GetListenAddress(2));
    std::unique_ptr<NetEndPoint> connector(NetEndPoint::Create(addr.Text(), &e));
    BufferPair p;
    p.a = std::make_unique<NetBuffer>(connector->Connect(&e));
    p.b = std::make_unique<NetBuffer>(listener->Accept(nullptr, &e));
    // Only the direction from a to b is compressed. Both ends are switched before any data moves,
    // so the receiver inflates from the first byte.
    if (compress) {
        p.a->SendCompression(&e);
        p.b->RecvCompression(&e);
    }
    return p;
}

void Through(benchmark::State &state, bool compress)
{
    const std::string &data = Data();
    BufferPair p = MakeBuffers(compress);
    std::string in(piece, '\0');
    for (auto _ : state) {
        // The 32 MiB are far more than socket buffers are expected to hold, so a single thread
        // would block in Send with nobody reading.
        std::thread sender([&] {
            Error re, se;
            for (size_t at = 0; at < total; at += piece)
                p.a->Send(data.data() + at, static_cast<int>(piece), &re, &se);
            // Pushes out what the buffer still holds; otherwise the receiver could wait for the
            // tail of the last pieces.
            p.a->Flush(&re, &se);
        });
        Error re, se;
        for (size_t at = 0; at < total; at += piece)
            if (p.b->Receive(in.data(), static_cast<int>(piece), &re, &se) != int(piece))
                state.SkipWithError("short receive");
        sender.join();
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void LoopbackZv(benchmark::State &state)
{
    Through(state, false);
}
BENCHMARK(LoopbackZv)->Name("Loopback/zv")->UseRealTime()->Unit(benchmark::kMillisecond);

void LoopbackAnchor(benchmark::State &state)
{
    const std::string &data = Data();
    auto [c, s] = RawPair();
    std::string in(piece, '\0');
    for (auto _ : state) {
        std::thread sender([&] {
            for (size_t at = 0; at < total; at += piece)
                SendAll(c, data.data() + at, piece);
        });
        size_t got = 0;
        while (got < total) {
            // A stream socket may return less than was asked for, so the loop counts bytes and not
            // calls.
            ssize_t r = recv(s, in.data(), std::min(piece, total - got), 0);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        sender.join();
        benchmark::DoNotOptimize(in.data());
    }
    close(c);
    close(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(LoopbackAnchor)->Name("Loopback/anchor")->UseRealTime()->Unit(benchmark::kMillisecond);

void CompressedZv(benchmark::State &state)
{
    Through(state, true);
}
BENCHMARK(CompressedZv)->Name("Compressed/zv")->UseRealTime()->Unit(benchmark::kMillisecond);

// Bare zlib: deflate each piece into a buffer and send it; receive and inflate piece by piece.
void CompressedAnchor(benchmark::State &state)
{
    const std::string &data = Data();
    auto [c, s] = RawPair();
    z_stream def{}, inf{};
    // Negative window bits select raw deflate, with no zlib header or checksum, over a 32 KiB
    // window. The inflating side has to be opened with the same -15.
    deflateInit2(&def, zvtunable.Value(ZVT_ZLIB_COMPRESSION_LEVEL), Z_DEFLATED, -15, 8,
                 Z_DEFAULT_STRATEGY);
    inflateInit2(&inf, -15);
    std::string out(piece, '\0'), wire(piece, '\0'), in(piece, '\0');
    for (auto _ : state) {
        std::thread sender([&] {
            // Runs one round more than there are pieces: with at == total there is no input left
            // and the round only flushes.
            for (size_t at = 0; at <= total; at += piece) {
                bool last = at == total;
                def.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
                def.avail_in = last ? 0 : static_cast<uInt>(piece);
                // A full output buffer may mean that deflate has more to give, so the call is
                // repeated even when all input is consumed.
                do {
                    def.next_out = reinterpret_cast<Bytef *>(out.data());
                    def.avail_out = static_cast<uInt>(out.size());
                    // The flush emits everything held back and ends on a byte boundary without
                    // ending the stream, so def and inf carry on into the next iteration without a
                    // reset.
                    deflate(&def, last ? Z_FULL_FLUSH : Z_NO_FLUSH);
                    SendAll(c, out.data(), out.size() - def.avail_out);
                } while (def.avail_in || def.avail_out == 0);
            }
        });
        // Counts inflated bytes, not bytes off the wire. Flush bytes still unread when total is
        // reached stay in the socket, and the next iteration's inflate takes them first.
        size_t got = 0;
        while (got < total) {
            ssize_t r = recv(s, wire.data(), wire.size(), 0);
            if (r <= 0)
                break;
            inf.next_in = reinterpret_cast<Bytef *>(wire.data());
            inf.avail_in = static_cast<uInt>(r);
            do {
                inf.next_out = reinterpret_cast<Bytef *>(in.data());
                inf.avail_out = static_cast<uInt>(in.size());
                inflate(&inf, Z_NO_FLUSH);
                got += in.size() - inf.avail_out;
            } while (inf.avail_in || inf.avail_out == 0);
        }
        sender.join();
        benchmark::DoNotOptimize(in.data());
    }
    deflateEnd(&def);
    inflateEnd(&inf);
    close(c);
    close(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(CompressedAnchor)
    ->Name("Compressed/anchor")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
