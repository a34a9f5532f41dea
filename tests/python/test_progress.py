"""Progress objects, break callables and debug lines of an adapter, against the test server: what
the program's objects are called with, and how their answers stop a command."""

import logging
import sys
import time

import pytest

import ZV
from testserver import Scenario, delay, send, wait

# A server that stays silent far longer than any stop may take (until the client goes away): a
# command that is not stopped fails the time bound.
SILENT = wait("dm-Nothing", timeout=20)
STOP_BOUND = 8


def report(*steps):
    """A command that opens one progress report, runs the steps and closes it."""
    return [
        send("client-Progress", {"handle": "p1", "type": "2", "desc": "Sending", "units": "2",
                                 "total": "5368709120"}),
        send("client-Progress", {"handle": "p1", "update": "1024"}),
        *steps,
        send("client-Progress", {"handle": "p1", "update": "2048", "done": "0"}),
    ]


def info(text):
    return send("client-OutputInfo", {"level": "0", "data": text})


def connect(server, **kw):
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester", client="ws", **kw)
    zv.connect()
    return zv


def timed_run(zv, *args):
    start = time.monotonic()
    try:
        return zv.run(*args), time.monotonic() - start
    except Exception as e:
        e.elapsed = time.monotonic() - start
        raise


class Recorder(ZV.Progress):
    def __init__(self, answer=False):
        self.calls = []
        self.answer = answer

    def init(self, type):
        self.calls.append(("init", type))

    def setDescription(self, description, units):
        self.calls.append(("setDescription", description, units))

    def setTotal(self, total):
        self.calls.append(("setTotal", total))

    def update(self, position):
        self.calls.append(("update", position))
        return self.answer

    def done(self, fail):
        self.calls.append(("done", fail))


def still_usable(zv):
    assert zv.connected()
    assert zv.run("noop") == []


def test_progress_object_sees_the_whole_report(serve):
    server = serve(Scenario().on("user-send", *report()))
    zv = connect(server)
    zv.progress = progress = Recorder()
    zv.run("send")
    # A total above 2 GiB arrives unchanged.
    assert progress.calls == [("init", 2), ("setDescription", "Sending", 2),
                              ("setTotal", 5368709120), ("update", 1024), ("update", 2048),
                              ("done", 1)]
    # The command asked the server for progress reports.
    [sent] = [m for m in server.messages() if m["func"] == "user-send"]
    assert ["progress", "1"] in sent["vars"]


@pytest.mark.parametrize("answer,stops", [
    (True, True),
    (1, True),
    (False, False),
    (0, False),
    (1.5, False),  # only an int asks to stop
    ("stop", False),
])
def test_update_answer_decides_whether_the_command_stops(serve, answer, stops):
    steps = report(SILENT if stops else delay(0.2))
    server = serve(Scenario().on("user-send", *steps).on("user-noop"))
    zv = connect(server, exception_level=1)
    zv.progress = Recorder(answer)
    if stops:
        with pytest.raises(ZV.ZVException) as raised:
            timed_run(zv, "send")
        assert raised.value.elapsed < STOP_BOUND
        assert "Command cancelled." in zv.errors
    else:
        assert timed_run(zv, "send")[0] == []
        assert zv.errors == []
    still_usable(zv)


def test_progress_exception_stops_the_command_and_is_raised(serve):
    class Failing(Recorder):
        def update(self, position):
            raise KeyError("from update")

    server = serve(Scenario().on("user-send", *report(SILENT)).on("user-noop"))
    zv = connect(server)
    zv.progress = progress = Failing()
    with pytest.raises(KeyError, match="from update") as raised:
        timed_run(zv, "send")
    assert raised.value.elapsed < STOP_BOUND
    # Once the exception waits to be raised the object is not called again.
    assert progress.calls[-1] == ("setTotal", 5368709120)
    still_usable(zv)


def answer_false():
    return False


def answer_text():
    return "keep going"


def answer_raises():
    raise LookupError("from the break callable")


@pytest.mark.parametrize("callable_,outcome", [
    (answer_false, "cancelled"),
    (answer_text, "runs"),
    (None, "runs"),
    (answer_raises, "raises"),
])
def test_break_callable(serve, callable_, outcome):
    pause = delay(1.2) if outcome == "runs" else SILENT
    server = serve(Scenario().on("user-slow", pause, info("finished")).on("user-noop"))
    zv = connect(server, exception_level=1)
    zv.setbreak(callable_)
    if outcome == "runs":
        assert timed_run(zv, "slow")[0] == ["finished"]
    elif outcome == "cancelled":
        with pytest.raises(ZV.ZVException) as raised:
            timed_run(zv, "slow")
        assert raised.value.elapsed < STOP_BOUND
        assert zv.errors == ["Command cancelled."]
    else:
        with pytest.raises(LookupError, match="from the break callable") as raised:
            timed_run(zv, "slow")
        assert raised.value.elapsed < STOP_BOUND
    still_usable(zv)


def test_setbreak_refuses_what_cannot_be_called():
    zv = ZV.ZV()
    with pytest.raises(TypeError, match="parameter must be callable"):
        zv.setbreak(42)


def test_debug_lines_reach_a_logger(serve, caplog):
    server = serve(Scenario().on("user-noop"))
    logger = logging.getLogger("zvtest")
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester")
    zv.logger = logger
    zv.debug = 1
    with caplog.at_level(logging.DEBUG, logger="zvtest"):
        zv.connect()
        zv.run("noop", "arg")
    lines = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "zvtest"]
    assert ("DEBUG", "[ZV] Connecting to Zorvane") in lines
    assert ("INFO", '[ZV] Executing "zv noop arg"') in lines
    assert all(text.startswith("[ZV] ") or text.startswith("... ") for _, text in lines)
    assert zv.logger is logger


def test_failing_logger_does_not_stop_the_command(serve, monkeypatch):
    class Broken:
        def debug(self, text):
            raise RuntimeError("logger down")
        info = warning = error = critical = debug

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    server = serve(Scenario().on("user-noop", info("ok")))
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester")
    zv.logger = Broken()
    zv.debug = 1
    zv.connect()
    assert zv.run("noop") == ["ok"]
    assert unraisable and all(isinstance(u.exc_value, RuntimeError) for u in unraisable)


def test_debug_above_8_turns_rpc_tracing_on_for_the_process():
    zv = ZV.ZV()
    other = ZV.ZV()
    try:
        zv.debug = 9
        assert other.get_tunable("rpc") == 5
        zv.debug = 8
        assert other.get_tunable("rpc") == 0
    finally:
        zv.debug = 0
