// The plain driver of a fuzz harness: feeds each file of the named corpus folders (or the named
// files) to LLVMFuzzerTestOneInput, then a batch of mutations of them from a fixed seed, so that a
// normal build exercises the harness without libFuzzer. A fatal signal or a sanitizer's death
// leaves the input that did it in replay-crash-<pid> and names it.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Weak, so without a sanitizer runtime to define it the address is null and the program still
// links; main tests it before the call.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

// Borrowed from the caller of Run and null between runs. DumpCurrent also clears it, so a death
// callback followed by a signal saves the input once.
const Bytes *current = nullptr;
// A fixed buffer, so the signal path can print the name without allocating; longer names are cut
// to 255 characters.
char currentName[256];

void Write(int fd, const char *s)
{
    ssize_t r = write(fd, s, std::strlen(s));
    (void)r;
}

// Signal-safe: only open, write and close.
void DumpCurrent()
{
    if (!current)
        return;
    char path[64] = "replay-crash-";
    // Digits come out lowest first, so pid 305 is stored as 5, 0, 3 and copied back in reverse.
    // The 13-character prefix, at most 20 digits and the terminator fit in the 64 bytes of path.
    char digits[24];
    int n = 0;
    for (long pid = getpid(); pid > 0 && n < 20; pid /= 10)
        digits[n++] = static_cast<char>('0' + pid % 10);
    size_t at = std::strlen(path);
    while (n > 0)
        path[at++] = digits[--n];
    path[at] = '\0';
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t r = write(fd, current->data(), current->size());
        (void)r;
        close(fd);
    }
    Write(2, "\nreplay: failed on ");
    Write(2, currentName);
    Write(2, "; input saved in ");
    Write(2, path);
    Write(2, "\n");
    current = nullptr;
}

void OnSignal(int sig)
{
    if (sig == SIGALRM)
        Write(2, "\nreplay: input ran too long\n");
    DumpCurrent();
    // The default action is back in place before the raise, so the process still dies of the same
    // signal and its parent sees that, instead of this handler running again.
    signal(sig, SIG_DFL);
    raise(sig);
}

// A small fixed generator, so every platform replays the same mutations.
struct SplitMix
{
    uint64_t state;
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n of 0 it returns 0 without drawing a number, so a caller that indexes
    // with the result must rule out an empty container first.
    size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
};

// Bytes that the parsers under test give meaning to.
const uint8_t Interesting[] = {0,    1,    '\t', '\n', '\r', ' ',  '"', '#', '$',  '%',
                               '&',  '(',  ')',  '*',  '+',  ',',  '-', '.', '/',  ':',
                               ';',  '=',  '@',  '[',  ']',  '\\', '{', '}', 0x7F, 0x80,
                               0xC0, 0xE0, 0xEF, 0xF0, 0xF4, 0xFE, 0xFF};
const uint32_t InterestingWords[] = {0,          1,          0x7F,       0x80,      0xFF,
                                     0x100,      0x7FFF,     0xFFFF,     0x10000,   0x7FFFFFFF,
                                     0x80000000, 0xFFFFFFFF, 0x1FFFFFFF, 0x1FFFFFFE};

constexpr size_t MaxLen = 4096;

// Applies one to four random edits in place. The corpus must hold at least one entry, because the
// splice case indexes it unchecked.
void Mutate(Bytes &b, const std::vector<Bytes> &corpus, SplitMix &rng)
{
    int steps = 1 + static_cast<int>(rng.Below(4));
    for (int s = 0; s < steps; ++s) {
        // Ranges from 0 to the size inclusive, so an insert may also append. It is drawn afresh
        // for each step because the previous one may have changed the length.
        size_t at = rng.Below(b.size() + 1);
        switch (rng.Below(8)) {
        case 0: // flip a bit
            if (!b.empty())
                b[rng.Below(b.size())] ^= static_cast<uint8_t>(1u << rng.Below(8));
            break;
        case 1: // any byte
            if (!b.empty())
                b[rng.Below(b.size())] = static_cast<uint8_t>(rng.Next());
            break;
        case 2: // a meaningful byte, replaced or inserted
            // An empty input fails the first test and always takes the insert, so it can grow.
            if (!b.empty() && rng.Below(2))
                b[rng.Below(b.size())] = Interesting[rng.Below(sizeof Interesting)];
            else
                b.insert(b.begin() + static_cast<long>(at),
                         Interesting[rng.Below(sizeof Interesting)]);
            break;
        case 3: { // delete a range
            if (b.empty())
                break;
            size_t from = rng.Below(b.size());
            // Bounded by what follows from: with 10 bytes and from at 7, n is 1 to 3, so the range
            // never passes the end.
            size_t n = 1 + rng.Below(std::min<size_t>(16, b.size() - from));
            b.erase(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
            break;
        }
        case 4: { // repeat a range
            if (b.empty())
                break;
            size_t from = rng.Below(b.size());
            size_t n = 1 + rng.Below(std::min<size_t>(32, b.size() - from));
            // Copied out first, since inserting into b invalidates iterators into it.
            Bytes piece(b.begin() + static_cast<long>(from),
                        b.begin() + static_cast<long>(from + n));
            size_t times = 1 + rng.Below(8);
            for (size_t t = 0; t < times; ++t)
                b.insert(b.begin() + static_cast<long>(at), piece.begin(), piece.end());
            break;
        }
        case 5: { // a little-endian or big-endian word
            uint32_t w = InterestingWords[rng.Below(std::size(InterestingWords))];
            if (rng.Below(2))
                w = __builtin_bswap32(w);
            // Overwrites without lengthening, and a word that runs past the end is cut. 0x100 is
            // written as 00 01 00 00, or as 00 00 01 00 once swapped.
            for (int i = 0; i < 4 && at + static_cast<size_t>(i) < b.size(); ++i)
                b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(w >> (8 * i));
            break;
        }
        case 6: { // a piece of another input
            const Bytes &other = corpus[rng.Below(corpus.size())];
            if (other.empty())
                break;
            size_t from = rng.Below(other.size());
            size_t n = 1 + rng.Below(other.size() - from);
            b.insert(b.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                     other.begin() + static_cast<long>(from + n));
            break;
        }
        default: // cut short
            b.resize(at);
            break;
        }
    }
    // Applied after the last step, so b may be longer in between. Corpus files replayed unchanged
    // are not capped.
    if (b.size() > MaxLen)
        b.resize(MaxLen);
}

bool Run(const Bytes &input, const std::string &name)
{
    current = &input;
    std::snprintf(currentName, sizeof currentName, "%s", name.c_str());
    // Twenty seconds per input, after which SIGALRM reaches OnSignal, which reports and saves it.
    // The alarm(0) below cancels the rest so it cannot fire outside a run.
    alarm(20);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    alarm(0);
    current = nullptr;
    return true;
}

// Appends to both vectors together, so one index serves for an input and its name.
void AddFile(const std::filesystem::path &p, std::vector<Bytes> &corpus,
             std::vector<std::string> &names)
{
    std::ifstream in(p, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    names.push_back(p.string());
}

} // namespace

int main(int argc, char **argv)
{
    long mutations = 0;
    uint64_t seed = 20261221;
    std::vector<Bytes> corpus;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-mutations=", 0) == 0) {
            // The 11 is the length of "-mutations="; text that is not a number gives 0, which runs
            // no mutations.
            mutations = std::atol(arg.c_str() + 11);
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
        } else if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // Directory order is unspecified. Sorting keeps each index on the same file, so a seed
            // picks the same inputs again.
            std::sort(files.begin(), files.end());
            for (const auto &f : files)
                AddFile(f, corpus, names);
        } else if (std::filesystem::is_regular_file(arg)) {
            AddFile(arg, corpus, names);
        } else {
            std::fprintf(stderr, "usage: %s [-mutations=N] [-seed=S] corpus-folder-or-file...\n",
                         argv[0]);
            return 2;
        }
    }
    // One empty input keeps the corpus indexable. names stays empty in that case, which is why it
    // is tested before each lookup below.
    if (corpus.empty())
        corpus.emplace_back();

    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM})
        signal(sig, OnSignal);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(DumpCurrent);

    for (size_t i = 0; i < corpus.size(); ++i)
        Run(corpus[i], names.empty() ? "the empty input" : names[i]);
    SplitMix rng{seed};
    // All mutations share one generator, so repeating number m needs the same seed, the same
    // corpus and every mutation before it.
    for (long m = 0; m < mutations; ++m) {
        size_t pick = rng.Below(corpus.size());
        // A copy, so edits do not build up in the corpus and each mutation starts from an input as
        // loaded.
        Bytes b = corpus[pick];
        Mutate(b, corpus, rng);
        Run(b, "mutation " + std::to_string(m) + " of " +
                   (names.empty() ? "the empty input" : names[pick]));
    }
    std::printf("replayed %zu inputs and %ld mutations\n", corpus.size(), mutations);
    return 0;
}
