// Ignore files from a user's workspace: the bytes up to the first NUL are an ignore file in a
// scratch folder, each line after it a path below that folder to check, as a file and as a
// directory; each ignore line is also turned into its patterns alone. Leans on Ignore.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzzinput.h"
#include "map/ignore.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

constexpr int MaxPaths = 8;

const std::string &Folder()
{
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvfuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        static std::string tidy = pattern;
        std::atexit([] {
            std::remove((tidy + "/.zvignore").c_str());
            rmdir(tidy.c_str());
        });
        return pattern;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    std::string all = in.Rest();
    size_t nul = all.find('\0');
    std::string rules = all.substr(0, nul);
    std::string paths = nul == std::string::npos ? "" : all.substr(nul + 1);

    const std::string &dir = Folder();
    FILE *f = std::fopen((dir + "/.zvignore").c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(rules.data(), 1, rules.size(), f);
    std::fclose(f);

    FuzzInput lines(reinterpret_cast<const uint8_t *>(rules.data()), rules.size());
    for (int n = 1; !lines.Empty() && n <= 64; ++n) {
        StrArray out;
        Ignore::Insert(&out, lines.Line().c_str(), "/ws", n);
    }

    Ignore ignore;
    StrRef setting(".zvignore");
    FuzzInput each(reinterpret_cast<const uint8_t *>(paths.data()), paths.size());
    for (int n = 0; !each.Empty() && n < MaxPaths; ++n) {
        std::string path = dir + "/" + each.Line();
        StrRef p(path.data(), static_cast<int>(path.size()));
        StrBuf why;
        ignore.Reject(p, setting, nullptr, &why);
        ignore.RejectDir(p, setting, nullptr, &why);
    }
    StrArray listed;
    std::string top = dir + "/x";
    ignore.List(StrRef(top.c_str()), setting, nullptr, &listed);
    return 0;
}
