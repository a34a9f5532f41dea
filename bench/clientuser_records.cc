// Tagged output into a script: a Lua script connects to the records server of
// bench/python_records.py and runs a command returning its records to an OutputStat callback
// that keeps each table, as the Python module keeps each dict (run), keeps each with the
// collector stopped during the command (unpaced, the collector's share) or only looks at each
// (stream). Prints the run times and, after every run, the script heap and the process's
// resident size as one JSON line for bench/clientuser_records.py. Beside each run that keeps
// the tables, the anchor builds the same tables through liblua alone (its own state, liblua's
// allocator and collector, no client and no callbacks, the values already in memory); its times
// follow as "liblua".
// usage: zv_clientuser_records PORT RECORDS RUNS [run|unpaced|stream]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <lua.hpp>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "benchrecords.h"
#include "script/zvscript.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The processor time of this thread, which the machine's load changes less than the clock.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The records' tables built with the library's own calls: a list of count tables, each made
// with room for its 10 fields.
class LibluaRecords
{
public:
    explicit LibluaRecords(long count) : L(luaL_newstate())
    {
        const char *values[10];
        char buf[10][64];
        for (long i = 0; i < count; ++i) {
            Record(static_cast<int>(i), values, buf);
            for (const char *v : values)
                strings.emplace_back(v);
        }
    }
    ~LibluaRecords()
    {
        if (L)
            lua_close(L);
    }
    LibluaRecords(const LibluaRecords &) = delete;
    LibluaRecords &operator=(const LibluaRecords &) = delete;

    // Seconds to build the list; it is then dropped and collected, untimed. -1 without a state.
    double Run()
    {
        if (!L)
            return -1;
        auto start = std::chrono::steady_clock::now();
        lua_newtable(L);
        lua_Integer n = 0;
        for (size_t at = 0; at < strings.size(); at += 10) {
            lua_createtable(L, 0, 10);
            for (size_t k = 0; k < 10; ++k) {
                lua_pushlstring(L, strings[at + k].data(), strings[at + k].size());
                lua_setfield(L, -2, recordNames[k]);
            }
            lua_rawseti(L, -2, ++n);
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT, 0);
        return seconds;
    }

private:
    lua_State *L;
    std::vector<std::string> strings;
};

std::string Text(const Error &e)
{
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s PORT RECORDS RUNS [run|unpaced|stream]\n", argv[0]);
        return 2;
    }
    std::string port = argv[1];
    long count = std::atol(argv[2]);
    int runs = std::atoi(argv[3]);
    const char *fn = argc == 5 ? argv[4] : "run";

    Error e;
    zvscript scr(1, 20191, &e);
    // run keeps every record, as the Python module keeps every dict; unpaced does so with the
    // collector stopped until the command ends; stream only looks at each.
    std::string code = "local API = Vireon.Core.ZVAPI\n"
                       "api = API.ClientApi.new()\n"
                       "api:SetPort('127.0.0.1:" +
                       port +
                       "') api:SetUser('bench') api:SetClient('bench')\n"
                       "local e = API.Error.new()\n"
                       "assert(api:Init(e) == 0, tostring(e))\n"
                       "local cu = API.ClientUser.new()\n"
                       "local records, n\n"
                       "local function keep(self, t) n = n + 1 records[n] = t end\n"
                       "local function look(self, t) if t.depotFile then n = n + 1 end end\n"
                       "local function command(f)\n"
                       "  records, n = {}, 0\n"
                       "  cu.OutputStat = f\n"
                       "  api:Run('fstat', cu)\n"
                       "  collectgarbage('restart')\n"
                       "  assert(n == " +
                       std::to_string(count) +
                       ", n)\n"
                       "  assert(f == look or (records[n].owner and not records[n].func))\n"
                       "  records = nil\n"
                       "  return n\n"
                       "end\n"
                       "function run() return command(keep) end\n"
                       "function unpaced() collectgarbage('stop') return command(keep) end\n"
                       "function stream() return command(look) end\n"
                       "function settle() collectgarbage() collectgarbage() end\n";
    if (!scr.doStr(code.c_str(), &e)) {
        std::fprintf(stderr, "clientuser_records: %s\n", Text(e).c_str());
        return 1;
    }
    std::unique_ptr<LibluaRecords> anchor;
    if (!std::strcmp(fn, "run"))
        anchor = std::make_unique<LibluaRecords>(count);
    std::vector<double> seconds, cpu, liblua;
    std::vector<unsigned long long> heap;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        double cpuStart = ThreadSeconds();
        std::any n = scr.doScriptFn(fn, &e);
        cpu.push_back(ThreadSeconds() - cpuStart);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (e.Test()) {
            std::fprintf(stderr, "clientuser_records: %s\n", Text(e).c_str());
            return 1;
        }
        n.reset();
        scr.doScriptFn("settle", &e);
        heap.push_back(scr.bytesInUse);
        rss.push_back(ResidentKiB());
        if (anchor)
            liblua.push_back(anchor->Run());
    }
    scr.doStr("api:Final()", &e);

    auto list = [](const auto &v) {
        std::string out = "[";
        for (size_t i = 0; i < v.size(); ++i)
            out += (i ? "," : "") + std::to_string(v[i]);
        return out + "]";
    };
    std::printf("{\"seconds\": %s, \"cpu\": %s, \"heap\": %s, \"rss_kib\": %s, \"liblua\": %s}\n",
                list(seconds).c_str(), list(cpu).c_str(), list(heap).c_str(), list(rss).c_str(),
                list(liblua).c_str());
    return 0;
}
