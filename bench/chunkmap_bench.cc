// Chunk-map creation over one 1 GiB file read in 64 KiB pieces, against BLAKE3 alone over the
// same reads (the floor: every byte is digested once either way). Peak memory is reported so
// that it can be seen to stay flat in the file size.
#include "support/blake3.h"
#include "support/chunkmapbuilder.h"
#include "support/error.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t inputSize = 1u << 30;
constexpr size_t pieceSize = 65536;

struct Input
{
    std::string dir, path;

    Input()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvbench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            std::abort();
        dir = buf.data();
        path = dir + "/input";
        std::vector<unsigned long long> block(pieceSize / 8);
        unsigned long long x = 0x9E3779B97F4A7C15ull;
        FILE *f = std::fopen(path.c_str(), "wb");
        for (size_t done = 0; done < inputSize; done += pieceSize) {
            for (auto &w : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                w = x;
            }
            std::fwrite(block.data(), 1, pieceSize, f);
        }
        std::fflush(f);
        fsync(fileno(f));
        std::fclose(f);
    }
    ~Input()
    {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

const std::string &InputPath()
{
    static Input input;
    return input.path;
}

template <class Feed> void ReadInput(Feed feed)
{
    static std::vector<char> buf(pieceSize);
    int fd = open(InputPath().c_str(), O_RDONLY);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        feed(buf.data(), static_cast<int>(n));
    close(fd);
}

double PeakMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ChunkMap(benchmark::State &state)
{
    InputPath();
    for (auto _ : state) {
        ChunkMapBuilder b;
        ReadInput([&](const char *p, int n) { b.Update(p, n); });
        Error e;
        b.Finish(&e);
        benchmark::DoNotOptimize(b.GetResult()->Length());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputSize));
    state.counters["peak_MiB"] = PeakMiB();
}

void BM_Blake3(benchmark::State &state)
{
    InputPath();
    for (auto _ : state) {
        BLAKE3 b3;
        ReadInput([&](const char *p, int n) { b3.Update(p, n); });
        unsigned char out[BLAKE3::Size];
        b3.Final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputSize));
}

} // namespace

BENCHMARK(BM_ChunkMap)->Name("ChunkMap1G/zv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blake3)->Name("ChunkMap1G/anchor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
