"""The personal-server stand-in's init mode, run as the client library runs it: the state it
keeps, its log, both spellings of the journal option, and a failure on request."""

import json
import os
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def zvd(args, env_extra, tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZV")}
    env["ZVD_LOG"] = str(tmp_path / "zvd.log")
    env.update(env_extra)
    return subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "testserver"), "--zvd"] + args,
                          env=env, capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("charset, user, stored, unicode", [
    ("-xnn", "bob", "bob", False),
    ("-xn", "bob", "bob", True),
    ("-xne", "b%C3%B8b%2Ex", "b\u00f8b.x", True),
])
@pytest.mark.parametrize("journal", [["-Joff"], ["-J", "off"]])
def test_init_creates_the_state(tmp_path, charset, user, stored, unicode, journal):
    root = tmp_path / "repo" / ".zvroot"
    args = ["-r", str(root), charset, "-u", user, "-C1", "-q"] + journal
    done = zvd(args, {}, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    state = json.loads((root / "state.json").read_text())
    assert (state["user"], state["case"], state["unicode"]) == (stored, "-C1", unicode)
    log = [json.loads(line) for line in (tmp_path / "zvd.log").read_text().splitlines()]
    assert log == [{"argv": args}]


def test_init_fails_on_request(tmp_path):
    root = tmp_path / "repo" / ".zvroot"
    done = zvd(["-r", str(root), "-xnn", "-u", "bob", "-C0", "-q", "-Joff"],
               {"ZVD_INIT_FAIL": "disk full"}, tmp_path)
    assert done.returncode == 3
    assert done.stdout == "disk full\n"
    assert not root.exists()


def test_a_root_is_required(tmp_path):
    done = zvd(["-i", "-J", "off"], {}, tmp_path)
    assert done.returncode == 2 and "-r ROOT" in done.stderr
