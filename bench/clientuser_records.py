#!/usr/bin/python3
"""Tagged output into a script: a command returning 100k records of 10 variables to a Lua
script's OutputStat callback (zv_clientuser_records) against the Python module doing the same,
run("fstat") (the figure of bench/python_records.py). Both read the records server of
python_records.py. Prints
"clientuser.records: <Python time / script time>" (above 1 the script is faster; the goal is
1.0 or more) with both rates in records per second, for a callback that keeps one table per
record as the module keeps one dict per record, "clientuser.records_unpaced" for the same with
the collector stopped during the command (the ceiling any pacing of the collector could reach,
not a sound setting: garbage would grow without bound), "clientuser.records_liblua" for the
keeping callback against building the same tables through liblua alone beside each of its runs
(liblua time / script time, the goal 0.9 or more), and "clientuser.records_streamed" for one
that only looks at each record; then the script heap and resident size over 100 runs, which must stay
flat. (bench_scriptrecords has the script client object's figure, "scriptrecords.records".)

usage: clientuser_records.py [build-dir] [records] [runs]
"""

import json
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)

import python_records  # noqa: E402

REPEATS = 5


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(python_records.top, "build")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    tool = os.path.join(build, "bench", "zv_clientuser_records")
    sys.path[:0] = [os.path.join(build, "python"), os.path.join(python_records.top, "python")]
    for name in [n for n in os.environ if n.startswith("ZV")]:
        del os.environ[name]
    import ZV

    server = subprocess.Popen([sys.executable, python_records.__file__, "--serve", str(count)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        zv = ZV.ZV(port="127.0.0.1:%d" % port, user="bench", client="bench")
        zv.connect()
        python = []
        for _ in range(REPEATS):
            t = time.perf_counter()
            out = zv.run("fstat", "//depot/...")
            python.append(time.perf_counter() - t)
            if len(out) != count:
                sys.exit("clientuser.records: the Python module gave %d records" % len(out))
            del out
        zv.disconnect()
        tool_run = lambda mode, n: json.loads(subprocess.run(
            [tool, str(port), str(count), str(n), mode], check=True, capture_output=True,
            text=True).stdout)
        kept = tool_run("run", REPEATS)
        unpaced = tool_run("unpaced", REPEATS)
        streamed = tool_run("stream", runs)
    finally:
        server.stdin.close()
        server.wait(10)
    figures = (("clientuser.records", kept, python), ("clientuser.records_unpaced", unpaced, python),
               ("clientuser.records_liblua", kept, kept["liblua"]),
               ("clientuser.records_streamed", streamed, python))
    for figure, result, anchor in figures:
        ours, theirs = min(result["seconds"][:REPEATS]), min(anchor)
        print("%s: %.2f  (zv %.0f records/s, anchor %.0f records/s, %d records of %d variables)"
              % (figure, theirs / ours, count / ours, count / theirs, count,
                 len(python_records.NAMES)))
    heap, rss = streamed["heap"], streamed["rss_kib"]
    print("clientuser.records_memory: over %d runs the script heap went from %d to %d bytes "
          "(largest %d) and the resident size from %d to %d KiB; keeping the records, the "
          "heap after each run stays at %d to %d bytes" %
          (len(heap), heap[0], heap[-1], max(heap), rss[0], rss[-1], min(kept["heap"]),
           max(kept["heap"])))

if __name__ == "__main__":
    main()
