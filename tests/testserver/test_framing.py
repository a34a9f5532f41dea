"""Byte-exact framing against the vectors in framing_vectors.json, which the C++ side checks too;
both the server's framing and the tests' own client must produce and read the same bytes."""

import json
import os

import pytest

import wireclient
from testserver import wire
from testserver.msgcodes import marshal, rm_uniquote

with open(os.path.join(os.path.dirname(__file__), "framing_vectors.json"), encoding="utf-8") as f:
    VECTORS = json.load(f)


def as_bytes(pairs):
    return [(wire.from_text(n), wire.from_text(v)) for n, v in pairs]


@pytest.mark.parametrize("vec", VECTORS["messages"], ids=lambda v: v["name"])
def test_message_vectors(vec):
    variables = as_bytes(vec["vars"])
    data = bytes.fromhex(vec["hex"])
    assert wire.frame(wire.encode_body(variables)) == data
    assert wireclient.frame(wireclient.encode(variables)) == data
    assert wire.read_header(data[:5]) == len(data) - 5
    assert wire.parse_body(data[5:]) == variables
    assert wireclient.decode(data[5:]) == variables
    assert [[wire.to_text(n), wire.to_text(v)] for n, v in variables] == vec["vars"]


def test_lookup_order_and_positionals():
    by_name = {v["name"]: v for v in VECTORS["messages"]}
    dup = wire.Message(wire.parse_body(bytes.fromhex(
        by_name["the same name twice: look-up finds the first, enumeration both"]["hex"])[5:]))
    assert dup.get("tag") == b"first"
    assert [v for n, v in dup.vars if n == b"tag"] == [b"first", b"second"]
    pos = wire.Message(wire.parse_body(bytes.fromhex(
        by_name["positional arguments around a named variable keep their order"]["hex"])[5:]))
    assert pos.args == [b"-m", b"5", b"//a/..."]
    assert pos.get("tag") == b"t" and pos.func == "user-files"
    echo = wire.Message([(b"func", b"flush1"), (b"data", b"x"), (b"himark", b"2000")])
    assert echo.copy_vars() == [(b"himark", b"2000")]


@pytest.mark.parametrize("vec", VECTORS["headers"], ids=lambda v: v["name"])
def test_header_vectors(vec):
    head = bytes.fromhex(vec["hex"])
    if vec["ok"]:
        assert wire.header(vec["length"]) == head
        assert wire.read_header(head) == vec["length"]
    else:
        with pytest.raises(wire.WireError):
            wire.read_header(head)


@pytest.mark.parametrize("vec", VECTORS["bad_bodies"], ids=lambda v: v["name"])
def test_bad_bodies(vec):
    with pytest.raises(wire.WireError):
        wire.parse_body(bytes.fromhex(vec["hex"]))


def test_sender_refuses_too_big_body():
    class Huge(bytes):
        def __len__(self):
            return wire.SEND_LIMIT

    with pytest.raises(wire.WireError):
        wire.frame(Huge())


@pytest.mark.parametrize("raw, text", [
    (b"", ""), (b"plain", "plain"), ("\u00e9".encode(), "\u00e9"), (b"a\x00b", "a\x00b"),
    (b"\xff", "b64:/w=="), (b"b64:abc", "b64:YjY0OmFiYw=="),
])
def test_text_form_recovers_bytes(raw, text):
    assert wire.to_text(raw) == text
    assert wire.from_text(text) == raw


@pytest.mark.parametrize("fmt, bare", [
    ("%'RpcTransport'%: partner is %who%.", "RpcTransport: partner is %who%."),
    ("100%% of %'[a|b]'% and [%x%|none]", "100%% of [a|b] and [%x%|none]"),
    ("open %'quote", "open %'quote"),
    ("trailing %", "trailing %"),
])
def test_quoted_literals_unwrapped(fmt, bare):
    assert rm_uniquote(fmt) == bare


def test_marshal_form():
    got = marshal([{"code": 1, "fmt": "%'a'%"}, {"code": 0x40000002, "fmt": "%file% %rev%"}],
                  [("file", "f"), ("func", "x"), ("code7", "x"), ("fmtx", "x"), ("rev", "3")])
    assert got == [("code0", "1"), ("fmt0", "a"), ("code1", str(0x40000002)),
                   ("fmt1", "%file% %rev%"), ("file", "f"), ("rev", "3")]
