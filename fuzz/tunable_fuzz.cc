// Tunable lists and debug-level settings from settings files: the first line as a list
// ("name=value,..."), set process-wide and per thread, the second through the debug-level setter,
// each "name=value" line checked alone; every row is then read back and the tables restored so
// that inputs do not leak into each other. Leans on ZVTunable and ZVDebug.
#include <array>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Debug areas set by a bare number carry no set flag, so UnsetAll does not restore them.
    static const auto levels = [] {
        std::array<int, ZVTunable::DebugCount> v{};
        for (int i = 0; i < ZVTunable::DebugCount; ++i)
            v[i] = zvtunable.Value(i);
        return v;
    }();

    FuzzInput in(data, size);
    std::string list = in.Line();
    std::string debug = in.Line();
    zvtunable.Set(list.c_str());
    zvtunable.SetTLocal(list.c_str());
    zvdebug.SetLevel(debug.c_str());
    zvtunable.IsNumeric(list.c_str());

    Error e;
    while (!in.Empty()) {
        std::string line = in.Line();
        size_t eq = line.find('=');
        std::string name = line.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        zvtunable.IsValid(name.c_str(), value.c_str(), &e);
        e.Clear();
        (void)zvtunable.IsKnown(name.c_str());
        (void)zvtunable.GetLevel(name.c_str());
        (void)zvtunable.GetString(name.c_str());
        zvtunable.Set(name.c_str(), value.c_str());
        zvtunable.Unset(name.c_str());
    }

    for (int i = 0; i < ZVTunable::NumericCount; ++i) {
        (void)zvtunable.Value(i);
        (void)zvtunable.GetName(i);
        (void)zvtunable.IsSet(i);
    }
    for (int i = ZVTunable::StringBase; i < ZVTunable::StringBase + ZVTunable::StringCount; ++i)
        (void)zvtunable.GetString(i);
    for (int i = 0; i < ZVTunable::DebugCount; ++i)
        (void)zvdebug.Level(i);
    StrBuf shown;
    zvdebug.ShowLevels(1, shown);

    zvtunable.UnsetAll();
    for (int i = 0; i < ZVTunable::DebugCount; ++i)
        zvtunable.SetActive(i, levels[i]);
    return 0;
}
