"""The scripted alternate-sync agent: what it logs, how it answers from its script, and its
ends (end of input, quit, an exit the script asks for, a start per script run)."""

import json
import os
import subprocess
import sys

AGENT = os.path.join(os.path.dirname(__file__), "..", "..", "testserver", "altsyncagent.py")


def run(tmp_path, script, requests, *extra):
    (tmp_path / "script.json").write_text(json.dumps(script))
    log = tmp_path / "log"
    p = subprocess.run([sys.executable, AGENT, "--script", str(tmp_path / "script.json"),
                        "--log", str(log), *extra],
                       input=b"".join(r + b"\n" for r in requests), capture_output=True,
                       timeout=30)
    return p.returncode, p.stdout.splitlines(), log.read_bytes().splitlines()


def test_replies_in_turn_raw_pass_and_batch(tmp_path):
    script = {"edit": [{"result": "success", "n": 1}, "pass", {"raw": "not json"}],
              "syncBatch": {"batch": {"skip": [1], "fail": {"2": "full"}}}}
    reqs = [b'{"altSync":"edit"}'] * 4 + [
        b'{"altSync":"syncBatch","files":[{},{},{},{}]}', b'{"altSync":"other"}',
        b'{"altSync":"edit","bad":"\xff"}']
    code, out, log = run(tmp_path, script, reqs, "x y")
    assert code == 0
    assert out[:4] == [b'{"result":"success","n":1}', b'{"result":"pass"}', b"not json",
                       b"not json"]
    assert json.loads(out[4]) == {"result": True, "results": [
        {"index": 0, "result": True}, {"index": 2, "result": False, "error": "full"},
        {"index": 3, "result": True}]}
    assert out[5:] == [b'{"result":"success"}', b"not json"]
    assert log[0] == b'# start ' + json.dumps(["--script", str(tmp_path / "script.json"),
                                               "--log", str(tmp_path / "log"), "x y"]).encode()
    assert log[1].startswith(b"# pid ")
    assert log[2:-1] == reqs and log[-1] == b"# eof"


def test_quit_exit_and_runs(tmp_path):
    script = {"runs": [{"edit": {"exit": 3}}, {"edit": {"reply": "pass", "exit": 5}}]}
    first = run(tmp_path, script, [b'{"altSync":"edit"}', b'{"altSync":"edit"}'])
    second = run(tmp_path, script, [b'{"altSync":"edit"}'])
    third = run(tmp_path, script, [b'{"altSync":"quit"}', b'{"altSync":"edit"}'])
    assert (first[0], first[1]) == (3, [])
    assert (second[0], second[1]) == (5, [b'{"result":"pass"}'])
    assert (third[0], third[1]) == (0, [])
    log = third[2]
    assert [l for l in log if not l.startswith((b"# start", b"# pid"))] == [
        b'{"altSync":"edit"}', b"# exit 3", b'{"altSync":"edit"}', b"# exit 5",
        b'{"altSync":"quit"}', b"# exit 0"]
