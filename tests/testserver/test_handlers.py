"""The handler steps of the test server: the decimal marshalled form byte for byte, the pieces of
a large value, and a prompt whose answer the server checks (a client over the wire stands in)."""

import hashlib

from testserver import Scenario, handle_error, pieces, prompt
from testserver.handlers import marshal0, marshal2, var_pieces
from wireclient import WireClient


def test_marshal0_is_decimal_numbers_and_finished_texts():
    data = marshal0([{"code": (3 << 28) | (1 << 24) | (5 << 16) | (6 << 10) | 7,
                      "fmt": "file %f% at 100%%"}], [(b"f", b"a%b")])
    text = b"file a%%b at 100%%\0"
    assert data == (b"3\0" b"5\0" b"1\0" + str((3 << 28) | (5 << 16) | (6 << 10) | 7).encode() +
                    b"\0" b"0\0" + str(len(text)).encode() + b"\0" + text)
    assert marshal0([], []) == b"0\0"


def test_marshal2_is_packed_little_endian():
    info = (1 << 28) | (1 << 24) | (7 << 10) | 4
    warn = (2 << 28) | (3 << 16) | (7 << 10) | 5
    data = marshal2([{"code": warn, "fmt": "w"}, {"code": info, "fmt": "take %x%"}],
                    [(b"x", b"it")])
    le = lambda v: v.to_bytes(4, "little")
    assert data == (le(2) + le(3) + le(2) + le(warn) + le(1) + b"w\0" + le(info) + le(8) +
                    b"take %x%\0" + le(1) + b"x" + le(2) + b"it")
    assert marshal2([], []) == le(0)
    # An unfilled placeholder of the newest message: the cursor stands on it.
    cursor = marshal2([{"code": info, "fmt": "100%% of %'lit'% at %t%"}], [])
    assert cursor.endswith(le(24) + b"errorMarshall2WalkOffset" + le(2) + b"20")


def test_pieces_in_their_order_with_announced_overrides():
    got = var_pieces({"value": "abcdefghij", "piece": 4, "order": [2, 0], "size": 9})
    assert [dict(m)[b"data"] for m in got] == [b"ij", b"abcd"]
    assert [dict(m)[b"offset"] for m in got] == [b"8", b"0"]
    assert [dict(m)[b"sequence"] for m in got] == [b"0", b"1"]
    assert {dict(m)[b"size"] for m in got} == {b"9"}
    assert {dict(m)[b"count"] for m in got} == {b"3"}


def test_prompt_checks_the_reply(serve):
    sc = Scenario({"protocol": {"server2": "29"}}).on(
        "user-p", prompt({"data": "Key: ", "digest": "s"}, "pw"), prompt({"data": "N: "}, "x"),
        handle_error({"code": 1 << 28, "fmt": "hi"}), pieces("abc", piece=2))
    srv = serve(sc)
    with WireClient(srv.port) as c:
        c.send("protocol", [("client", "101")])
        c.send("user-p", [])
        first = c.recv_until("client-Prompt")[-1]
        inner = hashlib.md5(b"pw").hexdigest().upper()
        salted = hashlib.md5((inner + "s").encode()).hexdigest().upper()
        good = hashlib.md5((salted + "1.2.3.4").encode()).hexdigest().upper()
        c.send(first.get("confirm").decode(), [("data", good), ("daddr", "1.2.3.4")])
        assert c.recv_until("client-OutputInfo")[-1].get("data") == b"prompt ok"
        second = c.recv_until("client-Prompt")[-1]
        c.send(second.get("confirm").decode(), [("data", "y")])
        verdict = c.recv_until("client-OutputInfo")[-1].get("data")
        assert verdict == b"prompt mismatch: expected x got y"
        rest = c.recv_until("release")
    assert [m.func for m in rest] == ["client-HandleError", "client-WriteVarPartial",
                                      "client-WriteVarPartial", "release"]
    assert rest[0].get("data") == b"1\0" b"0\0" b"1\0" + str(1 << 28).encode() + b"\0" b"0\0" \
        b"3\0" b"hi\0"
