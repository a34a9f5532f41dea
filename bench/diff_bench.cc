// Diff of two 1M-line files with 1% of the lines changed, normal style to /dev/null, against GNU
// diff on the same files. Our side reads both files through the file layer, as callers do; peak
// memory of each side is reported as a counter (the anchor's through its child's rusage).
#include "diff/diff.h"
#include "diff/diffflags.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "sys/filesys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Both benchmarks share one pair of generated files, built by the first call to Files() and
// removed when the static Input is destroyed at exit. Each fetches the pair before its timed loop,
// so generation is not measured. One loop diffs inside this process, the other runs a shell
// command and waits for it, and both then record peak memory.
struct Input
{
    std::string dir, a, b;

    Input()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvbench-XXXXXX";
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable, terminated buffer.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            std::abort();
        dir = buf.data();
        a = dir + "/a";
        b = dir + "/b";
        // The fixed seed gives the same files on every run, so timings stay comparable.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pct(0, 999);
        std::ofstream fa(a), fb(b);
        for (int i = 0; i < 1000000; ++i) {
            std::string line = "line " + std::to_string(i) + " of the benchmark input " +
                               std::to_string(rng() % 100000) + "\n";
            fa << line;
            // r is uniform over 0 to 999: 0-3 deletes (0.4%), 4-6 changes (0.3%) and 7-9 adds a
            // line after this one (0.3%), together 1%.
            int r = pct(rng);
            if (r < 4)
                continue; // deleted
            if (r < 7)
                fb << "changed " << line;
            else if (r < 10)
                fb << line << "added " << i << "\n";
            else
                fb << line;
        }
    }
    ~Input()
    {
        unlink(a.c_str());
        unlink(b.c_str());
        rmdir(dir.c_str());
    }
};

const Input &Files()
{
    static Input input;
    return input;
}

// Linux gives ru_maxrss in KiB, so 51200 comes out as 50. It is a high-water mark; for
// RUSAGE_CHILDREN it is that of the largest child waited for.
double PeakMiB(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_DiffZv(benchmark::State &state)
{
    const Input &in = Files();
    FILE *out = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        // Declared before d, so the files outlive the Diff that was given raw pointers to them.
        std::unique_ptr<FileSys> a(FileSys::Create(FTYPE_TEXT)), b(FileSys::Create(FTYPE_TEXT));
        a->Set(StrRef(in.a.c_str()));
        b->Set(StrRef(in.b.c_str()));
        DiffFlags flags("");
        Error e;
        Diff d;
        d.SetInput(a.get(), b.get(), flags, &e);
        d.SetOutput(out);
        d.DiffWithFlags(flags);
    }
    std::fclose(out);
    state.counters["peak_MiB"] = PeakMiB(RUSAGE_SELF);
}

void BM_DiffAnchor(benchmark::State &state)
{
    const Input &in = Files();
    std::string cmd = "diff '" + in.a + "' '" + in.b + "' > /dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
    state.counters["peak_MiB"] = PeakMiB(RUSAGE_CHILDREN);
}

} // namespace

// Wall time is used because the anchor's work happens in a child process, outside this thread's
// CPU time.
BENCHMARK(BM_DiffZv)->Name("Diff1M/zv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffAnchor)->Name("Diff1M/anchor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
