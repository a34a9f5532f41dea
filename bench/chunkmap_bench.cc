// Chunk-map creation over one 1 GiB file read in 64 KiB pieces, against BLAKE3 alone over the
// same reads (the floor: every byte is digested once either way). Peak memory is reported so
// that it can be seen to stay flat in the file size.
#include "support/blake3.h"
#include "support/chunkmapbuilder.h"
#include "support/error.h"

#include "benchinput.h"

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
const BenchInputFile &Input()
{
    static BenchInputFile input(inputSize);
    return input;
}

const std::string &InputPath()
{
    return Input().Path();
}

template <class Feed> void ReadInput(Feed feed)
{
    Input().Read(feed);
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
