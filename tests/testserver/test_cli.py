"""The command line as C++ tests start it: over TCP (port on the first line) and over stdio, with a
scenario file and a record file."""

import json
import os
import select
import subprocess
import sys

from conftest import ROOT
from wireclient import WireClient

SCENARIO = {
    "protocol": {"unicode": "1"},
    "commands": {"user-info": [{"send": "client-Message", "vars": {"fmt0": "hello"}}]},
}


def start(tmp_path, command, *extra):
    scen = tmp_path / "scenario.json"
    scen.write_text(json.dumps(SCENARIO))
    return subprocess.Popen(
        [sys.executable, *command, "--scenario", str(scen),
         "--record", str(tmp_path / "rec.jsonl"), "--idle", "10", *extra],
        cwd=tmp_path, env={**os.environ, "PYTHONPATH": ROOT if command[0] == "-m" else ""},
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def read_some(fd, n):
    """Up to n bytes from fd, or b"" after 10 s, so that a silent server cannot hang the test."""
    ready, _, _ = select.select([fd], [], [], 10)
    return os.read(fd, n) if ready else b""


def run_info(c):
    c.send("protocol", [("client", "1")])
    c.send("user-info", [("", "arg")])
    return [(m.func, m.get("fmt0") or m.get("unicode")) for m in c.recv_until("release")]


EXPECTED = [("protocol", b"1"), ("client-Message", b"hello"), ("release", None)]


def check_record(tmp_path):
    with open(tmp_path / "rec.jsonl", encoding="utf-8") as f:
        lines = [json.loads(line) for line in f]
    assert [r.get("func") or r["event"] for r in lines] == ["connect", "protocol", "user-info",
                                                            "end"]
    assert lines[2]["vars"] == [["", "arg"], ["func", "user-info"]]


def test_tcp_prints_port_and_serves(tmp_path):
    p = start(tmp_path, ["-m", "testserver"], "--once")
    try:
        line = b""
        while not line.endswith(b"\n"):
            data = read_some(p.stdout.fileno(), 1)
            assert data, "no port line"
            line += data
        port = int(line)
        with WireClient(port) as c:
            assert run_info(c) == EXPECTED
        assert p.wait(10) == 0
    finally:
        p.kill()
        p.wait(10)
    check_record(tmp_path)


def test_stdio_serves_one_connection(tmp_path):
    p = start(tmp_path, [os.path.join(ROOT, "testserver")], "--stdio")
    try:
        c = WireClient(reader=lambda n: read_some(p.stdout.fileno(), n),
                       writer=lambda data: (p.stdin.write(data), p.stdin.flush()))
        assert run_info(c) == EXPECTED
        p.stdin.close()
        assert p.wait(10) == 0
    finally:
        p.kill()
        p.wait(10)
    check_record(tmp_path)
