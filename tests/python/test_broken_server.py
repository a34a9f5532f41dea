"""A server whose stream breaks off or grows without end: cut at every byte of a command's replies,
the command ends in a clean error and the adapter is disconnected (the whole stream leaves it
connected); a message larger than the memory left is a MemoryError, not a crash. The server here
is a bare socket that plays bytes framed with the stand-in server's wire module."""

import os
import socket
import struct
import threading

import pytest

import ZV
from conftest import code
from testserver.wire import encode_body, frame, parse_body, read_header


def message(func, *pairs):
    return frame(encode_body([(n.encode(), v.encode()) for n, v in pairs] +
                             [(b"func", func.encode())]))


# What the client asks before the command gets a whole answer; the command's replies are cut.
DISCOVER = message("protocol", ("server2", "50")) + message("release")
STREAM = b"".join([
    message("client-Message", ("code0", str(code(1, sub=2))), ("fmt0", "info %x%"), ("x", "y")),
    message("client-FstatInfo", ("depotFile", "//d/a"), ("rev0", "1"), ("rev1", "2")),
    message("client-OutputText", ("data", "text\n")),
    message("release"),
])


def cut_stream(cut):
    return lambda conn: conn.sendall(STREAM[:cut])


def endless_output(conn):
    """One "client-OutputText" announcing 500 MB of data, sent until the client goes away."""
    size = 500 << 20
    body_length = len(b"data\0") + 4 + size + 1 + len(encode_body([(b"func", b"x")])) + 6
    head = struct.pack("<I", body_length)
    conn.sendall(bytes([head[0] ^ head[1] ^ head[2] ^ head[3]]) + head + b"data\0" +
                 struct.pack("<I", size))
    chunk = b"z" * (1 << 20)
    for _ in range(size >> 20):
        conn.sendall(chunk)


class CuttingServer:
    """Accepts connections one after another; the n-th gets its command answered by replies[n]
    (a cut of STREAM by default)."""

    def __init__(self, cuts=(), replies=None):
        self.replies = list(replies) if replies else [cut_stream(c) for c in cuts]
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        for reply in self.replies:
            try:
                conn, _ = self.sock.accept()
            except OSError:  # closed by the test
                return
            with conn:
                conn.settimeout(20)
                try:
                    # A connect may ask "discover" first; the command's replies are cut.
                    while (func := self.next_func(conn)) != b"user-cmd":
                        if func == b"user-discover":
                            conn.sendall(DISCOVER)
                    reply(conn)
                    conn.shutdown(socket.SHUT_WR)
                    while conn.recv(65536):
                        pass
                except OSError:
                    pass

    def next_func(self, conn):
        """The function of the next message from the client."""
        head = self.read(conn, 5)
        body = self.read(conn, read_header(head))
        return dict(parse_body(body)).get(b"func")

    @staticmethod
    def read(conn, n):
        got = b""
        while len(got) < n:
            data = conn.recv(n - len(got))
            if not data:
                raise OSError("closed")
            got += data
        return got

    def close(self):
        self.sock.close()
        self.thread.join(30)


@pytest.fixture
def cutting():
    made = []

    def start(cuts=(), replies=None):
        server = CuttingServer(cuts, replies)
        made.append(server)
        return server

    yield start
    for server in made:
        server.close()


def test_every_cut_of_the_stream_ends_in_a_clean_error_and_a_disconnected_adapter(cutting):
    cuts = list(range(len(STREAM))) + [len(STREAM)]
    server = cutting(cuts)
    for cut in cuts:
        zv = ZV.ZV(port="127.0.0.1:%d" % server.port)
        zv.exception_level = 0
        zv.connect()
        out = zv.run("cmd")
        assert isinstance(out, list), cut
        if cut == len(STREAM):
            assert zv.errors == [] and zv.connected(), cut
            assert out == ["info y", {"depotFile": "//d/a", "rev": ["1", "2"]}, "text\n"]
            zv.disconnect()
            continue
        assert zv.errors, cut
        assert not zv.connected(), cut


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's shadow memory does not fit under an address-space cap")
def test_a_message_past_the_memory_left_is_a_memory_error(cutting, run_python):
    # Then the connection is gone, and a new one runs the next command.
    server = cutting(replies=[endless_output, cut_stream(len(STREAM))])
    out = run_python(
        "import resource, ZV\n"
        "zv = ZV.ZV(port='127.0.0.1:%d')\n"
        "zv.exception_level = 0\n"
        "zv.connect()\n"
        "size = int(open('/proc/self/status').read().split('VmSize:')[1].split()[0]) << 10\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + (200 << 20), resource.RLIM_INFINITY))\n"
        "try:\n"
        "    zv.run('cmd')\n"
        "except MemoryError:\n"
        "    print('MemoryError')\n"
        "resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)\n"
        "print(zv.connected())\n"
        "zv.connect()\n"
        "print(zv.run('cmd'))\n"
        % server.port)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "MemoryError", "False", str(["info y", {"depotFile": "//d/a", "rev": ["1", "2"]}, "text\n"])]
