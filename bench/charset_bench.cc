// UTF-8 to UTF-16 conversion speed against glibc's iconv(3) on the same text, mostly-ASCII and
// mixed-script samples of 1 MB.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <memory>
#include <string>
#include <vector>

#include "i18n/charsetcvt.h"

namespace {

// Whole lines are appended until the text reaches 1 MiB, so no multi-byte character is cut and the
// size overshoots a little: the 70-byte ASCII line goes in 14,980 times, giving 1,048,600 bytes.
std::string Sample(bool mixed)
{
    const char *ascii = "The quick brown fox jumps over the lazy dog; file //depot/main/x.c#12\n";
    const char *other = "Grüße aus Köln, ça va? Привет, мир! 日本語のテキスト。 Ελληνικά 😀 done\n";
    std::string s;
    while (s.size() < (1u << 20))
        s += mixed ? other : ascii;
    return s;
}

void Zv(benchmark::State &state, bool mixed)
{
    std::string text = Sample(mixed);
    // One converter serves all iterations, so finding it stays outside the timing.
    std::unique_ptr<CharSetCvt> cvt(CharSetCvt::FindCvt(CharSetApi::UTF_8, CharSetApi::UTF_16_LE));
    for (auto _ : state) {
        int len = 0;
        const char *out = cvt->FastCvt(text.data(), int(text.size()), &len);
        benchmark::DoNotOptimize(out);
        if (!out)
            state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Anchor(benchmark::State &state, bool mixed)
{
    std::string text = Sample(mixed);
    // No UTF-8 character grows to more than twice its bytes in UTF-16: an ASCII letter goes from 1
    // to 2, a four-byte emoji stays at 4.
    std::vector<char> out(text.size() * 2 + 16);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        // iconv moves these pointers and counts as it converts, so each pass sets them afresh.
        char *in = text.data(), *o = out.data();
        size_t inLeft = text.size(), outLeft = out.size();
        // Null buffers put the reused descriptor back in its initial state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK_CAPTURE(Zv, ascii, false)->Name("Utf8ToUtf16Ascii/zv");
BENCHMARK_CAPTURE(Anchor, ascii, false)->Name("Utf8ToUtf16Ascii/anchor");
BENCHMARK_CAPTURE(Zv, mixed, true)->Name("Utf8ToUtf16Mixed/zv");
BENCHMARK_CAPTURE(Anchor, mixed, true)->Name("Utf8ToUtf16Mixed/anchor");

} // namespace

BENCHMARK_MAIN();
