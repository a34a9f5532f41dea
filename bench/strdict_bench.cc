// StrBufDict setting and looking up 10k names against std::unordered_map of std::string.
#include "support/strdict.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Both containers are fed from one table of names and values, built before the timed loops start
// so that making the strings is not measured. The Set pair builds and destroys a fresh container
// in each round. The Get pair fills one container beforehand and times lookups alone, summing the
// value lengths so that their results are used.
constexpr int count = 10000;

struct Names
{
    std::vector<std::string> names, values;
    Names()
    {
        for (int i = 0; i < count; ++i) {
            // 7919 shares no factor with 10,000, so the numbers are a shuffled set without
            // duplicates: i = 1 gives 7919 and i = 2 gives 5838. The largest product, 79,182,081,
            // fits a 32-bit int; check both points when changing count.
            names.push_back("depotFile" + std::to_string(i * 7919 % count));
            values.push_back("//depot/main/src/file" + std::to_string(i) + ".cc");
        }
    }
};

const Names &Data()
{
    // Built on the first call and shared afterwards; callers fetch it before their timed loop.
    static const Names data;
    return data;
}

void SetZv(benchmark::State &state)
{
    const Names &d = Data();
    for (auto _ : state) {
        StrBufDict dict;
        for (int i = 0; i < count; ++i)
            dict.SetVar(StrRef(d.names[i].c_str(), static_cast<int>(d.names[i].size())),
                        StrRef(d.values[i].c_str(), static_cast<int>(d.values[i].size())));
        benchmark::DoNotOptimize(dict.GetVarCount());
    }
}
BENCHMARK(SetZv)->Name("Set/zv");

void SetAnchor(benchmark::State &state)
{
    const Names &d = Data();
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> dict;
        for (int i = 0; i < count; ++i)
            dict.emplace(d.names[i], d.values[i]);
        benchmark::DoNotOptimize(dict.size());
    }
}
BENCHMARK(SetAnchor)->Name("Set/anchor");

void GetZv(benchmark::State &state)
{
    const Names &d = Data();
    StrBufDict dict;
    std::vector<StrRef> keys;
    for (int i = 0; i < count; ++i) {
        dict.SetVar(d.names[i].c_str(), d.values[i].c_str());
        // Lookups run in reverse of insertion: the first key is names[9999], "depotFile2081".
        const std::string &k = d.names[count - 1 - i];
        keys.emplace_back(k.c_str(), static_cast<int>(k.size()));
    }
    for (auto _ : state) {
        long total = 0;
        // Every key was set above, so the result is dereferenced without a null test.
        for (const StrRef &k : keys)
            total += dict.GetVar(k)->Length();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(GetZv)->Name("Get/zv");

void GetAnchor(benchmark::State &state)
{
    const Names &d = Data();
    std::unordered_map<std::string, std::string> dict;
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
        dict.emplace(d.names[i], d.values[i]);
        keys.push_back(d.names[count - 1 - i]);
    }
    for (auto _ : state) {
        long total = 0;
        for (const std::string &k : keys)
            total += static_cast<long>(dict.find(k)->second.size());
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(GetAnchor)->Name("Get/anchor");

} // namespace

BENCHMARK_MAIN();
