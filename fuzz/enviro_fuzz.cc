// Config and enviro files as a user's disk holds them: the bytes up to the first NUL are the
// enviro file, the rest a config file in the working folder. Every known variable is looked up
// and formatted, one is set (which rewrites the enviro file), and the tunables that the files'
// lines set are restored afterwards. Leans on Enviro, ZVTunable and a scratch folder.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzzinput.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strref.h"
#include "support/zvtunable.h"
#include "sys/enviro.h"

namespace {

struct Scratch
{
    std::string dir, enviro, config;
};

const Scratch &Files()
{
    static const Scratch s = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvfuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        Scratch f{pattern, pattern + "/enviro", pattern + "/.zvconfig"};
        setenv("ZVENVIRO", f.enviro.c_str(), 1);
        setenv("ZVCONFIG", ".zvconfig", 1);
        static Scratch tidy = f;
        std::atexit([] {
            for (const std::string *p : {&tidy.enviro, &tidy.config})
                for (const char *suffix : {"", ".lck", ".tmp"})
                    std::remove((*p + suffix).c_str());
            rmdir(tidy.dir.c_str());
        });
        return f;
    }();
    return s;
}

void Put(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const auto levels = [] {
        std::array<int, ZVTunable::DebugCount> v{};
        for (int i = 0; i < ZVTunable::DebugCount; ++i)
            v[i] = zvtunable.Value(i);
        return v;
    }();
    const Scratch &files = Files();
    FuzzInput in(data, size);
    std::string all = in.Rest();
    size_t nul = all.find('\0');
    Put(files.enviro, all.substr(0, nul));
    Put(files.config, nul == std::string::npos ? "" : all.substr(nul + 1));

    {
        Enviro env;
        StrBuf path(files.enviro.c_str());
        env.SetEnviroFile(&path);
        env.Config(StrRef(files.dir.c_str()));
        StrBuf out;
        for (int i = 0; i < Enviro::VarCount; ++i) {
            const char *name = Enviro::VarName(i);
            (void)env.Get(name);
            (void)env.GetType(name);
            env.Format(name, &out);
            env.FormatVariable(i, &out);
        }
        (void)env.Get("ZV_1666_CHARSET");
        Error e;
        env.Set("ZVUSER", "fuzz", &e);
        env.Reload();
        (void)env.Get("ZVUSER");
        Enviro copy(env);
        (void)copy.Get("ZVCLIENT");
    }

    zvtunable.UnsetAll();
    for (int i = 0; i < ZVTunable::DebugCount; ++i)
        zvtunable.SetActive(i, levels[i]);
    return 0;
}
