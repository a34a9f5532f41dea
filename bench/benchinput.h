// Benchmark inputs: pseudo-random bytes from a seed, and a large pseudo-random input file for
// throughput benchmarks, written once under TMPDIR, settled to disk before anything is timed, read
// back in 64 KiB pieces, and removed at exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// n bytes from a Mersenne Twister seeded with seed (a tail of fewer than eight bytes stays zero).
inline std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v = gen();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

class BenchInputFile
{
public:
    static constexpr size_t pieceSize = 65536;

    explicit BenchInputFile(size_t size)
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
        if (!f)
            std::abort();
        for (size_t done = 0; done < size; done += pieceSize) {
            for (auto &w : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                w = x;
            }
            std::fwrite(block.data(), 1, pieceSize, f);
        }
        std::fflush(f);
        fsync(fileno(f)); // settle the writeback before anything is timed
        std::fclose(f);
    }
    ~BenchInputFile()
    {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }

    const std::string &Path() const { return path; }

    // Hands the file to feed(bytes, count) in pieceSize reads.
    template <class Feed> void Read(Feed feed) const
    {
        static std::vector<char> buf(pieceSize);
        int fd = open(path.c_str(), O_RDONLY);
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            feed(buf.data(), static_cast<size_t>(n));
        close(fd);
    }

private:
    std::string dir, path;
};
