"""What a command's output becomes in Python: result lists, ZVMessage objects, tagged output as
dictionaries and forms, text and binary data, and the tracking lines."""

import pytest

import ZV
import ZVAPI
from conftest import code
from testserver import Scenario, error, handle_error, send


@pytest.fixture
def adapter(command_client):
    """adapter(command steps, settings={...}): a connected client at exception level 0 (so every
    command returns its output list)."""
    return lambda *steps, settings=None: command_client(*steps, settings=settings)[0]


def fstat(*pairs):
    return send("client-FstatInfo", [list(p) for p in pairs])


# Messages


def test_each_message_lands_in_one_text_list_and_in_messages(adapter):
    zv = adapter(
        error({"code": code(1, sub=11), "fmt": "just so"}),
        error({"code": code(2, generic=0, sub=12, args=1), "fmt": "careful with %name%"},
              args={"name": "glass"}),
        error({"code": code(3, generic=17, sub=13), "fmt": "it broke"}))
    out = zv.run("cmd")
    assert out == ["just so"]
    assert zv.warnings == ["careful with glass"]
    assert zv.errors == ["it broke"]
    msgs = zv.messages
    assert [type(m) for m in msgs] == [ZVAPI.ZVMessage] * 3
    assert [m.severity for m in msgs] == [1, 2, 3]
    assert [m.generic for m in msgs] == [0, 0, 17]
    # The unique code: subsystem and number, the low 16 bits.
    assert [m.msgid for m in msgs] == [(6 << 10) | 11, (6 << 10) | 12, (6 << 10) | 13]
    assert [str(m) for m in msgs] == ["just so", "careful with glass", "it broke"]
    assert repr(msgs[1]) == "[Gen:0/Sev:2]: careful with glass"
    assert repr(msgs[2]) == "[Gen:17/Sev:3]: it broke"
    # The error's own variables, its arguments among them.
    assert msgs[1].dict["name"] == "glass"
    assert "name" not in msgs[0].dict


def test_errors_sent_as_text_are_messages_too(adapter):
    zv = adapter(handle_error({"code": code(3, generic=2), "fmt": "as text"}),
                 handle_error({"code": code(2), "fmt": "a text warning"}))
    zv.run("cmd")
    assert zv.errors == ["as text"] and zv.warnings == ["a text warning"]
    assert [(m.severity, m.generic, str(m)) for m in zv.messages] == [
        (3, 2, "as text"), (2, 0, "a text warning")]


def test_a_format_repeating_a_large_argument_stays_within_a_small_multiple_of_its_input(
        serve, run_python):
    # 0.3 MB of format and a 1 KB argument would expand to 100 MB; the text is cut at 1 MiB.
    fmt = "%a%" * 100000
    server = serve(Scenario().on("user-small", error({"code": code(2), "fmt": "small"}))
                   .on("user-big", error({"code": code(2, args=1), "fmt": fmt},
                                         args={"a": "k" * 1024})))
    out = run_python(
        "import resource, ZV\n"
        "zv = ZV.ZV(port='127.0.0.1:%d')\n"
        "zv.exception_level = 0\n"
        "zv.connect()\n"
        "zv.run('small')\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "zv.run('big')\n"
        "grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before\n"
        "print(grown, len(zv.warnings[0]), len(str(zv.messages[0])), zv.warnings[0][-20:])\n"
        % server.port)
    assert out.returncode == 0, out.stderr
    grown, warning, message, tail = out.stdout.split(maxsplit=3)
    assert int(warning) == int(message) == (1 << 20) + len("... [message cut]")
    assert tail.strip().endswith("kkk... [message cut]")
    # In kilobytes: a few copies of the cut text, not hundreds of megabytes.
    assert int(grown) < 16 * 1024


def test_message_arguments_convert_as_tagged_output(adapter):
    zv = adapter(error({"code": code(2, args=2), "fmt": "%path0% and %path1%"},
                       args={"path0": "a", "path1": "b"}))
    zv.run("cmd")
    (msg,) = zv.messages
    assert msg.dict["path"] == ["a", "b"]
    assert str(msg) == "a and b"


def test_lists_of_an_earlier_command_keep_their_contents(adapter):
    zv = adapter(error({"code": code(3), "fmt": "bad"}))
    zv.run("cmd")
    errors, messages = zv.errors, zv.messages
    zv.run("cmd")
    assert errors == ["bad"] and len(messages) == 1
    assert zv.errors == ["bad"] and zv.errors is not errors
    # A message outlives its adapter and its results.
    del zv
    assert str(messages[0]) == "bad" and messages[0].dict["fmt"] == ["bad"]


def test_a_message_made_from_python_reads_as_empty():
    m = ZVAPI.ZVMessage("ignored", any=1)
    assert (m.severity, m.generic, m.msgid, m.dict) == (0, 0, 0, {})
    assert str(m) == ""
    assert repr(m) == "[Gen:0/Sev:0]: "
    assert ZVAPI.ZVMessage.__doc__ == "ZVMessage - errors and warnings"
    with pytest.raises(AttributeError):
        m.nonexistent
    with pytest.raises(TypeError):
        type("Sub", (ZVAPI.ZVMessage,), {})


def test_message_text_that_is_not_utf8_is_replaced(adapter):
    zv = adapter(error({"code": code(2), "fmt": "b64:YvxhZA=="}))  # b"b\xfcad"
    zv.run("cmd")
    assert str(zv.messages[0]) == "b\ufffdad"
    assert zv.warnings == ["b\ufffdad"]


# Tagged output

TAGGED = [
    ("plain names", [("depotFile", "//d/a"), ("rev", "3")], {"depotFile": "//d/a", "rev": "3"}),
    ("a repeated name gets one s", [("a", "1"), ("a", "2"), ("a", "3")], {"a": "1", "as": "3"}),
    ("indexes make a list", [("user0", "ann"), ("user1", "bob")], {"user": ["ann", "bob"]}),
    ("two levels", [("o0,0", "a"), ("o0,1", "b"), ("o1,0", "c")], {"o": [["a", "b"], ["c"]]}),
    ("a gap is padded", [("x2", "v")], {"x": [None, None, "v"]}),
    ("a late lower index is appended", [("x1", "b"), ("x0", "a")], {"x": [None, "b", "a"]}),
    ("attr- names are not split", [("attr-tag0", "v"), ("openattr-t1", "w")],
     {"attr-tag0": "v", "openattr-t1": "w"}),
    ("digits alone are not split", [("123", "v")], {"123": "v"}),
    ("a plain value is not turned into a list", [("n", "1"), ("n0", "2")], {"n": "1", "n0": "2"}),
    ("specdef and specFormatted stay out", [("specFormatted", ""), ("k", "v")], {"k": "v"}),
]


@pytest.mark.parametrize("vars,expected", [t[1:] for t in TAGGED], ids=[t[0] for t in TAGGED])
def test_tagged_output_becomes_a_dict(adapter, vars, expected):
    zv = adapter(fstat(*vars))
    assert zv.run("cmd") == [expected]


def test_several_records_come_in_order(adapter):
    zv = adapter(send("client-FstatInfo", {"n": "%d"}, repeat=3, index="n"),
                 fstat(("last", "x")))
    out = zv.run("cmd")
    assert len(out) == 4 and out[-1] == {"last": "x"}


KEPT_WHOLE = "Index of tagged variable '%s' lies too far beyond its list: kept under its full name"
DEEP = ",".join(["0"] * 200000)

FAR_OR_DEEP = [
    # (variables, the record, the names the warnings name)
    ([("x4000000000", "v")], {"x4000000000": "v"}, ["x4000000000"]),
    ([("a99999", "v"), ("a0", "w")], {"a99999": "v", "a": ["w"]}, ["a99999"]),
    ([("o0,0", "a"), ("o0,99999", "b")], {"o": [["a"]], "o0,99999": "b"}, ["o0,99999"]),
    # Deeper than eight levels: kept whole without padding or a warning.
    ([("d" + DEEP, "v")], {"d" + DEEP: "v"}, []),
    ([("e0,0,0,0,0,0,0,1", "v")], {"e": [[[[[[[[None, "v"]]]]]]]]}, []),
]


@pytest.mark.parametrize("vars,record,named", FAR_OR_DEEP,
                         ids=["far", "far among others", "far in a nested list", "deep",
                              "eight levels"])
def test_a_far_or_deep_index_keeps_the_full_name_and_the_other_output(adapter, vars, record,
                                                                       named):
    zv = adapter(fstat(*vars), send("client-OutputInfo", {"data": "after"}))
    assert zv.run("cmd") == [record, "after"]
    assert zv.warnings == [KEPT_WHOLE % n for n in named]
    assert zv.errors == []


def test_a_far_index_warning_raises_only_at_level_2(adapter):
    zv = adapter(fstat(("x4000000000", "v")))
    zv.exception_level = 2
    with pytest.raises(ZV.ZVException) as raised:
        zv.run("cmd")
    assert "x4000000000" in str(raised.value)
    zv.exception_level = 1
    assert zv.run("cmd") == [{"x4000000000": "v"}]


SPECDEF = "Client;code:301;rq;ro;len:32;;Root;code:307;rq;type:line;len:64;;" \
          "View;code:311;fmt:C;type:wlist;words:2;len:64;;"


def test_tagged_form_with_data_becomes_a_form_object(adapter):
    data = "Client:\tmine\n\nRoot:\t/w\n\nView:\n\t//d/... //mine/...\n"
    zv = adapter(fstat(("specdef", SPECDEF), ("data", data)))
    (form,) = zv.run("cmd")
    assert isinstance(form, ZV.Spec)
    assert dict(form) == {"Client": "mine", "Root": "/w", "View": ["//d/... //mine/..."]}
    # The definition is learnt under the command's name.
    assert dict(zv.parse_spec("cmd", "Client:\tx\n\nRoot:\t/r\n")) == {"Client": "x", "Root": "/r"}


def test_tagged_form_without_text_comes_from_the_variables(adapter):
    zv = adapter(fstat(("specdef", SPECDEF), ("Client", "mine"), ("Root", "/w"),
                       ("specFormatted", "")))
    (form,) = zv.run("cmd")
    assert isinstance(form, ZV.Spec) and form["Client"] == "mine" and form["Root"] == "/w"


def test_tagged_output_with_a_definition_only_is_a_dict(adapter):
    zv = adapter(fstat(("specdef", SPECDEF), ("Client", "mine")))
    assert zv.run("cmd") == [{"Client": "mine"}]


def test_a_form_text_that_does_not_parse_becomes_a_message(adapter):
    zv = adapter(fstat(("specdef", SPECDEF), ("data", "Nonsense:\tx\n")),
                 send("client-OutputInfo", {"data": "after"}))
    assert zv.run("cmd") == ["after"]
    assert len(zv.errors) == 1 and len(zv.messages) == 1


# Text, info and binary output


def test_text_info_and_binary_output(adapter):
    zv = adapter(send("client-OutputText", {"data": "some text\n"}),
                 send("client-OutputInfo", {"data": "an info line", "level": "1"}),
                 send("client-OutputBinary", {"data": "b64:AP8A"}),
                 send("client-OutputText", {"data": "b64:/2E="}))
    assert zv.run("cmd") == ["some text\n", "an info line", b"\x00\xff\x00", "\ufffda"]


def test_raw_encoding_gives_bytes(adapter):
    zv = adapter(send("client-OutputText", {"data": "b64:/2E="}),
                 send("client-OutputInfo", {"data": "info"}),
                 fstat(("k", "v")),
                 settings={"encoding": "raw"})
    assert zv.run("cmd") == [b"\xffa", b"info", {"k": b"v"}]


def test_a_strict_encoding_that_fails_raises_after_the_command(adapter):
    zv = adapter(send("client-OutputInfo", {"data": "b64:/w=="}),
                 send("client-OutputInfo", {"data": "fine"}),
                 settings={"encoding": "ascii"})
    with pytest.raises(UnicodeDecodeError):
        zv.run("cmd")
    # The command went on: the line that decodes is there.
    assert zv.connected()


# Tracking


def track_adapter(adapter, text):
    return adapter(send("client-OutputText", {"data": text}), settings={"track": 1})


def test_tracking_lines_go_to_their_own_list(adapter):
    zv = track_adapter(adapter, "--- lapse 0.01s\n--- rpc msgs/size in+out 2+3/0mb+0mb\ntail")
    assert zv.run("cmd") == []
    assert zv.track_output == ["lapse 0.01s", "rpc msgs/size in+out 2+3/0mb+0mb"]


@pytest.mark.parametrize("text", ["--- a\n\n--- b\n", "--- a\nb\n"])
def test_text_that_only_looks_like_tracking_is_output(adapter, text):
    zv = track_adapter(adapter, text)
    assert zv.run("cmd") == [text]
    assert zv.track_output == []


def test_text_that_only_looks_like_tracking_drops_the_lines_gathered_before(adapter):
    zv = adapter(send("client-OutputText", {"data": "--- lapse 1s\n"}),
                 send("client-OutputText", {"data": "--- a\n\n"}), settings={"track": 1})
    assert zv.run("cmd") == ["--- a\n\n"]
    assert zv.track_output == []


def test_without_track_such_text_is_output(adapter):
    zv = adapter(send("client-OutputText", {"data": "--- a\n"}))
    assert zv.run("cmd") == ["--- a\n"]
    assert zv.track_output == []
