"""Shared fixtures of the Python module's tests: a hermetic environment per test, the test server,
and a way to run a snippet in a fresh interpreter. ctest puts the module's build folder and
python/ (the package ZV) on PYTHONPATH."""

import contextlib
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, ROOT)

from testserver import Server  # noqa: E402

PYTHON = "/usr/bin/python3"

# Nothing of the caller's settings reaches even the collection of the test files.
for _name in [n for n in os.environ if n.startswith("ZV")]:
    del os.environ[_name]
os.environ["LC_ALL"] = "C.UTF-8"


def _msgcodes():
    return os.environ.get("TESTSERVER_MSGCODES")


@pytest.fixture(autouse=True)
def hermetic(tmp_path, monkeypatch):
    """Each test gets its own HOME and settings files, no inherited ZV* variable, LC_ALL and TZ
    pinned, and its temporary folder as the current directory. Yields the home folder."""
    for name in [n for n in os.environ if n.startswith("ZV")]:
        monkeypatch.delenv(name)
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("ZVENVIRO", str(home / ".zvenviro"))
    monkeypatch.setenv("ZVTRUST", str(home / ".zvtrust"))
    monkeypatch.setenv("ZVTICKETS", str(home / ".zvtickets"))
    monkeypatch.setenv("LC_ALL", "C.UTF-8")
    monkeypatch.setenv("TZ", "UTC")
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    monkeypatch.setenv("PWD", str(work))
    yield home


@pytest.fixture
def serve(tmp_path):
    """serve(scenario, **kw) starts the test server recording to tmp_path/record.jsonl and returns
    it (.port, .messages(), .records); it is stopped when the test ends."""
    stack = contextlib.ExitStack()

    def start(scenario=None, **kw):
        kw.setdefault("record", str(tmp_path / "record.jsonl"))
        kw.setdefault("msgcodes", _msgcodes())
        kw.setdefault("idle", 20)
        return stack.enter_context(Server(scenario, **kw))

    with stack:
        yield start


@pytest.fixture
def connect(serve):
    """connect(scenario=None, connect=True, **settings) starts a server for the scenario and
    returns (adapter, server): a ZV.ZV with the settings on the server's port, connected unless
    asked not to be. Adapters still connected are disconnected when the test ends."""
    import ZV

    made = []

    def start(scenario=None, connect=True, **settings):
        server = serve(scenario)
        adapter = ZV.ZV(port="127.0.0.1:%d" % server.port, **settings)
        made.append(adapter)
        if connect:
            adapter.connect()
        return adapter, server

    yield start
    for adapter in made:
        if adapter.connected():
            adapter.disconnect()


@pytest.fixture
def command_client(serve):
    """command_client(command steps, settings={...}) serves the steps for "user-cmd" and returns
    (adapter, server): a connected client at exception level 0, so every command returns its
    output list, with the settings assigned as attributes (object ones included)."""
    import ZV
    from testserver import Scenario

    made = []

    def start(*steps, settings=None):
        server = serve(Scenario().on("user-cmd", *steps))
        adapter = ZV.ZV()
        adapter.port = "127.0.0.1:%d" % server.port
        adapter.exception_level = 0
        for name, value in (settings or {}).items():
            setattr(adapter, name, value)
        adapter.connect()
        made.append(adapter)
        return adapter, server

    yield start
    for adapter in made:
        if adapter.connected():
            adapter.disconnect()


def code(severity, generic=0, subsystem=6, sub=1, args=0):
    """A message code as the server packs it."""
    return (severity << 28) | (args << 24) | (generic << 16) | (subsystem << 10) | sub


def command_vars(server, func):
    """The variables of each received message `func` (e.g. "user-info"), as lists of pairs."""
    return [m["vars"] for m in server.messages() if m["func"] == func]


def message(severity, text, generic=0, args=None, func="client-Message"):
    """A scenario step sending one message of the given severity (1 info ... 4 fatal)."""
    from testserver import error

    return error({"code": (severity << 28) | (generic << 16), "fmt": text}, args=args, func=func)


@pytest.fixture
def run_python():
    """run_python(code, path=[...]) runs code in a fresh /usr/bin/python3 with the test's
    environment, the given folders first on PYTHONPATH; returns the CompletedProcess."""

    def run(code, path=(), timeout=60):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([str(p) for p in path] +
                                            [env.get("PYTHONPATH", "")])
        return subprocess.run([PYTHON, "-c", code], env=env, capture_output=True, text=True,
                              timeout=timeout)

    return run
