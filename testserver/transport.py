"""Byte streams the server talks over: a TCP listener on the loopback interface and one connection
over standard input and output. A listener yields streams; new transports only add a class here."""

import os
import socket
import threading


class Stream:
    """One open byte stream. recv returns b"" at end of stream or after close."""

    def recv(self, n):
        raise NotImplementedError

    def sendall(self, data):
        raise NotImplementedError

    def close(self):
        """Ends both directions; wakes a reader blocked in recv. Safe to call twice."""
        raise NotImplementedError


class SocketStream(Stream):
    def __init__(self, sock, idle=None):
        self.sock = sock
        self.sock.settimeout(idle)
        self._closed = threading.Event()

    def recv(self, n):
        try:
            return self.sock.recv(n)
        except OSError:  # a timeout, or a close from the other thread
            return b""

    def sendall(self, data):
        self.sock.sendall(data)

    def close(self):
        if self._closed.is_set():
            return
        self._closed.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class TcpListener:
    """Listens on 127.0.0.1; port 0 lets the system choose (see .port)."""

    single = False  # serves any number of connections, each in its own threads

    def __init__(self, port=0, idle=None):
        self.idle = idle
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def accept(self, timeout=None):
        """The next stream, or None when `timeout` seconds pass or the listener was closed."""
        self.sock.settimeout(timeout)
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return None
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return SocketStream(conn, self.idle)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes a thread blocked in accept
        except OSError:
            pass
        self.sock.close()


class PipeStream(Stream):
    """Reads one descriptor and writes another, as a child process started for an rsh: port."""

    def __init__(self, rfd, wfd):
        self.rfd, self.wfd = rfd, wfd
        self._closed = threading.Event()

    def recv(self, n):
        if self._closed.is_set():
            return b""
        try:
            return os.read(self.rfd, n)
        except OSError:
            return b""

    def sendall(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.wfd, view):]

    def close(self):
        if self._closed.is_set():
            return
        self._closed.set()
        for fd in (self.wfd, self.rfd):
            try:
                os.close(fd)
            except OSError:
                pass


class StdioListener:
    """Yields a single stream over standard input and output, then nothing."""

    single = True

    def __init__(self, **_):
        # Keep the protocol stream away from anything that might print to sys.stdout.
        self._stream = PipeStream(os.dup(0), os.dup(1))
        devnull = os.open(os.devnull, os.O_RDWR)
        os.dup2(devnull, 0)
        os.dup2(2, 1)
        os.close(devnull)
        self.port = None

    def accept(self, timeout=None):
        stream, self._stream = self._stream, None
        return stream

    def close(self):
        pass


# Listener classes by transport name; each takes keyword arguments port and idle.
LISTENERS = {"tcp": TcpListener, "stdio": StdioListener}
