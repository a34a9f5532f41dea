// Tagged output through the script client object: a command returning 100,000 records of 10
// variables, turned into 100,000 tables by z:run(), against a Lua loop building the same tables
// from the strings already there (the figure "script.records"; the Python module's is
// "python.records"). The records come from an in-process server thread that frames them as it
// goes. With --flat-memory the program runs the command 100 times instead and checks that the
// script's heap and the process's resident size stay flat; bench/scriptrecords.sh runs that.
#include "benchrecords.h"
#include "loopbackserver.h"
#include "rpc/rpc.h"
#include "rpc/rpcdispatch.h"
#include "script/zvscript.h"
#include "support/error.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int Records = 100000;

void Release(Rpc *rpc, Error *)
{
    rpc->Invoke("release");
}

void ServeFstat(Rpc *rpc, Error *)
{
    const char *values[10];
    char buf[10][64];
    for (int i = 0; i < Records; ++i) {
        Record(i, values, buf);
        for (int k = 0; k < 10; ++k)
            rpc->SetVar(recordNames[k], values[k]);
        rpc->Invoke("client-FstatInfo");
    }
    rpc->Invoke("release");
}

const RpcDispatch serverTable[] = {
    {"user-discover", Release}, {"user-fstat", ServeFstat}, {nullptr, nullptr}};

// The same records in Lua, and the anchors that build the tables: "records" cuts each value out
// of the record's received bytes (one long string, as the message body arrives), making the
// strings as the Python module's anchor decodes them; "records_from_str" is handed the strings
// ready made and only builds the tables.
std::string AnchorSetup()
{
    std::string code = "recs, blobs, cuts = {}, {}, {}\nnames = {";
    for (const char *name : recordNames)
        code += std::string("'") + name + "',";
    code += "}\nlocal function add(...)\n"
            "  local rec = {...}\n"
            "  recs[#recs + 1] = rec\n"
            "  local c, at = {}, 1\n"
            "  for k = 1, 10 do c[k] = at at = at + #rec[k] + 1 end\n"
            "  c[11] = at\n"
            "  cuts[#cuts + 1] = c\n"
            "end\n";
    const char *values[10];
    char buf[10][64];
    for (int i = 0; i < Records; ++i) {
        Record(i, values, buf);
        code += "add(";
        for (int k = 0; k < 10; ++k)
            code += std::string(k ? ",'" : "'") + values[k] + "'";
        code += ")\n";
    }
    code += "function anchor()\n"
            "  local out, sub = {}, string.sub\n"
            "  for i, b in ipairs(blobs) do\n"
            "    local t, c = {}, cuts[i]\n"
            "    for k = 1, 10 do t[names[k]] = sub(b, c[k], c[k + 1] - 2) end\n"
            "    out[i] = t\n"
            "  end\n"
            "  return out\n"
            "end\n"
            "function from_str()\n"
            "  local out = {}\n"
            "  for i, rec in ipairs(recs) do\n"
            "    local t = {}\n"
            "    for k = 1, 10 do t[names[k]] = rec[k] end\n"
            "    out[i] = t\n"
            "  end\n"
            "  return out\n"
            "end\n"
            "function to_blobs()\n"
            "  for i, rec in ipairs(recs) do blobs[i] = table.concat(rec, '\\0') .. '\\0' end\n"
            "  recs = nil\n"
            "end\n";
    return code;
}

// A script state connected to a fresh in-process server.
struct Session
{
    Session()
    {
        if (!server.Listening() || e.Test())
            return;
        std::string code = "z = ZV.ZV.new()\n"
                           "z.port = '" +
                           server.Address() +
                           "'\n"
                           "assert(z:connect())\n"
                           "function once()\n"
                           "  local out = z:run('fstat', '//depot/...')\n"
                           "  assert(#out == " +
                           std::to_string(Records) +
                           " and out[7].depotFile == '//depot/main/dir006/file000006.txt')\n"
                           "end\n";
        ready = scr.doStr(code.c_str(), &e);
    }
    ~Session()
    {
        Error done;
        scr.doStr("z:disconnect() z = nil collectgarbage()", &done);
    }
    LoopbackServer server{serverTable};
    Error e;
    zvscript scr{1, 20191, &e};
    bool ready = false;
};

void RecordsZv(benchmark::State &state)
{
    Session s;
    if (!s.ready) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        Error e;
        if (!s.scr.doStr("once()", &e)) {
            state.SkipWithError("run failed");
            return;
        }
    }
}

void RunAnchor(benchmark::State &state, const char *prepare, const char *code)
{
    Error e;
    zvscript scr(1, 20191, &e);
    if (!scr.doStr(AnchorSetup().c_str(), &e) || !scr.doStr(prepare, &e)) {
        state.SkipWithError("anchor setup failed");
        return;
    }
    // The cut strings must not be left interned from the setup: a run makes them anew.
    scr.doStr("collectgarbage()", &e);
    for (auto _ : state) {
        if (!scr.doStr(code, &e)) {
            state.SkipWithError("anchor failed");
            return;
        }
        state.PauseTiming();
        scr.doStr("collectgarbage()", &e);
        state.ResumeTiming();
    }
}

void RecordsAnchor(benchmark::State &state)
{
    RunAnchor(state, "to_blobs()",
              "local out = anchor() assert(#out == #blobs and out[7].depotFile == "
              "'//depot/main/dir006/file000006.txt')");
}

void FromStrAnchor(benchmark::State &state)
{
    RunAnchor(state, "", "local out = from_str() assert(#out == #recs)");
}

BENCHMARK(RecordsZv)->Name("records/zv")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(RecordsAnchor)->Name("records/anchor")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(RecordsZv)->Name("records_from_str/zv")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FromStrAnchor)
    ->Name("records_from_str/anchor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// 100 runs; the heap after a full collection and the resident size after run 10 and run 100.
int FlatMemory()
{
    Session s;
    if (!s.ready) {
        std::puts("script.records_memory: no session");
        return 1;
    }
    double heap[2] = {0, 0};
    long rss[2] = {0, 0};
    for (int run = 1; run <= 100; ++run) {
        Error e;
        if (!s.scr.doStr("once() collectgarbage() heap = collectgarbage('count')", &e)) {
            std::puts("script.records_memory: run failed");
            return 1;
        }
        if (run == 10 || run == 100) {
            int at = run == 100;
            lua_State *L = s.scr.GetImpl()->getState();
            lua_getglobal(L, "heap");
            heap[at] = lua_tonumber(L, -1);
            lua_pop(L, 1);
            rss[at] = ResidentKiB();
        }
    }
    bool flat = heap[1] <= heap[0] * 1.02 + 64 && rss[1] <= rss[0] * 1.05 + 1024;
    std::printf("script.records_memory: %s  (Lua heap %.0f KiB after run 10, %.0f KiB after run "
                "100; resident %ld KiB, %ld KiB)\n",
                flat ? "flat" : "GROWING", heap[0], heap[1], rss[0], rss[1]);
    return flat ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "--flat-memory"))
        return FlatMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
