// StrBuf appends of small and large pieces against std::string, from an empty buffer each time
// so that growth is part of the figure, and into a reused buffer.
#include "support/strbuf.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each workload is written twice, registered as "/zv" for StrBuf and "/anchor" for std::string,
// with equal pieces and counts so that a pair can be compared directly. Buffers declared inside
// the timed loop pay for construction, growth and destruction in each round, while the reused pair
// keeps one buffer and clears it first. Every round ends by handing the text pointer to
// DoNotOptimize, which keeps the compiler from dropping the appends as unused.
const std::string smallPiece = "depotFile";
// 65,536 bytes; sixteen appends make 1,048,576 bytes a round, against 9,000 for a thousand of the
// small piece.
const std::string largePiece(64 * 1024, 'x');

void AppendSmallZv(benchmark::State &state)
{
    for (auto _ : state) {
        StrBuf b;
        for (int i = 0; i < 1000; ++i)
            b.Append(smallPiece.data(), static_cast<unsigned>(smallPiece.size()));
        benchmark::DoNotOptimize(b.Text());
    }
}
BENCHMARK(AppendSmallZv)->Name("AppendSmall/zv");

void AppendSmallAnchor(benchmark::State &state)
{
    for (auto _ : state) {
        std::string b;
        for (int i = 0; i < 1000; ++i)
            b.append(smallPiece.data(), smallPiece.size());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(AppendSmallAnchor)->Name("AppendSmall/anchor");

void AppendCharZv(benchmark::State &state)
{
    for (auto _ : state) {
        StrBuf b;
        // The mask cycles through 'a' to 'p': i = 15 gives 'p' and i = 16 gives 'a' again.
        for (int i = 0; i < 4000; ++i)
            b.AppendChar(static_cast<char>('a' + (i & 15)));
        // Called once after the loop, so its cost is spread over 4,000 characters; std::string
        // keeps its own terminator during push_back and needs no such step.
        b.NulTerminate();
        benchmark::DoNotOptimize(b.Text());
    }
}
BENCHMARK(AppendCharZv)->Name("AppendChar/zv");

void AppendCharAnchor(benchmark::State &state)
{
    for (auto _ : state) {
        std::string b;
        for (int i = 0; i < 4000; ++i)
            b.push_back(static_cast<char>('a' + (i & 15)));
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(AppendCharAnchor)->Name("AppendChar/anchor");

void AppendLargeZv(benchmark::State &state)
{
    for (auto _ : state) {
        StrBuf b;
        for (int i = 0; i < 16; ++i)
            b.Append(largePiece.data(), static_cast<unsigned>(largePiece.size()));
        benchmark::DoNotOptimize(b.Text());
    }
}
BENCHMARK(AppendLargeZv)->Name("AppendLarge/zv");

void AppendLargeAnchor(benchmark::State &state)
{
    for (auto _ : state) {
        std::string b;
        for (int i = 0; i < 16; ++i)
            b.append(largePiece.data(), largePiece.size());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(AppendLargeAnchor)->Name("AppendLarge/anchor");

// The same appends into a buffer kept across rounds: the steady state of a reused buffer.
void AppendLargeReusedZv(benchmark::State &state)
{
    StrBuf b;
    for (auto _ : state) {
        b.Clear();
        for (int i = 0; i < 16; ++i)
            b.Append(largePiece.data(), static_cast<unsigned>(largePiece.size()));
        benchmark::DoNotOptimize(b.Text());
    }
}
BENCHMARK(AppendLargeReusedZv)->Name("AppendLargeReused/zv");

void AppendLargeReusedAnchor(benchmark::State &state)
{
    // Declared outside the timed loop so that the capacity gained in the first round serves the
    // later ones.
    std::string b;
    for (auto _ : state) {
        b.clear();
        for (int i = 0; i < 16; ++i)
            b.append(largePiece.data(), largePiece.size());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(AppendLargeReusedAnchor)->Name("AppendLargeReused/anchor");

} // namespace

BENCHMARK_MAIN();
