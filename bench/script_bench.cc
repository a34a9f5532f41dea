// The script runtime against the stock lua5.3 interpreter on the same scripts: an allocation-heavy
// one (small tables and string building) without limits, with a time limit and with both limits,
// and a hundred os.execute calls.
#include "script/zvscript.h"
#include "support/error.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; the spawned interpreter is handed the benchmark's
// own environment through it.
extern char **environ;

namespace {

// Slots run from 1 to 1000 (i = 1 fills slot 2, i = 1000 slot 1), so from i = 1001 on each new
// table turns an older one into garbage. The last loop copies an ever longer string, about two
// million bytes in all.
const char allocScript[] = "local keep = {}\n"
                           "for i = 1, 1000000 do keep[i % 1000 + 1] = {i, i + 1} end\n"
                           "local parts = {}\n"
                           "for i = 1, 200000 do parts[#parts + 1] = 'item' .. i end\n"
                           "local s = table.concat(parts, ',')\n"
                           "local t = ''\n"
                           "for i = 1, 2000 do t = t .. 'x' end\n"
                           "assert(#s > 0 and #t == 2000)\n";

const char execScript[] = "for i = 1, 100 do assert(os.execute('true')) end\n";

// Makes a new interpreter in each iteration, as the stock side starts a new process. The limits
// are set before the code runs, and 0 is passed where a benchmark wants none.
void RunZv(benchmark::State &state, const char *code, unsigned maxTime, unsigned maxMem)
{
    for (auto _ : state) {
        Error e;
        zvscript scr(1, 20191, &e);
        scr.SetMaxTime(maxTime);
        scr.SetMaxMem(maxMem);
        if (!scr.doStr(code, &e)) {
            state.SkipWithError("script failed");
            return;
        }
    }
}

void RunStock(benchmark::State &state, const char *code)
{
    for (auto _ : state) {
        // The array must end in a null pointer. Its first entry is just the name the child sees;
        // the path to run is given separately.
        const char *argv[] = {"lua5.3", "-e", code, nullptr};
        pid_t pid;
        if (posix_spawn(&pid, "/usr/bin/lua5.3", nullptr, nullptr, const_cast<char **>(argv),
                        environ) != 0) {
            state.SkipWithError("cannot start /usr/bin/lua5.3");
            return;
        }
        // Waiting keeps the child's whole run inside the iteration and reaps it. The exit code has
        // a meaning only after a normal exit, hence the order of the tests; a failed assert in the
        // script shows up as a nonzero code.
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("lua5.3 failed");
            return;
        }
    }
}

void AllocNoLimitsZv(benchmark::State &s)
{
    RunZv(s, allocScript, 0, 0);
}
void AllocTimeLimitZv(benchmark::State &s)
{
    RunZv(s, allocScript, 3600, 0);
}
void AllocBothLimitsZv(benchmark::State &s)
{
    RunZv(s, allocScript, 3600, 4096);
}
void AllocAnchor(benchmark::State &s)
{
    RunStock(s, allocScript);
}
void ExecZv(benchmark::State &s)
{
    RunZv(s, execScript, 3600, 4096);
}
void ExecAnchor(benchmark::State &s)
{
    RunStock(s, execScript);
}

// The iteration counts are fixed because one run is long. The same anchor function is registered
// again under each limit's name, so that every "zv" figure has a partner measured beside it.
BENCHMARK(AllocNoLimitsZv)->Name("AllocNoLimits/zv")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllocAnchor)->Name("AllocNoLimits/anchor")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllocTimeLimitZv)
    ->Name("AllocTimeLimit/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(AllocAnchor)->Name("AllocTimeLimit/anchor")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllocBothLimitsZv)
    ->Name("AllocBothLimits/zv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(AllocAnchor)
    ->Name("AllocBothLimits/anchor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(ExecZv)->Name("OsExecute100/zv")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ExecAnchor)->Name("OsExecute100/anchor")->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
