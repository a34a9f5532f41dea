"""Message framing of the RPC stream: the 5-byte header, the variable layout of a body, and the
text form of byte values used by scenarios and recordings. Standard library only."""

import base64
import struct

# A sender refuses bodies of SEND_LIMIT bytes or more; a receiver takes MIN_BODY..MAX_BODY.
SEND_LIMIT = 0x1FFFFFFF
MIN_BODY = 11
MAX_BODY = 0x1FFFFFFE

B64 = "b64:"


class WireError(Exception):
    """A header or body that no peer of ours would send."""


def check_byte(length):
    return (length ^ (length >> 8) ^ (length >> 16) ^ (length >> 24)) & 0xFF


def header(length, check=None):
    """The 5 header bytes for a body of `length`; `check` overrides the check byte (faults)."""
    if check is None:
        check = check_byte(length)
    return bytes([check & 0xFF]) + struct.pack("<I", length & 0xFFFFFFFF)


def read_header(head):
    """Returns the body length announced by 5 header bytes, or raises WireError."""
    if len(head) != 5:
        raise WireError("short header")
    (length,) = struct.unpack("<I", head[1:5])
    if head[0] != check_byte(length):
        raise WireError("bad check byte")
    if length < MIN_BODY or length > MAX_BODY:
        raise WireError("length %d out of range" % length)
    return length


def encode_var(name, value):
    if b"\0" in name:
        raise ValueError("NUL in variable name")
    return name + b"\0" + struct.pack("<i", len(value)) + value + b"\0"


def encode_body(variables):
    """`variables`: (name, value) byte pairs in order; an empty name is a positional argument."""
    return b"".join(encode_var(n, v) for n, v in variables)


def frame(body):
    if len(body) >= SEND_LIMIT:
        raise WireError("body too big to send")
    return header(len(body)) + body


def parse_body(body):
    """Splits a body into (name, value) byte pairs in body order, or raises WireError."""
    out = []
    pos, end = 0, len(body)
    while pos < end:
        nul = body.find(b"\0", pos)
        if nul < 0:
            raise WireError("unterminated variable name")
        if end - nul < 5:
            raise WireError("truncated length field")
        (vlen,) = struct.unpack("<i", body[nul + 1:nul + 5])
        start = nul + 5
        nxt = nul + vlen + 6
        if vlen < 0 or nxt > end or body[start + vlen] != 0:
            raise WireError("bad value of %r" % body[pos:nul])
        out.append((bytes(body[pos:nul]), bytes(body[start:start + vlen])))
        pos = nxt
    return out


class Message:
    """One received or outgoing message: its variables in body order."""

    def __init__(self, variables):
        self.vars = list(variables)

    def get(self, name, default=None):
        """The first value of `name` (bytes), as the receiver's look-up finds it."""
        if isinstance(name, str):
            name = name.encode()
        for n, v in self.vars:
            if n == name:
                return v
        return default

    @property
    def func(self):
        f = self.get(b"func")
        return None if f is None else f.decode("utf-8", "replace")

    @property
    def args(self):
        return [v for n, v in self.vars if n == b""]

    def copy_vars(self):
        """The variables a flush reply echoes: all but "func" and "data"."""
        return [(n, v) for n, v in self.vars if n not in (b"func", b"data")]

    def body(self):
        return encode_body(self.vars)


def to_text(value):
    """Bytes as JSON-safe text: UTF-8 as it is, anything else (or text that itself starts with
    "b64:") as "b64:" and the standard base64 of the bytes, so that from_text recovers them."""
    try:
        text = value.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is None or text.startswith(B64):
        return B64 + base64.b64encode(value).decode("ascii")
    return text


def from_text(value):
    """The inverse of to_text; ints become their decimal text, bytes pass through."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, bool):
        return b"1" if value else b"0"
    if isinstance(value, int):
        return str(value).encode()
    if value.startswith(B64):
        return base64.b64decode(value[len(B64):], validate=True)
    return value.encode("utf-8")
