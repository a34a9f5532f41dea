"""A bare client for the end-to-end tests of the test server. Its framing is written apart from the
server's (struct and zlib only) so a fault in one does not hide behind the same fault in the other."""

import socket
import struct
import zlib

TIMEOUT = 10


class Closed(Exception):
    """End of stream: `at_boundary` tells whether it fell between two messages."""

    def __init__(self, at_boundary):
        super().__init__("closed %s" % ("between messages" if at_boundary else "inside a message"))
        self.at_boundary = at_boundary


class BadHeader(Exception):
    pass


def b(x):
    return x if isinstance(x, bytes) else str(x).encode()


def encode(variables):
    out = bytearray()
    for name, value in variables:
        name, value = b(name), b(value)
        out += name + b"\x00" + struct.pack("<i", len(value)) + value + b"\x00"
    return bytes(out)


def decode(body):
    out, pos = [], 0
    while pos < len(body):
        nul = body.index(b"\x00", pos)
        (n,) = struct.unpack_from("<i", body, nul + 1)
        value = body[nul + 5:nul + 5 + n]
        assert body[nul + 5 + n] == 0
        out.append((body[pos:nul], value))
        pos = nul + 6 + n
    return out


def frame(body):
    n = len(body)
    check = (n ^ n >> 8 ^ n >> 16 ^ n >> 24) & 0xFF
    return struct.pack("<BI", check, n) + body


class Msg(list):
    """Received variables in order, with first-occurrence look-up."""

    def get(self, name, default=None):
        for n, v in self:
            if n == b(name):
                return v
        return default

    @property
    def func(self):
        f = self.get("func")
        return f.decode() if f is not None else None


class WireClient:
    def __init__(self, port=None, reader=None, writer=None):
        if port is not None:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._recv, self._send = self.sock.recv, self.sock.sendall
        else:
            self.sock = None
            self._recv, self._send = reader, writer
        self.buf = bytearray()
        self.inflater = None
        self.deflater = None

    def close(self):
        if self.sock:
            self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # sending
    def send_raw(self, data):
        if self.deflater:
            data = self.deflater.compress(data) + self.deflater.flush(zlib.Z_FULL_FLUSH)
        self._send(data)

    def send(self, func, variables=(), batch=False):
        """Sends one message ("func" last); with batch, returns the bytes instead."""
        data = frame(encode(list(variables) + [("func", func)]))
        if batch:
            return data
        self.send_raw(data)
        return len(data)

    def compress_sending(self):
        self.deflater = zlib.compressobj(-1, zlib.DEFLATED, -15, 8)

    # receiving
    def _fill(self):
        data = self._recv(1 << 16)
        if not data:
            return False
        self.buf += self.inflater.decompress(data) if self.inflater else data
        return True

    def _take(self, n, boundary):
        while len(self.buf) < n:
            if not self._fill():
                raise Closed(boundary and not self.buf)
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def inflate_receiving(self):
        self.inflater = zlib.decompressobj(-15)
        raw, self.buf = bytes(self.buf), bytearray()
        self.buf += self.inflater.decompress(raw)

    def recv_header(self):
        head = self._take(5, True)
        check, n = struct.unpack("<BI", head)
        if check != (n ^ n >> 8 ^ n >> 16 ^ n >> 24) & 0xFF:
            raise BadHeader("check byte")
        if not 11 <= n <= 0x1FFFFFFE:
            raise BadHeader("length %d" % n)
        return n

    def recv(self):
        n = self.recv_header()
        msg = Msg(decode(self._take(n, False)))
        if msg.func in ("compress1", "compress2"):
            self.inflate_receiving()
        return msg

    def recv_until(self, func, limit=100000):
        """Messages up to and including the first named `func`."""
        got = []
        for _ in range(limit):
            got.append(self.recv())
            if got[-1].func == func:
                return got
        raise AssertionError("no %s in %d messages" % (func, limit))
