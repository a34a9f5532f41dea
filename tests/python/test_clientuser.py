"""The client user seen from Python: output handlers and what their answers do, exceptions raised
in callbacks, messages offered to a handler, and answers to prompts taken from the input."""

import time

import pytest

import ZV
import ZVAPI
from conftest import code
from testserver import delay, error, send, wait


@pytest.fixture
def adapter(command_client):
    """adapter(command steps, settings={...}): a connected client and the server."""
    return command_client


class Recorder(ZV.OutputHandler):
    """Records every call and answers with `answer` (a value, or a callable of the item)."""

    def __init__(self, answer=ZV.OutputHandler.REPORT):
        self.answer = answer
        self.calls = []

    def _answer(self, method, item):
        self.calls.append((method, item))
        return self.answer(item) if callable(self.answer) else self.answer

    def outputText(self, text):
        return self._answer("text", text)

    def outputInfo(self, info):
        return self._answer("info", info)

    def outputBinary(self, data):
        return self._answer("binary", data)

    def outputStat(self, stat):
        return self._answer("stat", stat)

    def outputMessage(self, message):
        return self._answer("message", message)


# Output handlers


def two_lines(pause):
    """Two info lines; a pause between them long enough for the client's poll to stop the
    command."""
    return (send("client-OutputInfo", {"data": "first"}), delay(pause),
            send("client-OutputInfo", {"data": "second"}))


SLOW = two_lines(2.5)

ANSWERS = [
    # answer, output list, command stopped
    (0, ["first", "second"], False),
    (1, [], False),
    (True, [], False),
    (2, ["first"], True),
    (3, [], True),
    (-1, ["first"], True),
    (4, ["first", "second"], False),
]


@pytest.mark.parametrize("answer,output,stopped", ANSWERS)
def test_handler_answers(adapter, answer, output, stopped):
    zv, srv = adapter(*two_lines(2.5 if stopped else 0))
    zv.handler = handler = Recorder(answer)
    start = time.monotonic()
    assert zv.run("cmd") == output
    took = time.monotonic() - start
    assert [c[1] for c in handler.calls] == (["first"] if stopped else ["first", "second"])
    if stopped:
        assert took < 2.0
        # A stop asked by a handler is no cancel of the caller's: no "Command cancelled.".
        assert zv.errors == []
    # Either way the client is connected afterwards.
    assert zv.connected()


@pytest.mark.parametrize("answer,exception", [
    (None, TypeError),
    ("1", TypeError),
    (2 ** 70, OverflowError),
])
def test_a_handler_answer_that_is_not_an_int_raises_after_the_command(adapter, answer, exception):
    zv, srv = adapter(*SLOW)
    zv.handler = Recorder(answer)
    start = time.monotonic()
    with pytest.raises(exception):
        zv.run("cmd")
    assert time.monotonic() - start < 2.0


def test_a_raising_handler_stops_the_command_and_run_raises(adapter):
    zv, srv = adapter(*SLOW)

    def boom(item):
        raise KeyError("from the handler")

    zv.handler = Recorder(boom)
    start = time.monotonic()
    with pytest.raises(KeyError, match="from the handler"):
        zv.run("cmd")
    assert time.monotonic() - start < 2.0
    assert zv.connected()
    # The next command runs clean.
    zv.handler = None
    assert zv.run("cmd") == ["first", "second"]


def test_a_second_exception_carries_the_first_as_context(adapter):
    zv, srv = adapter(send("client-OutputInfo", {"data": "a"}),
                      send("client-OutputText", {"data": "b"}), delay(2.5))
    raised = iter([ValueError("first"), LookupError("second")])

    def boom(item):
        raise next(raised)

    zv.handler = Recorder(boom)
    with pytest.raises(LookupError, match="second") as info:
        zv.run("cmd")
    assert isinstance(info.value.__context__, ValueError)
    assert str(info.value.__context__) == "first"
    assert info.value.__context__.__traceback__ is not None


def test_each_kind_of_output_reaches_its_method(adapter):
    zv, srv = adapter(send("client-OutputText", {"data": "text"}),
                      send("client-OutputInfo", {"data": "info"}),
                      send("client-OutputBinary", {"data": "b64:AAE="}),
                      send("client-FstatInfo", {"k": "v"}),
                      error({"code": code(1), "fmt": "an info message"}),
                      error({"code": code(2), "fmt": "a warning"}),
                      error({"code": code(3), "fmt": "an error"}))
    zv.handler = handler = Recorder(ZV.OutputHandler.HANDLED)
    assert zv.run("cmd") == []
    kinds = [(kind, item if not isinstance(item, ZVAPI.ZVMessage) else str(item))
             for kind, item in handler.calls]
    assert kinds == [("text", "text"), ("info", "info"), ("binary", b"\x00\x01"),
                     ("stat", {"k": "v"}), ("info", "an info message"),
                     ("message", "a warning"), ("message", "an error")]
    # Handled messages leave no trace in the results.
    assert zv.warnings == [] and zv.errors == [] and zv.messages == []


def test_messages_a_handler_leaves_go_to_the_results(adapter):
    zv, srv = adapter(error({"code": code(1), "fmt": "an info message"}),
                      error({"code": code(2), "fmt": "a warning"}),
                      error({"code": code(3), "fmt": "an error"}))
    zv.handler = handler = Recorder(ZV.OutputHandler.REPORT)
    assert zv.run("cmd") == ["an info message"]
    assert zv.warnings == ["a warning"] and zv.errors == ["an error"]
    # An info message offered as text makes no ZVMessage; the others make one each.
    assert [m.severity for m in zv.messages] == [2, 3]
    assert [type(item) for kind, item in handler.calls] == [str, ZVAPI.ZVMessage,
                                                            ZVAPI.ZVMessage]


def test_a_handler_must_be_an_output_handler(adapter):
    zv, srv = adapter()
    with pytest.raises(TypeError, match=r"Iterator must be an instance of ZV\.Iterator\."):
        zv.handler = object()
    handler = Recorder()
    zv.handler = handler
    assert zv.handler is handler
    zv.handler = None
    assert zv.handler is None


def test_tracking_text_never_reaches_the_handler(adapter):
    zv, srv = adapter(send("client-OutputText", {"data": "--- lapse 1s\n"}),
                      settings={"track": 1})
    zv.handler = handler = Recorder(ZV.OutputHandler.HANDLED)
    assert zv.run("cmd") == []
    assert handler.calls == [] and zv.track_output == ["lapse 1s"]


# Input and prompts


def prompts(n):
    steps = []
    for i in range(n):
        steps += [send("client-Prompt", {"data": "Value %d: " % i, "confirm": "dm-Answer"}),
                  wait("dm-Answer", timeout=5)]
    return steps


def answers(srv):
    return [dict(m["vars"]).get("data") for m in srv.messages() if m["func"] == "dm-Answer"]


def test_a_list_of_answers_feeds_successive_prompts(adapter):
    zv, srv = adapter(*prompts(4))
    zv.input = ["one", "two", 3]
    with pytest.warns(UserWarning, match=r"\[ZV\] Expected user input, found none\. "
                                         r"Missing call to ZV\.input \?"):
        zv.run("cmd")
    assert answers(srv) == ["one", "two", "3", ""]
    # Input serves one command only.
    assert zv.input is None


@pytest.mark.parametrize("given", ["same", ("same",) * 1, ["same"]])
def test_answers_from_a_str_or_a_sequence(adapter, given):
    zv, srv = adapter(*prompts(1))
    zv.input = given
    zv.run("cmd")
    assert answers(srv) == ["same"]


def test_a_str_input_answers_every_prompt(adapter):
    zv, srv = adapter(*prompts(3))
    zv.input = "again"
    zv.run("cmd")
    assert answers(srv) == ["again"] * 3
    assert zv.input is None


def test_the_program_list_is_not_consumed(adapter):
    zv, srv = adapter(*prompts(2))
    given = ["a", "b", "c"]
    zv.input = given
    zv.run("cmd")
    assert given == ["a", "b", "c"]


SPECDEF = "Client;code:301;rq;ro;len:32;;Root;code:307;rq;type:line;len:64;;"


def test_input_data_gets_text_and_forms(adapter):
    # The request carries the form's definition, which is learnt under the command's name.
    steps = (send("client-InputData", {"confirm": "dm-Answer", "specdef": SPECDEF}),
             wait("dm-Answer", timeout=5))
    zv, srv = adapter(*steps)
    zv.input = "some\ntext"
    zv.run("cmd")
    assert answers(srv) == ["some\ntext"]

    zv.input = {"Client": "mine", "Root": "/w"}
    zv.run("cmd")
    form = answers(srv)[1]
    assert dict(zv.parse_spec("cmd", form)) == {"Client": "mine", "Root": "/w"}


def test_a_form_answer_without_a_definition_fails_the_command(adapter):
    zv, srv = adapter(send("client-InputData", {"confirm": "dm-Answer"}),
                      wait("dm-Answer", timeout=5))
    zv.input = {"Client": "mine"}
    zv.run("cmd")
    assert any("No specdef available. Cannot convert dict to a Zorvane form" in e
               for e in zv.errors)


def test_an_input_that_cannot_be_made_text_raises_after_the_command(adapter):
    steps = (send("client-InputData", {"confirm": "dm-Answer"}), wait("dm-Answer", timeout=5))
    zv, srv = adapter(*steps)

    class NoText:
        def __str__(self):
            raise RuntimeError("no text for you")

    zv.input = NoText()
    with pytest.raises(RuntimeError, match="no text for you"):
        zv.run("cmd")


def test_a_missing_answer_warning_turned_error_raises(adapter):
    zv, srv = adapter(*prompts(1))
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="Expected user input"):
            zv.run("cmd")


# Retries after the server's rate limit

RATE_LIMIT = "Command terminated by rate limit, try again in 0 seconds."


@pytest.mark.parametrize("retries,attempts", [(0, 1), (1, 2)])
def test_a_rate_limited_attempt_is_repeated_without_its_held_messages(adapter, retries, attempts):
    zv, srv = adapter(*prompts(1), error({"code": code(2), "fmt": "early"}),
                      error("MsgRpc::RateLimit", args={"seconds": "0"}),
                      error({"code": code(3), "fmt": "late"}))
    zv.rpc_retries = retries
    zv.input = ["answer"]
    zv.run("cmd")
    assert [m["func"] for m in srv.messages()].count("user-cmd") == attempts
    # Every attempt gets the same input.
    assert answers(srv) == ["answer"] * attempts
    # What came before the limit is reported by each attempt; from the limit on, only the
    # last attempt's messages are.
    assert zv.warnings == ["early"] * attempts
    assert zv.errors == [RATE_LIMIT, "late"]
    assert zv.input is None


# Debug lines


class Lines:
    def __init__(self):
        self.lines = []

    def __getattr__(self, level):
        return lambda text: self.lines.append((level, text))


def test_callbacks_tell_the_logger_what_they_got(adapter):
    zv, srv = adapter(send("client-OutputInfo", {"data": "an info line", "level": "2"}),
                      send("client-OutputBinary", {"data": "b64:" + "AAECAwQFBgcICQoLDA0ODxA="}),
                      error({"code": code(2), "fmt": "a warning"}))
    zv.logger = logger = Lines()
    zv.debug = 4
    zv.run("cmd")
    lines = [line for line in logger.lines if line[0] == "debug"]
    assert ("debug", "[ZV] OutputInfo()") in lines
    assert ("debug", "... [2] an info line") in lines
    assert ("debug", "[ZV] OutputBinary()") in lines
    assert ("debug", "... " + "".join("0X%02X " % i for i in range(16))) in lines
    assert ("debug", "... 0X10 ") in lines
    assert ("debug", "... [warning] a warning") in lines
    # Each message is logged at its own level too.
    assert ("warning", "a warning") in logger.lines
