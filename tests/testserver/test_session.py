"""End to end against the test server over loopback TCP: protocol exchange, recorded calls, flow
control both ways, compression both ways, errors by name and every fault the server can inject."""

import json
import os
import time

import pytest

from testserver import (Scenario, ScenarioError, burst, compress, delay, error, fault, reply, send,
                        wait)
from wireclient import BadHeader, Closed, WireClient

PROTOCOL = [("cmpfile", ""), ("client", "99"), ("api", "99"), ("sndbuf", "319300"),
            ("rcvbuf", "319300"), ("func", "protocol")]


def hello(c, *commands):
    """protocol, then each command, in one write as a client pipelines them."""
    c.send_raw(b"".join([c.send("protocol", PROTOCOL[:-1], batch=True)] +
                        [c.send(cmd, vs, batch=True) for cmd, vs in commands]))


def records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def test_protocol_exchange_and_pipelined_commands(serve):
    srv = serve({"protocol": {"server2": "57", "unicode": "1", "nocase": "", "xfiles": None}})
    with WireClient(srv.port) as c:
        hello(c, ("user-discover", []), ("user-info", []))
        got = c.recv_until("release") + c.recv_until("release")
    assert [m.func for m in got] == ["protocol", "release", "release"]
    assert got[0] == [(b"server2", b"57"), (b"unicode", b"1"), (b"nocase", b""),
                      (b"func", b"protocol")]
    assert srv.wait_ended()
    msgs = srv.messages()
    assert [m["func"] for m in msgs] == ["protocol", "user-discover", "user-info"]
    assert msgs[0]["vars"] == [list(p) for p in PROTOCOL] and msgs[0]["seq"] == 1
    events = [r["event"] for r in srv.records if "event" in r]
    assert events == ["connect", "end"]


def test_call_with_arguments_is_recorded(serve, tmp_path):
    sc = Scenario().on(
        "user-files",
        send("client-Message", [["code0", "1"], ["fmt0", "%a%"], ["a", "b64:AP8A"]], args=["p"]),
        wait("dm-Reply"),
        send("client-OutputText", {"data": "after reply"}))
    srv = serve(sc)
    args = [("", "-a"), ("", "//x/..."), ("tag", b"x\x00y"), ("raw", b"\xfe\xff"), ("", "b64:z")]
    with WireClient(srv.port) as c:
        hello(c, ("user-files", args))
        assert [m.func for m in c.recv_until("client-Message")] == ["protocol", "client-Message"]
        c.send("dm-Reply", [("handle", "h1")])
        rest = c.recv_until("release")
    assert [(m.func, m.get("data")) for m in rest] == [("client-OutputText", b"after reply"),
                                                        ("release", None)]
    assert srv.wait_ended()
    lines = records(tmp_path / "record.jsonl")
    assert lines == srv.records
    files = [r for r in lines if r.get("func") == "user-files"]
    assert files[0]["vars"] == [["", "-a"], ["", "//x/..."], ["tag", "x\x00y"],
                                ["raw", "b64:/v8="], ["", "b64:YjY0Ono="],
                                ["func", "user-files"]]
    reply = [r for r in lines if r.get("func") == "dm-Reply"]
    assert reply[0]["vars"] == [["handle", "h1"], ["func", "dm-Reply"]]


def test_call_message_bytes(serve):
    srv = serve(Scenario().on("user-x", send("client-Message",
                                             [["", "1"], ["v", "b64:AP8A"], ["", "2"]])))
    with WireClient(srv.port) as c:
        hello(c, ("user-x", []))
        m = c.recv_until("client-Message")[-1]
    assert m == [(b"", b"1"), (b"v", b"\x00\xff\x00"), (b"", b"2"), (b"func", b"client-Message")]


def duplex_client(c, count, lowmark=700, himark=2000):
    """Streams `count` messages as the client library's duplex invokes do: a flush1 after lowmark
    bytes, waiting for flush2 while more than himark bytes are unacknowledged, a hard flush at
    the end. Returns the flush2 replies and the flush1 variables sent."""
    fsend = frecv = 0
    sent, replies = [], []

    def take_flush2():
        nonlocal frecv
        m = c.recv()
        if m.func == "flush2":
            replies.append(m)
            frecv -= int(m.get("fseq"))

    def flush1(extra):
        nonlocal fsend, frecv
        fsend += 60
        frecv += 60
        vs = [("himark", himark)] + extra + [("fseq", fsend)]
        sent.append(vs)
        c.send("flush1", vs + [("data", "not echoed")])
        fsend = 0

    for i in range(count):
        n = c.send("dm-Data", [("index", i), ("data", "x" * 40)])
        fsend += n
        frecv += n
        if fsend > lowmark:
            flush1([])
        for _ in range(1000):
            if frecv <= himark:
                break
            take_flush2()
    flush1([("flushHard", "")])
    for _ in range(count):
        if frecv <= 0:
            break
        take_flush2()
    assert frecv == 0
    return sent, replies


def test_client_streams_10000_messages_with_flow_control(serve):
    srv = serve()
    with WireClient(srv.port) as c:
        hello(c, ("user-stream", []))
        assert [m.func for m in c.recv_until("release")] == ["protocol", "release"]
        sent, replies = duplex_client(c, 10000)
    assert len(sent) > 100 and len(replies) == len(sent)
    for vs, m in zip(sent, replies):
        assert m == [(b(n), b(v)) for n, v in vs] + [(b"func", b"flush2")]
    assert srv.wait_ended(timeout=30)
    data = [r for r in srv.messages() if r["func"] == "dm-Data"]
    assert [r["vars"][0] for r in data] == [["index", str(i)] for i in range(10000)]


def b(x):
    return x if isinstance(x, bytes) else str(x).encode()


def test_server_streams_10000_messages_with_flow_control(serve):
    srv = serve(Scenario().on("user-get", send("client-OutputText", {"data": "y" * 40},
                                               repeat=10000, index="n", flow=True)))
    got = []
    with WireClient(srv.port) as c:
        hello(c, ("user-get", []))
        for _ in range(20000):
            m = c.recv()
            if m.func == "flush1":
                assert m.get("himark") == b"2000"
                c.send("flush2", [(n, v) for n, v in m if n not in (b"func", b"data")])
            elif m.func == "client-OutputText":
                got.append(int(m.get("n")))
            elif m.func == "release":
                break
    assert got == list(range(10000))
    assert srv.wait_ended(timeout=30)
    flushes = [r for r in srv.messages() if r["func"] == "flush2"]
    assert len(flushes) > 100
    assert all(r["vars"][0][0] == "himark" and r["vars"][1][0] == "fseq" for r in flushes)


class CountingClient(WireClient):
    """Counts the raw bytes that arrive, to see that the server's output is compressed."""

    def __init__(self, port):
        super().__init__(port)
        self.raw = 0
        recv = self._recv

        def counting(n):
            data = recv(n)
            self.raw += len(data)
            return data

        self._recv = counting


PAYLOAD = ("line of compressible text\n" * 8000).encode()


def test_compression_started_by_client(serve):
    srv = serve(Scenario().on("user-print", send("client-OutputBinary", {"data": PAYLOAD})))
    with CountingClient(srv.port) as c:
        c.send("protocol", PROTOCOL[:-1])
        c.send("compress1")
        c.compress_sending()
        first = c.recv_until("compress2")
        assert [m.func for m in first] == ["protocol", "compress2"]
        before = c.raw
        c.send("user-print", [("data", PAYLOAD)])
        out = c.recv_until("release")
    assert out[0].get("data") == PAYLOAD
    assert c.raw - before < len(PAYLOAD) // 10
    assert srv.wait_ended()
    printed = [r for r in srv.messages() if r["func"] == "user-print"]
    assert printed[0]["vars"][0] == ["data", PAYLOAD.decode()]


def test_compression_started_by_server(serve):
    srv = serve(Scenario().on("user-z", compress(), wait("dm-Payload"),
                              send("client-Done", {"data": PAYLOAD})))
    with CountingClient(srv.port) as c:
        hello(c, ("user-z", []))
        assert [m.func for m in c.recv_until("compress1")] == ["protocol", "compress1"]
        c.send("compress2")
        c.compress_sending()
        c.send("dm-Payload", [("data", PAYLOAD)])
        before = c.raw
        out = c.recv_until("release")
    assert [m.func for m in out] == ["client-Done", "release"]
    assert out[0].get("data") == PAYLOAD and c.raw - before < len(PAYLOAD) // 10
    assert srv.wait_ended()
    payload = [r for r in srv.messages() if r["func"] == "dm-Payload"]
    assert payload[0]["vars"][0] == ["data", PAYLOAD.decode()]


def test_error_sent_by_name(serve, tmp_path):
    table = {
        "MsgRpc::Operat": {"code": 0x41010002, "fmt": "Operation '%operation%' failed.",
                           "severity": 4, "generic": 1, "args": 1, "subsystem": 1, "sub": 2},
        "MsgRpc::NotZV": {"code": 0x40010003, "fmt": "%'RpcTransport'%: partner is not it.",
                          "severity": 4, "generic": 1, "args": 0, "subsystem": 1, "sub": 3},
    }
    path = tmp_path / "msgcodes.json"
    path.write_text(json.dumps(table))
    srv = serve(Scenario().on("user-e", error(["MsgRpc::NotZV", "MsgRpc::Operat"],
                                               {"operation": "dm-X", "func": "no", "code5": "no"}),
                              error({"code": 7, "fmt": "plain"})),
                msgcodes=str(path))
    with WireClient(srv.port) as c:
        hello(c, ("user-e", []))
        got = c.recv_until("release")
    assert got[1] == [(b"code0", b"%d" % 0x40010003), (b"fmt0", b"RpcTransport: partner is not it."),
                      (b"code1", b"%d" % 0x41010002), (b"fmt1", b"Operation '%operation%' failed."),
                      (b"operation", b"dm-X"), (b"func", b"client-Message")]
    assert got[2] == [(b"code0", b"7"), (b"fmt0", b"plain"), (b"func", b"client-Message")]


def read_all(c, limit=10):
    """Messages until the stream ends or a header is refused: (funcs, what ended it)."""
    funcs = []
    for _ in range(limit):
        try:
            funcs.append(c.recv().func)
            if funcs[-1] == "release":
                return funcs, "released"
        except Closed as e:
            return funcs, "boundary" if e.at_boundary else "inside"
        except BadHeader as e:
            return funcs, "header: " + str(e).split()[0]
    return funcs, "open"


# The server sends protocol (1), client-Message (2), client-OutputText (3), release (4).
FAULTS = [
    (fault("drop", 2), ["protocol", "client-Message"], "boundary"),
    (fault("truncate", 3), ["protocol", "client-Message"], "inside"),
    (fault("truncate", 1, keep=0), [], "inside"),
    (fault("badcheck", 2), ["protocol"], "header: check"),
    (fault("badlength", 1), [], "header: length"),
    (fault("badlength", 3, length=10), ["protocol", "client-Message"], "header: length"),
    (fault("delay", 2, seconds=0.2), ["protocol", "client-Message", "client-OutputText",
                                      "release"], "released"),
]


@pytest.mark.parametrize("f, funcs, ending", FAULTS, ids=lambda x: str(x))
def test_faults_on_sent_messages(serve, f, funcs, ending):
    sc = Scenario({"faults": [f]}).on("user-f", send("client-Message"),
                                      send("client-OutputText", {"data": "z" * 20}))
    srv = serve(sc)
    with WireClient(srv.port) as c:
        hello(c, ("user-f", []))
        assert read_all(c) == (funcs, ending)
    assert srv.wait_ended()


@pytest.mark.parametrize("scenario, funcs, ending, reason", [
    (Scenario().on("user-f", send("client-Message", fault={"fault": "truncate", "keep": 4})),
     ["protocol"], "inside", "fault: truncate"),
    (Scenario({"faults": [fault("drop", 2, dir="recv")]}), [], "boundary",
     "fault: drop after received message 2"),
    (Scenario().on("user-f", wait("dm-Never", timeout=0.2)), [], "boundary",
     "timeout waiting for dm-Never"),
])
def test_step_faults_and_timeouts(serve, scenario, funcs, ending, reason):
    srv = serve(scenario)
    with WireClient(srv.port) as c:
        hello(c, ("user-f", []))
        assert read_all(c) == (funcs, ending)
    assert srv.wait_ended()
    end = [r for r in srv.records if r.get("event") == "end"]
    assert end[0]["reason"].startswith(reason)


def test_unknown_message_name_drops_and_says_why(serve, tmp_path):
    path = tmp_path / "msgcodes.json"
    path.write_text(json.dumps({"MsgRpc::Operat": {"code": 7, "fmt": "x"}}))
    srv = serve(Scenario().on("user-e", error("MsgRpc::Nonesuch")), msgcodes=str(path))
    with WireClient(srv.port) as c:
        hello(c, ("user-e", []))
        assert read_all(c) == ([], "boundary")
    assert srv.wait_ended()
    end = [r for r in srv.records if r.get("event") == "end"]
    assert "server error" in end[0]["reason"] and str(path) in end[0]["reason"]


# Which table a server without --msgcodes reads: (given, TESTSERVER_MSGCODES, the tree's build/
# table exists, the text an error gets or None for the warning's plain text, words of the warning).
TABLES = [
    (None, None, True, "from the tree", None),
    ("given", None, True, "given", None),
    (None, "env", True, "from the environment", None),
    (None, None, False, None, "(none found)"),
    ("absent", None, True, None, "absent.json: No such file or directory"),
    (None, "absent", True, None, "absent.json: No such file or directory"),
]


@pytest.mark.parametrize("given, env, tree, fmt, warning", TABLES)
def test_a_table_is_found_or_errors_go_as_plain_text(tmp_path, monkeypatch, capsys, given, env,
                                                     tree, fmt, warning):
    from testserver.msgcodes import MsgCodes

    def table(name, text):
        path = tmp_path / (name + ".json")
        path.write_text(json.dumps({"MsgRpc::Operat": {"code": 0x41010002, "fmt": text}}))
        return str(path)

    paths = {"given": table("given", "given"), "env": table("env", "from the environment"),
             "absent": str(tmp_path / "absent.json")}
    tree_table = table("tree", "from the tree") if tree else str(tmp_path / "no-build.json")
    monkeypatch.delenv("TESTSERVER_MSGCODES", raising=False)
    if env:
        monkeypatch.setenv("TESTSERVER_MSGCODES", paths[env])
    codes = MsgCodes(paths.get(given), tree_table=tree_table)
    got = [codes.lookup("MsgRpc::Operat"), codes.lookup("MsgRpc::Operat", severity=1)]
    err = capsys.readouterr().err
    if fmt:
        assert got == [{"code": 0x41010002, "fmt": fmt}] * 2 and err == ""
    else:
        assert got == [{"code": 3 << 28, "fmt": "MsgRpc::Operat"},
                       {"code": 1 << 28, "fmt": "MsgRpc::Operat"}]
        assert err.count("testserver: no message-code table") == 1 and warning in err


def test_errors_from_the_generated_table(serve):
    from testserver.msgcodes import rm_uniquote
    path = os.environ.get("TESTSERVER_MSGCODES")
    if not path:
        pytest.skip("TESTSERVER_MSGCODES names no message-code table (ctest sets it)")
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    quoted = next(n for n, e in table.items() if rm_uniquote(e["fmt"]) != e["fmt"])
    names = ["MsgRpc::Operat", quoted]
    srv = serve(Scenario().on("user-e", error(names, {"operation": "dm-X"})), msgcodes=path)
    with WireClient(srv.port) as c:
        hello(c, ("user-e", []))
        m = c.recv_until("client-Message")[-1]
    for i, name in enumerate(names):
        assert m.get("code%d" % i) == str(table[name]["code"]).encode()
        assert m.get("fmt%d" % i) == rm_uniquote(table[name]["fmt"]).encode()
    assert m.get("fmt1") != table[quoted]["fmt"].encode()
    assert m.get("operation") == b"dm-X"


@pytest.mark.parametrize("data", [
    {"commands": {"user-x": [{"send": "a", "wait": "b"}]}},
    {"commands": {"user-x": [{"sned": "a"}]}},
    {"faults": [{"fault": "badcheck", "dir": "recv"}]},
    {"faults": [{"fault": "explode"}]},
    {"comands": {}},
    {"commands": {"user-x": [{"burst": [{"wait": "dm-X"}]}]}},
    {"commands": {"user-x": [{"burst": [{"send": "a", "repeat": 9, "flow": True}]}]}},
    {"commands": {"user-x": [{"burst": {"send": "a"}}]}},
])
def test_scenario_mistakes_are_refused(data):
    with pytest.raises(ScenarioError):
        Scenario(data)


@pytest.mark.parametrize("raw, reason", [
    (bytes.fromhex("0a0b000000") + b"x" * 11, "bad header: bad check byte"),
    (bytes.fromhex("0a0a000000") + b"x" * 10, "bad header: length 10"),
    (bytes.fromhex("0b0b000000") + b"func\x00\x01\x00\x00\x00xy", "bad body"),
    (bytes.fromhex("0b0b000000") + b"func", "eof in body"),
    (bytes.fromhex("0b0b"), "eof in header"),
])
def test_what_the_client_sends_wrong_is_recorded(serve, raw, reason):
    srv = serve()
    with WireClient(srv.port) as c:
        c.send_raw(raw)
    assert srv.wait_ended()
    assert [r for r in srv.records if r.get("event") == "end"][0]["reason"].startswith(reason)


def test_garbage_after_compress1_is_an_inflate_failure(serve):
    srv = serve()
    with WireClient(srv.port) as c:
        c.send("compress1")
        c.send_raw(b"\xff" * 64)
        assert [m.func for m in c.recv_until("compress2")] == ["protocol", "compress2"]
    assert srv.wait_ended()
    assert [r for r in srv.records if r.get("event") == "end"][0]["reason"].startswith("inflate")


def test_no_protocol_message_when_told_not(serve):
    srv = serve({"protocol": None})
    with WireClient(srv.port) as c:
        hello(c, ("user-info", []))
        assert [m.func for m in c.recv_until("release")] == ["release"]


def test_steps_and_faults_limited_to_one_connection(serve):
    srv = serve({"commands": {"user-info": [{"drop": True, "conn": 1}]},
                 "faults": [{"fault": "drop", "message": 2, "dir": "recv", "conn": 3}]})
    ends = []
    for _ in range(3):
        with WireClient(srv.port) as c:
            hello(c, ("user-info", []))
            try:
                ends.append([m.func for m in c.recv_until("release")])
            except Closed:
                ends.append("closed")
    assert ends == ["closed", ["protocol", "release"], "closed"]
    assert srv.wait_ended(3)


def test_reply_takes_any_named_answer_and_goes_on_without_one(serve):
    ask = {"path": "/w/a", "confirm": "dm-Ok", "decline": "dm-No"}
    sc = Scenario().on(
        "user-f", send("client-DeleteFile", ask), reply(["dm-Ok", "dm-No"]),
        send("client-OutputInfo", {"data": "answered"}),
        send("client-DeleteFile", ask), reply(["dm-Ok", "dm-No"], timeout=0.2),
        send("client-OutputInfo", {"data": "went on"}))
    srv = serve(sc)
    with WireClient(srv.port) as c:
        hello(c, ("user-f", []))
        assert c.recv_until("client-DeleteFile")[-1].get("path") == b"/w/a"
        c.send("user-g", [])  # arrives first: kept for the session, not taken as the answer
        c.send("dm-No", [("path", "/w/a")])
        got = c.recv_until("release")
        assert [m.func for m in got] == ["client-OutputInfo", "client-DeleteFile",
                                         "client-OutputInfo", "release"]
        assert [m.get("data") for m in got if m.func == "client-OutputInfo"] == [
            b"answered", b"went on"]
        assert c.recv().func == "release"  # user-g, served after user-f
    assert srv.wait_ended()
    assert [m["func"] for m in srv.messages()] == ["protocol", "user-f", "user-g", "dm-No"]
    end = [r for r in srv.records if r.get("event") == "end"]
    assert end[0]["reason"] == "eof"


def test_a_burst_is_written_at_once(serve):
    """The first message of a burst waits for the last, made after a delay."""
    srv = serve(Scenario().on("user-b", burst(send("client-B"), delay(0.4), send("client-C"))))
    with WireClient(srv.port) as c:
        start = time.monotonic()
        hello(c, ("user-b", []))
        assert [m.func for m in c.recv_until("client-B")] == ["protocol", "client-B"]
        assert time.monotonic() - start >= 0.3
        assert [m.func for m in c.recv_until("release")] == ["client-C", "release"]
    assert srv.wait_ended()
