"""Byte streams the server talks over: a TCP listener on the loopback interface and one connection
over standard input and output. A listener yields streams; new transports only add a class here."""

import os
import select
import socket
import ssl
import sys
import threading
import time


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


class TlsStream(Stream):
    """A TLS connection read and written from two threads. One SSL object must never run two
    calls at once, so each call holds a lock on a non-blocking socket and the waits happen
    outside it."""

    def __init__(self, tls, idle=None):
        self.sock = tls
        self.idle = idle
        self.sock.setblocking(False)
        self._lock = threading.Lock()
        self._closed = threading.Event()

    def _wait(self, want_read, deadline):
        timeout = 0.25 if deadline is None else max(0.0, min(0.25, deadline - time.monotonic()))
        try:
            select.select([self.sock] if want_read else [], [] if want_read else [self.sock], [],
                          timeout)
        except (OSError, ValueError):
            self._closed.set()

    def recv(self, n):
        deadline = None if self.idle is None else time.monotonic() + self.idle
        while not self._closed.is_set():
            with self._lock:
                try:
                    return self.sock.recv(n)
                except ssl.SSLWantReadError:
                    want_read = True
                except ssl.SSLWantWriteError:
                    want_read = False
                except (OSError, ValueError):
                    return b""
            if deadline is not None and time.monotonic() > deadline:
                return b""
            self._wait(want_read, deadline)
        return b""

    def sendall(self, data):
        view = memoryview(data)
        while view:
            if self._closed.is_set():
                raise OSError("stream closed")
            with self._lock:
                try:
                    view = view[self.sock.send(view):]
                    continue
                except ssl.SSLWantReadError:
                    want_read = True
                except ssl.SSLWantWriteError:
                    want_read = False
            self._wait(want_read, None)

    def close(self):
        if self._closed.is_set():
            return
        self._closed.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except (OSError, ValueError):
            pass
        self.sock.close()


class TlsListener(TcpListener):
    """TcpListener whose streams are TLS server connections. tls is a dict: "cert" and "key"
    (PEM files, required), "min" and "max" (10 to 13: TLS 1.0 to 1.3), "ciphers" (an OpenSSL
    cipher list for TLS 1.2 and below). The handshake runs in accept; a peer that fails it is
    dropped and accept waits for the next one. Each stream's .tls_version and .tls_cipher say
    what was negotiated."""

    VERSIONS = {10: ssl.TLSVersion.TLSv1, 11: ssl.TLSVersion.TLSv1_1,
                12: ssl.TLSVersion.TLSv1_2, 13: ssl.TLSVersion.TLSv1_3}

    def __init__(self, port=0, idle=None, tls=None):
        super().__init__(port=port, idle=idle)
        tls = tls or {}
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if tls.get("min", 12) < 12 or tls.get("max", 13) < 12:
            self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
        if "min" in tls:
            self.context.minimum_version = self.VERSIONS[int(tls["min"])]
        if "max" in tls:
            self.context.maximum_version = self.VERSIONS[int(tls["max"])]
        if "ciphers" in tls:
            self.context.set_ciphers(tls["ciphers"])
        self.context.load_cert_chain(tls["cert"], tls["key"])
        self.handshakes = []  # (version, cipher) of each completed handshake, in order

    def accept(self, timeout=None):
        stream = super().accept(timeout)
        if stream is None:
            return None
        sock = stream.sock
        sock.settimeout(self.idle if self.idle else 30)
        try:
            tls = self.context.wrap_socket(sock, server_side=True)
        except (OSError, ssl.SSLError) as exc:
            print("testserver: TLS handshake failed: %s" % exc, file=sys.stderr, flush=True)
            sock.close()
            return self.accept(timeout)
        wrapped = TlsStream(tls, self.idle)
        wrapped.tls_version = tls.version()
        wrapped.tls_cipher = tls.cipher()[0]
        self.handshakes.append((wrapped.tls_version, wrapped.tls_cipher))
        print("testserver: TLS %s %s" % (wrapped.tls_version, wrapped.tls_cipher),
              file=sys.stderr, flush=True)
        return wrapped


# Listener classes by transport name; each takes keyword arguments port and idle (and tls for
# "tls").
LISTENERS = {"tcp": TcpListener, "stdio": StdioListener, "tls": TlsListener}
