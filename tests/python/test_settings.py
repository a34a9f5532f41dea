"""Settings and run logic against the test server: exception levels, api_level, per-command
variables, connection states, server facts, the break callable and a fatal disconnect."""

import socket
import time

import pytest

import ZV
from conftest import command_vars, message
from testserver import Scenario, delay, send

WARN = message(2, "careful now")
FAIL = message(3, "it broke")
INFO = message(1, "fyi")


def scenario(**commands):
    """A scenario whose user-<name> command runs the given steps."""
    s = Scenario({"protocol": {"server2": "57", "unicode": "1", "nocase": ""}})
    for name, steps in commands.items():
        s.on("user-" + name, *steps)
    return s


def names(pairs):
    return [n for n, _ in pairs]


def value_of(pairs, name):
    return next((v for n, v in pairs if n == name), None)


# (steps, exception level, raises): level 0 never raises, 1 raises for errors only, 2 for both.
MATRIX = [
    ([WARN], 0, False), ([FAIL], 0, False), ([WARN, FAIL], 0, False),
    ([WARN], 1, False), ([FAIL], 1, True), ([WARN, FAIL], 1, True),
    ([WARN], 2, True), ([FAIL], 2, True), ([WARN, FAIL], 2, True),
]


@pytest.mark.parametrize("steps,level,raises", MATRIX)
def test_exception_level_matrix(connect, steps, level, raises):
    zv, _ = connect(scenario(cmd=[send("client-OutputInfo", {"data": "out"}), *steps]),
                    exception_level=level)
    if raises:
        with pytest.raises(ZV.ZVException) as caught:
            zv.run("cmd")
        text = caught.value.args[0][0]
        assert text.startswith('[ZV#run] %s during command execution( "zv cmd" )' %
                               ("Errors" if FAIL in steps else "Warnings"))
        assert ("[Error]: 'it broke'" in text) == (FAIL in steps)
        # The warnings join the text at level 2 only.
        assert ("[Warning]: 'careful now'" in text) == (level >= 2 and WARN in steps)
    else:
        assert zv.run("cmd") == ["out"]
    # Whatever the level, the results keep the messages.
    assert zv.errors == (["it broke"] if FAIL in steps else [])
    assert zv.warnings == (["careful now"] if WARN in steps else [])
    assert [m.severity for m in zv.messages] == [3 if s is FAIL else 2 for s in steps]
    assert zv.connected()


def test_exception_text_layout(connect):
    zv, _ = connect(scenario(cmd=[WARN, FAIL]))
    with pytest.raises(ZV.ZVException) as caught:
        zv.run("cmd", "-x")
    assert caught.value.args[0][0] == (
        '[ZV#run] Errors during command execution( "zv cmd -x" )\n'
        "\n\t[Error]: 'it broke'\n"
        "\n\t[Warning]: 'careful now'\n\n")


def test_api_level_67_raises_the_text_68_the_lists(connect):
    zv, _ = connect(scenario(cmd=[FAIL]), api_level=67)
    with pytest.raises(ZV.ZVException) as caught:
        zv.run("cmd")
    assert isinstance(caught.value.args[0], str)
    assert caught.value.args[0].startswith("[ZV#run] Errors during command execution")

    zv.api_level = 68
    with pytest.raises(ZV.ZVException) as caught:
        zv.run("cmd")
    text, errors, warnings, messages = caught.value.args[0]
    assert text.startswith("[ZV#run] Errors during command execution")
    assert errors is zv.errors and warnings is zv.warnings and messages is zv.messages
    assert errors == ["it broke"] and str(messages[0]) == "it broke"


@pytest.mark.parametrize("settings,present,absent", [
    ({}, ["tag", "enableStreams", "enableGraph"], ["maxResults", "progress"]),
    ({"tagged": 0}, [], ["tag"]),
    ({"api_level": 69}, ["tag"], ["enableStreams", "enableGraph"]),
    ({"api_level": 70}, ["enableStreams"], ["enableGraph"]),
    ({"api_level": 81}, ["enableStreams"], ["enableGraph"]),
    ({"api_level": 82}, ["enableStreams", "enableGraph"], []),
    ({"streams": 0, "graph": 0}, ["tag"], ["enableStreams", "enableGraph"]),
])
def test_per_command_switches(connect, settings, present, absent):
    zv, server = connect(scenario(), **settings)
    zv.run("files")
    (sent,) = command_vars(server, "user-files")
    for name in present:
        assert value_of(sent, name) == "", name
    for name in absent:
        assert name not in names(sent), name


def test_result_limits_and_progress_are_sent(connect):
    zv, server = connect(scenario(), maxresults=10, maxscanrows=20, maxlocktime=30,
                         maxopenfiles=40, maxmemory=50)
    zv.progress = ZV.Progress()
    zv.run("files")
    zv.maxscanrows = 0
    zv.progress = None
    zv.run("files")
    first, second = command_vars(server, "user-files")
    wanted = {"maxResults": "10", "maxScanRows": "20", "maxLockTime": "30",
              "maxOpenFiles": "40", "maxMemory": "50", "progress": "1"}
    assert {n: value_of(first, n) for n in wanted} == wanted
    assert "maxScanRows" not in names(second) and "progress" not in names(second)
    assert value_of(second, "maxResults") == "10"


def test_set_var_reaches_the_next_command_only(connect):
    zv, server = connect(scenario())
    zv.set_var("limitMap0", "//a/...")
    zv.run("files")
    zv.run("files")
    first, second = command_vars(server, "user-files")
    assert value_of(first, "limitMap0") == "//a/..."
    assert "limitMap0" not in names(second)


def test_program_text_goes_with_each_command(connect):
    zv, server = connect(scenario(), prog="mytool", version="4.5")
    zv.run("files")
    (sent,) = command_vars(server, "user-files")
    prog = value_of(sent, "prog")
    assert prog.startswith("mytool [PY3.") and prog.endswith("/ZVPY2026.2/API2026.2/3151160]")
    assert zv.version == "4.5"


def test_api_level_and_protocol_values_reach_the_server(connect):
    zv, server = connect(scenario(), api_level=75, connect=False)
    zv.protocol("mine", "7")
    zv.connect()
    (sent,) = command_vars(server, "protocol")
    assert value_of(sent, "api") == "75" and value_of(sent, "mine") == "7"
    assert value_of(sent, "specstring") == ""
    assert zv.protocol("server2") == "57" and zv.protocol("nosuch") is None


def test_connection_states(connect):
    zv, _ = connect(scenario(), connect=False)
    assert zv.connected() is False
    with pytest.warns(UserWarning, match="ZV.disconnect\\(\\) - Not connected!"):
        assert zv.disconnect() is None
    with pytest.raises(ZV.ZVException) as caught:
        zv.run("files")
    assert caught.value.args[0][0] == "[ZV.run()] not connected."
    zv.exception_level = 0
    assert zv.run("files") is False

    assert zv.connect() is None and zv.connected() is True
    with pytest.warns(UserWarning, match="already connected!"):
        assert zv.connect() is None
    assert zv.disconnect() is None and zv.connected() is False


@pytest.mark.parametrize("name,value,text", [
    ("port", "127.0.0.1:1", "Can't change port once you've connected."),
    ("track", 1, "Can't change tracking once you've connected."),
])
def test_port_and_track_are_fixed_while_connected(connect, name, value, text):
    zv, _ = connect(scenario())
    before = getattr(zv, name)
    with pytest.raises(ZV.ZVException) as caught:
        setattr(zv, name, value)
    assert caught.value.args[0] == text and getattr(zv, name) == before
    zv.disconnect()
    setattr(zv, name, value)
    assert getattr(zv, name) == value


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_failed_connect(hermetic):
    zv = ZV.ZV(port="127.0.0.1:%d" % closed_port())
    with pytest.raises(ZV.ZVException) as caught:
        zv.connect()
    assert caught.value.args[0][0].startswith("[ZV.connect()] ")
    zv.exception_level = 0
    assert zv.connect() is False and zv.connected() is False


def test_server_facts_run_info_once_per_connection(connect):
    zv, server = connect(scenario(), connect=False)
    with pytest.raises(ZV.ZVException, match="Not connected to a Zorvane server"):
        zv.server_level
    zv.connect()
    assert zv.server_level == 57
    assert zv.server_unicode is True and zv.server_case_insensitive is True
    assert len(command_vars(server, "user-info")) == 1
    zv.disconnect()
    zv.connect()
    zv.run("files")
    assert zv.server_level == 57
    assert len(command_vars(server, "user-info")) == 1


def test_output_list_belongs_to_the_caller(connect):
    zv, _ = connect(scenario(cmd=[send("client-OutputInfo", {"data": "a"}), INFO]))
    first = zv.run("cmd")
    messages = zv.messages
    second = zv.run("cmd")
    assert first == ["a", "fyi"] and second == ["a", "fyi"] and first is not second
    assert len(messages) == 1 and zv.messages is not messages


def test_disconnect_forgets_defined_forms_but_keeps_built_in_ones(connect):
    zv, _ = connect(scenario())
    zv.define_spec("thing", "Name;code:1;;")
    assert zv.parse_spec("thing", "Name: x\n")["Name"] == "x"
    zv.disconnect()
    with pytest.raises(ZV.ZVException, match="No spec definition for thing objects"):
        zv.parse_spec("thing", "Name: x\n")
    assert zv.parse_spec("job", "Job: j1\n")["Job"] == "j1"


def test_fatal_message_raises_then_disconnects(connect):
    zv, _ = connect(scenario(cmd=[message(4, "server gone bad")]))
    with pytest.raises(ZV.ZVException) as caught:
        zv.run("cmd")
    _, errors, _, messages = caught.value.args[0]
    assert errors == ["server gone bad"] and messages[0].severity == 4
    assert zv.connected() is False
    assert zv.errors == [] and zv.errors is not errors


def test_fatal_error_of_the_connection_leaves_the_adapter_disconnected(connect):
    zv, _ = connect(scenario(cmd=[send("errorHandler")], files=[]))
    with pytest.raises(ZV.ZVException):
        zv.run("cmd")
    assert zv.connected() is False
    with pytest.raises(ZV.ZVException, match="not connected"):
        zv.run("cmd")
    zv.connect()
    assert zv.run("files") == []


def test_rpc_retries(connect):
    zv, _ = connect(scenario(cmd=[send("client-OutputInfo", {"data": "a"})]), rpc_retries=2)
    assert zv.run("cmd") == ["a"]
    zv.rpc_retries = 0
    assert zv.run("cmd") == ["a"]


SLOW = [send("client-OutputInfo", {"data": "started"}), delay(2.5),
        send("client-OutputInfo", {"data": "finished"})]


@pytest.mark.parametrize("answer", [False, 0])
def test_break_callable_stops_a_slow_command_and_the_adapter_reconnects(connect, answer):
    zv, server = connect(scenario(slow=SLOW, files=[]), exception_level=1)
    calls = []

    def stop():
        calls.append(1)
        return answer

    zv.setbreak(stop)
    started = time.monotonic()
    with pytest.raises(ZV.ZVException) as caught:
        zv.run("slow")
    elapsed = time.monotonic() - started
    assert elapsed < 2, elapsed
    assert calls
    assert "Command cancelled." in caught.value.args[0][1]
    assert zv.connected() is True
    zv.setbreak(None)
    assert zv.run("files") == []


def test_break_callable_that_raises_passes_its_exception_on(connect):
    zv, _ = connect(scenario(slow=SLOW))

    def boom():
        raise KeyError("from the break")

    zv.setbreak(boom)
    with pytest.raises(KeyError, match="from the break"):
        zv.run("slow")
    assert zv.connected() is True


def test_break_callable_answering_text_never_stops(connect):
    zv, _ = connect(scenario(quick=[delay(1.2), send("client-OutputInfo", {"data": "done"})]))
    zv.setbreak(lambda: "no")
    assert zv.run("quick") == ["done"]


class Recurse(ZV.OutputHandler):
    def __init__(self, zv):
        self.zv, self.inner = zv, []

    def outputInfo(self, info):
        self.inner.append(self.zv.run("files"))
        return ZV.OutputHandler.REPORT


def test_nested_run_from_a_handler_warns_and_leaves_the_command_alone(connect):
    zv, _ = connect(scenario(cmd=[send("client-OutputInfo", {"data": "a"}),
                                  send("client-OutputInfo", {"data": "b"})], files=[]))
    handler = Recurse(zv)
    zv.handler = handler
    with pytest.warns(UserWarning, match="Can't execute nested Zorvane commands."):
        assert zv.run("cmd") == ["a", "b"]
    assert handler.inner == [False, False]


class Disconnector(ZV.OutputHandler):
    def __init__(self, zv):
        self.zv, self.refusals = zv, []

    def outputInfo(self, info):
        for call in (self.zv.disconnect, self.zv.connect):
            try:
                call()
            except ZV.ZVException as e:
                self.refusals.append(e.args[0])
        return ZV.OutputHandler.REPORT


def test_connect_and_disconnect_are_refused_while_a_command_runs(connect):
    zv, _ = connect(scenario(cmd=[send("client-OutputInfo", {"data": "a"})]))
    handler = Disconnector(zv)
    zv.handler = handler
    assert zv.run("cmd") == ["a"]
    assert handler.refusals == ["Can't disconnect while a command is running.",
                                "Can't connect while a command is running."]
    assert zv.connected()


def test_debug_lines_reach_the_logger(connect):
    import logging

    class Collect(logging.Handler):
        def __init__(self):
            super().__init__(logging.DEBUG)
            self.lines = []

        def emit(self, record):
            self.lines.append(record.getMessage())

    logger = logging.getLogger("zvtest.settings")
    logger.setLevel(logging.DEBUG)
    collect = Collect()
    logger.addHandler(collect)
    try:
        zv, _ = connect(scenario(), connect=False, debug=1)
        zv.logger = logger
        zv.connect()
        zv.run("files", "-a")
        zv.disconnect()
    finally:
        logger.removeHandler(collect)
    assert "[ZV] Connecting to Zorvane" in collect.lines
    assert '[ZV] Executing "zv files -a"' in collect.lines
    assert "[ZV] Disconnect" in collect.lines


def test_a_connection_the_server_dropped_reads_as_disconnected(connect):
    from testserver import drop

    zv, _ = connect(scenario(cmd=[send("client-OutputInfo", {"data": "a"}), drop()]),
                    exception_level=0)
    zv.run("cmd")
    assert zv.connected() is False
    with pytest.warns(UserWarning, match="Not connected!"):
        zv.disconnect()
    zv.connect()
    assert zv.connected() is True


class Canceller(ZV.OutputHandler):
    def outputInfo(self, info):
        return ZV.OutputHandler.CANCEL


def test_handler_cancel_stops_a_slow_command_and_keeps_the_adapter_connected(connect):
    zv, _ = connect(scenario(slow=SLOW, files=[]))
    zv.handler = Canceller()
    started = time.monotonic()
    out = zv.run("slow")
    assert time.monotonic() - started < 2
    assert out == ["started"] and zv.errors == []
    assert zv.connected() is True
    zv.handler = None
    assert zv.run("files") == []
