"""dvcs_init and dvcs_clone end to end: the `zvd` stand-in first on PATH creates and serves the
personal server, the test server's clone source is the remote; argument errors come first."""

import json
import os
import stat

import pytest

import ZV
import ZVAPI
from testserver.personal import CloneSource

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

REMOTES = {
    "two": {"RemoteID": "two", "Options": "unlocked", "Description": "Two streams.\n",
            "DepotMap0": "//depot/main/a/... //r/a/...",
            "DepotMap1": "//depot/main/b/... //r/b/..."},
}


@pytest.fixture
def zvd(tmp_path, monkeypatch):
    """The stand-in first on PATH; returns a function giving its log entries."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    launcher = bin_dir / "zvd"
    launcher.write_text('#!/bin/sh\nexec /usr/bin/python3 %s/testserver --zvd "$@"\n' % ROOT)
    launcher.chmod(0o755)
    monkeypatch.setenv("PATH", "%s:%s" % (bin_dir, os.environ.get("PATH", "/usr/bin:/bin")))
    log = tmp_path / "zvd.log"
    monkeypatch.setenv("ZVD_LOG", str(log))

    def entries(command=None):
        if not log.exists():
            return []
        lines = [json.loads(line) for line in log.read_text().splitlines() if line]
        if command is None:
            return [e["argv"] for e in lines if "argv" in e]
        return [e["args"] for e in lines if e.get("cmd") == command]

    return entries


@pytest.fixture
def source(serve, tmp_path):
    """serve_source(**kw): a clone source with REMOTES; returns its port text."""
    depot = tmp_path / "depot"
    depot.mkdir()
    (depot / "a.txt").write_text("a\n")

    def start(**kw):
        kw.setdefault("remotes", REMOTES)
        return "127.0.0.1:%d" % serve(depot=CloneSource(str(depot), **kw)).port

    return start


def test_init_creates_the_personal_server(zvd, tmp_path):
    repo = tmp_path / "repo"
    out = ZVAPI.dvcs_init(user="bob", client="bob-ws", directory=str(repo), casesensitive=True,
                          unicode=False)
    assert isinstance(out, list)
    assert os.getcwd() == str(tmp_path / "work"), "the working directory is put back"
    config = (repo / ".zvconfig").read_text()
    assert "ZVUSER=bob\n" in config and "ZVCLIENT=bob-ws\n" in config
    assert "ZVCHARSET=none\n" in config
    assert (repo / ".zvignore").exists()
    assert zvd()[0] == ["-r", str(repo / ".zvroot"), "-xnn", "-u", "bob", "-C0", "-q", "-Joff"]
    assert zvd("server") == [["-i"]]
    assert stat.S_IMODE(os.stat(repo / ".zvroot" / "server.id").st_mode) == 0o600

    with pytest.raises(RuntimeError) as raised:
        ZVAPI.dvcs_init(user="bob", directory=str(repo), casesensitive=True, unicode=False)
    assert str(raised.value) == "Personal Server already exists at path '%s'" % repo


@pytest.mark.parametrize("flags, case, charset", [
    ({"casesensitive": False, "unicode": True}, "-C1", "-xn"),
    ({"casesensitive": True, "unicode": False}, "-C0", "-xnn"),
])
def test_init_flags_choose_case_and_unicode(zvd, tmp_path, flags, case, charset):
    ZVAPI.dvcs_init(user="bob", client="ws", directory=str(tmp_path / "r"), **flags)
    argv = zvd()[0]
    assert case in argv and charset in argv


def test_init_copies_the_configuration_of_a_server(zvd, source, tmp_path):
    port = source()
    ZVAPI.dvcs_init(user="bob", client="ws", directory=str(tmp_path / "copy"), port=port,
                    unicode=True)
    argv = zvd()[0]
    assert "-C0" in argv and "-xnn" in argv, "the server's settings win over a lone flag"


def test_init_with_one_flag_asks_the_default_server(zvd, tmp_path):
    with pytest.raises(RuntimeError) as raised:
        ZVAPI.dvcs_init(user="bob", directory=str(tmp_path / "one"), unicode=True)
    assert "1666" in str(raised.value)
    assert zvd() == [], "no server program was run"


def test_a_failing_server_program_raises(zvd, tmp_path, monkeypatch):
    monkeypatch.setenv("ZVD_INIT_FAIL", "no database for you")
    repo = tmp_path / "fail"
    with pytest.raises(RuntimeError) as raised:
        ZVAPI.dvcs_init(user="bob", directory=str(repo), casesensitive=True, unicode=False)
    assert "zvd server failed to initialize." in str(raised.value)
    assert not (repo / ".zvconfig").exists()


def test_an_error_told_to_the_user_raises(zvd, tmp_path, monkeypatch):
    # Registering the server fails after the database was made: still a failure for the caller.
    monkeypatch.setenv("ZVD_FAIL_COMMAND", "server")
    repo = tmp_path / "half"
    with pytest.raises(RuntimeError) as raised:
        ZVAPI.dvcs_init(user="bob", directory=str(repo), casesensitive=True, unicode=False)
    assert "server refused by request." in str(raised.value)


def test_clone_fetches_from_the_remote(zvd, source, tmp_path, monkeypatch):
    monkeypatch.setenv("ZVD_FETCH", "2:4")
    port = source()
    repo = tmp_path / "clone"
    out = ZVAPI.dvcs_clone(user="bob", client="ws", directory=str(repo), port=port,
                           remote="two", depth=3, noarchive=True)
    texts = [str(o) for o in out]
    assert "Cloning from '%s'..." % port in texts
    assert ("2 change(s) containing a total of 4 file revision(s) were successfully fetched."
            in texts)
    assert zvd("fetch") == [["-m", "3", "-A"]]
    assert zvd("switch") == [["-i", "-s", "a/...", "-s", "b/...", "//depot/main"]]
    state = json.loads((repo / ".zvroot" / "state.json").read_text())
    assert dict(state["remotes"]["origin"])["LastPush"] == ["2"]

    by_file = tmp_path / "byfile"
    ZVAPI.dvcs_clone(user="bob", directory=str(by_file), port=port, file="//depot/main/...")
    state = json.loads((by_file / ".zvroot" / "state.json").read_text())
    assert dict(state["remotes"]["origin"])["DepotMap"] == ["//stream/main/... //depot/main/..."]


@pytest.mark.parametrize("kwargs, text", [
    ({"remote": "two"}, "Need to specify ZVPORT to clone"),
    ({"port": "127.0.0.1:1", "remote": "two", "file": "//depot/main/..."},
     "Only specify one of (remote | file)"),
    ({"port": "127.0.0.1:1"}, "Need to specify one of (remote | file)"),
])
def test_clone_argument_errors_come_first(zvd, tmp_path, kwargs, text):
    repo = tmp_path / "never"
    with pytest.raises(RuntimeError) as raised:
        ZVAPI.dvcs_clone(user="bob", directory=str(repo), **kwargs)
    assert str(raised.value) == text
    assert not repo.exists() and zvd() == []


def test_clone_errors_of_the_remote_raise(zvd, source, tmp_path):
    port = source(allow_fetch="1")
    with pytest.raises(RuntimeError) as raised:
        ZVAPI.dvcs_clone(user="bob", directory=str(tmp_path / "c"), port=port, remote="two")
    assert "not configured to clone (server.allowfetch)" in str(raised.value)
    with pytest.raises(TypeError):
        ZVAPI.dvcs_clone(user="bob", directory=str(tmp_path / "d"), port=port, remote="two",
                         progress=object())


class Stopper(ZV.Progress):
    """Stops the fetch at its second update, by raising or by asking to cancel."""

    def __init__(self, how):
        self.how = how
        self.updates = 0

    def update(self, position):
        self.updates += 1
        if self.updates == 2:
            if self.how == "raise":
                raise KeyError("enough")
            return True
        return False


@pytest.mark.parametrize("how, raised", [("raise", KeyError), ("cancel", RuntimeError)])
def test_a_progress_object_stops_the_clone(zvd, source, tmp_path, monkeypatch, how, raised):
    # Updates further apart than the client's poll of its break, so the stop is seen before the
    # next one arrives.
    monkeypatch.setenv("ZVD_FETCH", "1:5")
    monkeypatch.setenv("ZVD_FETCH_PACE", "0.7")
    port = source()
    progress = Stopper(how)
    with pytest.raises(raised):
        ZVAPI.dvcs_clone(user="bob", directory=str(tmp_path / how), port=port, remote="two",
                         progress=progress)
    assert progress.updates == 2
    assert zvd("fetch") and not zvd("counter"), "nothing ran after the stopped fetch"
    assert os.getcwd() == str(tmp_path / "work")
