// View maps and ignore rules at scale: Check against a 1000-line view, disambiguating 500- and
// 2000-line views and pairs of many-wildcard lines, and the ignore walk over a temporary tree.
// Leans on MapTable and Ignore.
#include "map/ignore.h"
#include "map/maptable.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "support/strbuf.h"

namespace {

// A client view much like real ones: project roots, some wildcard and exclusion lines.
void FillView(MapTable &t, int lines, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < lines; ++i) {
        // Projects and modules repeat, so later lines often hide parts of earlier ones.
        std::string p = "proj" + std::to_string(rng() % 32);
        std::string sub = "/m" + std::to_string(rng() % (lines / 64 + 1));
        switch (rng() % 8) {
        case 0:
            t.Insert(StrRef(("//depot/" + p + sub + "/....o").c_str()),
                     StrRef(("//ws/" + p + sub + "/....o").c_str()), MapFlagUnmap);
            break;
        case 1:
            t.Insert(StrRef(("//depot/" + p + sub + "/*/src/...").c_str()),
                     StrRef(("//ws/" + p + sub + "/*/src/...").c_str()));
            break;
        case 2:
            t.Insert(StrRef(("//depot/" + p + sub + "/%%1/%%2.c").c_str()),
                     StrRef(("//ws/" + p + sub + "/%%2/%%1.c").c_str()));
            break;
        default:
            t.Insert(StrRef(("//depot/" + p + sub + "/...").c_str()),
                     StrRef(("//ws/" + p + sub + "/...").c_str()));
        }
    }
}

constexpr int checkPaths = 1000000;

void MapCheck1000(benchmark::State &state)
{
    MapTable t;
    FillView(t, 1000, 1);
    t.Disambiguate();
    std::mt19937 rng(2);
    std::vector<std::string> paths;
    for (int i = 0; i < 4096; ++i) {
        // Some projects and modules lie outside the view.
        paths.push_back("//depot/proj" + std::to_string(rng() % 36) + "/m" +
                        std::to_string(rng() % 18) + "/d" + std::to_string(rng() % 7) +
                        (i % 3 ? "/src/f" : "/f") + std::to_string(i) + (i % 5 ? ".c" : ".o"));
    }
    std::vector<StrRef> refs;
    for (const std::string &p : paths)
        refs.emplace_back(p.c_str(), static_cast<int>(p.size()));
    t.Check(MapTableLeft, refs[0]); // the tree is built once, outside the timing
    long mapped = 0;
    for (auto _ : state) {
        for (int i = 0; i < checkPaths; ++i)
            mapped += t.Check(MapTableLeft, refs[i & 4095]) != nullptr;
    }
    benchmark::DoNotOptimize(mapped);
    state.counters["s/path"] = benchmark::Counter(
        checkPaths, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["mapped%"] = 100.0 * mapped / (double(checkPaths) * state.iterations());
}
BENCHMARK(MapCheck1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void MapDisambiguate(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    MapTable view;
    FillView(view, lines, 3);
    int result = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MapTable t;
        t = view;
        state.ResumeTiming();
        t.Disambiguate();
        result = t.Count();
    }
    state.counters["lines out"] = result;
}
BENCHMARK(MapDisambiguate)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// Two lines of runs of wildcards: thousands of alignments, each exclusion checked for coverage
// against the newest lines. 0: some 7700 exclusions, all inside the newer line, two lines out;
// 1: past the cap on alignments, no line out.
void MapDisambiguateWildRuns(benchmark::State &state)
{
    static const char *const pairs[][2] = {
        {"//yy%%2***...*...*...*%%2a*/*...a", "//%%1%%2*%%2****%%2%%1%%2ay%%1*%%2aa...aa"},
        {"//abbbbbbbbbb*...", "//...******...yyyyyyyx"},
    };
    const char *const *lines = pairs[state.range(0)];
    int result = 0;
    for (auto _ : state) {
        MapTable t;
        for (int i = 0; i < 2; ++i)
            t.Insert(StrRef(lines[i]), StrRef(lines[i]));
        t.Disambiguate();
        result = t.Count();
    }
    state.counters["lines out"] = result;
}
BENCHMARK(MapDisambiguateWildRuns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 100k paths in 5k directories (50 x 100), a few ignore files along the way.
class IgnoreTree
{
public:
    IgnoreTree()
    {
        char tmpl[] = "/tmp/zvbench_ignore_XXXXXX";
        root = ::mkdtemp(tmpl) ? tmpl : "";
        if (root.empty())
            return;
        namespace fs = std::filesystem;
        std::ofstream(root + "/.zvignore") << "*.o\n*.tmp\nbuild/\n";
        for (int top = 0; top < 50; ++top) {
            std::string t = root + "/t" + std::to_string(top);
            for (int sub = 0; sub < 100; ++sub) {
                std::string d = t + "/s" + std::to_string(sub);
                fs::create_directories(d);
                dirs.push_back(d);
            }
            if (top % 10 == 0)
                std::ofstream(t + "/.zvignore") << "!keep*.o\n*.log\n";
        }
        std::ofstream(root + "/t3/s7/.zvignore") << "...\n!*.c\n";
        for (const std::string &d : dirs)
            for (int f = 0; f < 20; ++f) {
                static const char *ext[] = {".c", ".o", ".h", ".log", ".tmp"};
                paths.push_back(d + (f % 7 ? "/f" : "/keep") + std::to_string(f) + ext[f % 5]);
            }
    }
    ~IgnoreTree()
    {
        std::error_code ec;
        if (!root.empty())
            std::filesystem::remove_all(root, ec);
    }

    std::string root;
    std::vector<std::string> dirs, paths;
};

void IgnoreWalk100k(benchmark::State &state)
{
    IgnoreTree tree;
    if (tree.root.empty()) {
        state.SkipWithError("no temporary tree");
        return;
    }
    long rejected = 0;
    for (auto _ : state) {
        Ignore ig;
        rejected = 0;
        for (const std::string &p : tree.paths)
            rejected += ig.Reject(StrRef(p.c_str(), static_cast<int>(p.size())),
                                  StrRef(".zvignore"), nullptr);
    }
    state.counters["s/path"] = benchmark::Counter(static_cast<double>(tree.paths.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    state.counters["rejected"] = static_cast<double>(rejected);
}
BENCHMARK(IgnoreWalk100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
