// Digest throughput over one 256 MiB file: MD5 and SHA-256 against `openssl dgst`, BLAKE3 against
// `b3sum --num-threads 1`. Our side maps the file and feeds it in filesys.bufsize pieces, as the
// file layer does; the anchors are run as child processes on the same file.
#include "support/blake3.h"
#include "support/md5.h"
#include "support/sha256.h"

#include "benchinput.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times three digests in this process and the same three in external programs, all over one shared
// file. The in-process loops build a digest object, feed it through Digest() and finalise it;
// BM_Anchor instead spawns a command with RunAnchor and waits for it. Input() creates the file on
// first use, so main asks for it before running anything. The environment, which POSIX leaves to
// the program to declare, is passed on to the spawned commands.
extern char **environ;

namespace {

constexpr size_t inputSize = 256u << 20;
const BenchInputFile &Input()
{
    static BenchInputFile input(inputSize);
    return input;
}

const std::string &InputPath()
{
    return Input().Path();
}

// Reads the input in pieces and hands them to the digest.
template <class Feed> void Digest(Feed feed)
{
    Input().Read(feed);
}

// Takes args by value because it appends the file path; the caller's list stays unchanged, so
// repeated iterations still pass the path once.
void RunAnchor(std::vector<std::string> args)
{
    args.push_back(InputPath());
    // Pointers are taken after the last push_back to args, since growing it could move the strings
    // they point into. The list must end in a null pointer.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Carried out in the child: its standard output goes to /dev/null, so the printed digest does
    // not mix with the benchmark report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    int status;
    // Waiting keeps the child's whole run inside the timed iteration and reaps it.
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
}

void BM_MD5(benchmark::State &state)
{
    for (auto _ : state) {
        // A new object per iteration, so no state carries over from the previous pass.
        MD5 md5;
        Digest([&](const char *p, size_t n) { md5.Update(p, n); });
        unsigned char out[16];
        md5.Final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputSize));
}

void BM_SHA256(benchmark::State &state)
{
    for (auto _ : state) {
        Sha256Digester sha;
        // The length narrows to int here, so a piece must not exceed INT_MAX bytes.
        Digest([&](const char *p, size_t n) { sha.Update(StrRef(p, static_cast<int>(n))); });
        Sha256 out;
        sha.Final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputSize));
}

void BM_BLAKE3(benchmark::State &state)
{
    for (auto _ : state) {
        BLAKE3 b3;
        Digest([&](const char *p, size_t n) { b3.Update(p, static_cast<int>(n)); });
        unsigned char out[BLAKE3::Size];
        b3.Final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputSize));
}

void BM_Anchor(benchmark::State &state, std::vector<std::string> args)
{
    for (auto _ : state)
        RunAnchor(args);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputSize));
}

} // namespace

BENCHMARK(BM_MD5)->Name("MD5/zv")->Unit(benchmark::kMillisecond)->UseRealTime();
// The macro takes its trailing arguments as variadic, so the commas inside the braces survive and
// the list arrives as one vector.
BENCHMARK_CAPTURE(BM_Anchor, md5, {"openssl", "dgst", "-md5"})
    ->Name("MD5/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SHA256)->Name("SHA256/zv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Anchor, sha256, {"openssl", "dgst", "-sha256"})
    ->Name("SHA256/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BLAKE3)->Name("BLAKE3/zv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Anchor, blake3, {"b3sum", "--num-threads", "1"})
    ->Name("BLAKE3/anchor")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    InputPath(); // written before any timing starts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
