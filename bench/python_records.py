#!/usr/bin/python3
"""Tagged output through the Python module: a command returning 100k records of 10 variables,
turned into 100k dicts by ZV's run(), against a pure-Python loop building the same dicts from
the strings already received, the (name, value) byte strings of each message: it makes the same
objects (a dict and 20 str a record). Prints "python.records: <anchor time / our time>" as
bench/run does (above 1 we are faster), with both rates in records per second; the goal is 0.33
or more (at most 3 times the anchor's time). "python.records_from_str" compares with a loop that
is handed the 20 str objects ready made and so only builds the dicts.

The records come from a small server of this script's own (a child process) that frames them once
and then only writes the bytes, so the figure is the client's cost and not the server's.

usage: python_records.py [build-dir] [records]
"""

import os
import socket
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
sys.path.insert(0, top)

from testserver import wire  # noqa: E402

NAMES = ["depotFile", "clientFile", "rev", "change", "action", "type", "time", "fileSize",
         "digest", "owner"]
REPEATS = 5


def record(i):
    """The 10 variables of record i, as (name, value) texts."""
    return list(zip(NAMES, [
        "//depot/main/dir%03d/file%06d.txt" % (i % 1000, i),
        "//ws/main/dir%03d/file%06d.txt" % (i % 1000, i),
        str(i % 7 + 1), str(100000 + i), ("add", "edit", "delete")[i % 3],
        ("text", "binary+F", "text+x")[i % 3], str(1766700000 + i), str(i * 37 % 100000),
        "%032X" % (i * 2654435761), "user%d" % (i % 50)]))


def serve(count):
    """Listens on a free loopback port, prints it, and answers every user- command but discover
    with `count` client-FstatInfo records, until standard input closes."""
    burst = b"".join(wire.frame(wire.encode_body(
        [(n.encode(), v.encode()) for n, v in record(i)] + [(b"func", b"client-FstatInfo")]))
        for i in range(count))
    release = wire.frame(wire.encode_body([(b"func", b"release")]))
    protocol = wire.frame(wire.encode_body([(b"server2", b"50"), (b"func", b"protocol")]))
    lsock = socket.create_server(("127.0.0.1", 0))
    print(lsock.getsockname()[1], flush=True)

    def session(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = b""
        conn.sendall(protocol)
        while True:
            while len(buf) < 5 or len(buf) < 5 + wire.read_header(buf[:5]):
                data = conn.recv(1 << 16)
                if not data:
                    conn.close()
                    return
                buf += data
            n = 5 + wire.read_header(buf[:5])
            msg = wire.Message(wire.parse_body(buf[5:n]))
            buf = buf[n:]
            func = msg.func or ""
            if func.startswith("user-"):
                conn.sendall((burst if func != "user-discover" else b"") + release)

    def accept():
        while True:
            conn, _ = lsock.accept()
            threading.Thread(target=session, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


def timed(f):
    t = time.perf_counter()
    out = f()
    return time.perf_counter() - t, out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    sys.path[:0] = [os.path.join(build, "python"), os.path.join(top, "python")]
    for name in [n for n in os.environ if n.startswith("ZV")]:
        del os.environ[name]
    import ZV

    server = subprocess.Popen([sys.executable, __file__, "--serve", str(count)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        zv = ZV.ZV(port="127.0.0.1:%d" % port, user="bench", client="bench")
        zv.connect()
        figures = measure(zv, count)
        zv.disconnect()
    finally:
        server.stdin.close()
        server.wait(10)
    for figure, ours, theirs in figures:
        print("%s: %.2f  (zv %.0f records/s, anchor %.0f records/s, %d records of %d variables)"
              % (figure, theirs / ours, count / ours, count / theirs, count, len(NAMES)))


def measure(zv, count):
    """The best of REPEATS runs of each side, taken in turns so that a change in the machine's
    load reaches all sides alike."""
    texts = [record(i) for i in range(count)]
    received = [[(n.encode(), v.encode()) for n, v in rec] for rec in texts]

    def anchor():
        out = []
        for rec in received:
            d = {}
            for name, value in rec:
                d[name.decode()] = value.decode("utf-8", "replace")
            out.append(d)
        return out

    def from_str():
        out = []
        for rec in texts:
            d = {}
            for name, value in rec:
                d[name] = value
            out.append(d)
        return out

    sides = {"zv": lambda: zv.run("fstat", "//depot/..."), "python.records": anchor,
             "python.records_from_str": from_str}
    expected = from_str()
    best = {}
    for _ in range(REPEATS):
        for name, f in sides.items():  # each output is checked and dropped before the next run
            t, out = timed(f)
            best[name] = min(best.get(name, t), t)
            if out != expected:
                sys.exit("python.records: %s gives other dicts than expected" % name)
            del out
    return [(name, best["zv"], best[name]) for name in ("python.records",
                                                       "python.records_from_str")]


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--serve":
        serve(int(sys.argv[2]))
    else:
        main()
