// The digest tests' oracle plumbing: popen of /usr/bin/python3 and b3sum over temporary files.
#include "support/digest_helper.h"

#include "common/hermetic.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace digesttest {

// Lets tests compare digests with those of outside programs: generated bytes go to a file, a shell
// command reads it, and its output returns as text. One seed gives the same bytes on each run, so
// a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string WriteTemp(const std::string &bytes, const char *stem)
{
    static int serial = 0;
    // The serial number keeps file names distinct within the process, even for equal stems.
    std::string path = zvtest::MakeTempDir(stem) + "/" + std::to_string(serial++);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path;
}

std::string Capture(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    // A non-zero exit status discards the output already read, so callers never see a partial
    // answer.
    return pclose(p) == 0 ? out : std::string();
}

std::string Hex(const unsigned char *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0xF];
    }
    return s;
}

} // namespace digesttest
