// Reading a server's form of 100,000 fields (definition decoded, text parsed into a table)
// against splitting the same text into a std::unordered_map of its lines.
#include "support/error.h"
#include "support/spec.h"
#include "support/specdatatable.h"
#include "support/strbuftree.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr int fields = 100000;

struct Form
{
    std::string definition, text;
    // Field 7, for example, adds "Field7;code:1007;;" to the definition and "Field7:", a tab,
    // "value 7" and two newlines to the text. ParseAnchor relies on exactly this layout.
    Form()
    {
        for (int i = 0; i < fields; ++i) {
            std::string tag = "Field" + std::to_string(i);
            definition += tag + ";code:" + std::to_string(1000 + i) + ";;";
            text += tag + ":\tvalue " + std::to_string(i) + "\n\n";
        }
    }
};

const Form &Data()
{
    static const Form form;
    return form;
}

void ParseZv(benchmark::State &state)
{
    const Form &f = Data();
    for (auto _ : state) {
        Error e;
        // Constructed inside the loop, so decoding the definition is part of the measured time.
        // The values tree is new each time too, and no parse finds fields left by the one before.
        Spec spec(f.definition.c_str(), "", &e);
        StrBufTree values;
        SpecDataTable table(&values);
        spec.Parse(f.text.c_str(), &table, &e, 0);
        benchmark::DoNotOptimize(values.GetVarCount());
    }
}
BENCHMARK(ParseZv)->Name("FormParse100k/zv")->Unit(benchmark::kMillisecond);

void ParseAnchor(benchmark::State &state)
{
    const Form &f = Data();
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> values;
        const char *p = f.text.c_str();
        // Skips two bytes after the colon (itself and the tab) and two at the line's end (the
        // newline and the blank line's), which lands on the next tag or on the terminating zero.
        while (*p) {
            const char *colon = std::strchr(p, ':');
            const char *nl = std::strchr(colon, '\n');
            values.emplace(std::string(p, colon), std::string(colon + 2, nl));
            p = nl + 2;
        }
        benchmark::DoNotOptimize(values.size());
    }
}
BENCHMARK(ParseAnchor)->Name("FormParse100k/anchor")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
