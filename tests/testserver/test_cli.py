"""The command line as C++ tests start it: over TCP (port on the first line) and over stdio, with a
scenario file and a record file."""

import json
import os
import select
import shutil
import subprocess
import sys

import pytest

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


@pytest.mark.parametrize("built", [False, True])
def test_a_copy_of_the_server_without_a_table_keeps_the_connection(tmp_path, built):
    # A copy of the server in a tree of its own, started without --msgcodes or
    # TESTSERVER_MSGCODES: it reads the table of the tree's build/ folder when the build made one;
    # otherwise it warns and sends an error by name as its name in plain text.
    tree = tmp_path / "tree"
    shutil.copytree(os.path.join(ROOT, "testserver"), tree / "testserver",
                    ignore=shutil.ignore_patterns("__pycache__"))
    (tree / "support").mkdir()
    shutil.copy(os.path.join(ROOT, "support", "mangletables.inc"), tree / "support")
    if built:
        (tree / "build" / "generated").mkdir(parents=True)
        (tree / "build" / "generated" / "msgcodes.json").write_text(json.dumps(
            {"MsgRpc::Operat": {"code": 0x41010002, "fmt": "Operation '%operation%' failed."}}))
    scen = tmp_path / "scenario.json"
    scen.write_text(json.dumps({"commands": {"user-e": [
        {"error": "MsgRpc::Operat", "args": {"operation": "dm-X"}}]}}))
    env = {k: v for k, v in os.environ.items() if k != "TESTSERVER_MSGCODES"}
    p = subprocess.Popen([sys.executable, str(tree / "testserver"), "--once", "--idle", "10",
                          "--scenario", str(scen)], cwd=tmp_path, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        port = int(p.stdout.readline())
        with WireClient(port) as c:
            c.send("protocol", [("client", "1")])
            c.send("user-e", [])
            got = [(m.func, m.get("code0"), m.get("fmt0")) for m in c.recv_until("release")]
        assert p.wait(10) == 0
    finally:
        p.kill()
        p.wait(10)
    stderr = p.stderr.read().decode()
    if built:
        message = (b"%d" % 0x41010002, b"Operation '%operation%' failed.")
        assert "no message-code table" not in stderr
    else:
        message = (b"%d" % (3 << 28), b"MsgRpc::Operat")
        assert "testserver: no message-code table (none found)" in stderr
    assert got == [("protocol", None, None), ("client-Message", *message), ("release", None, None)]
