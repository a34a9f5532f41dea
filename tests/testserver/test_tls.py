"""The test server's TLS mode: the same session over TLS with a certificate made by the openssl
CLI, the negotiated version within the configured bounds, and a plain client dropped."""

import socket
import ssl
import subprocess

import pytest

from wireclient import WireClient

PROTOCOL = [("client", "99"), ("api", "99")]


@pytest.fixture
def cert(tmp_path):
    key, crt = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", str(key), "-out", str(crt)],
                   check=True, capture_output=True)
    return {"cert": str(crt), "key": str(key)}


def tls_client(port, maximum=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if maximum:
        ctx.maximum_version = maximum
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    s = ctx.wrap_socket(raw)
    c = WireClient(reader=s.recv, writer=s.sendall)
    c.sock = s
    return c


def test_session_over_tls(serve, cert):
    srv = serve(transport="tls", tls=cert)
    with tls_client(srv.port) as c:
        c.send("protocol", PROTOCOL)
        c.send("user-info", [])
        got = c.recv_until("release")
        version = c.sock.version()
    assert [m.func for m in got] == ["protocol", "release"]
    assert srv.wait_ended()
    assert [m["func"] for m in srv.messages()] == ["protocol", "user-info"]
    assert srv.listener.handshakes[0][0] == version == "TLSv1.3"


def test_version_bounds_are_applied(serve, cert):
    srv = serve(transport="tls", tls=dict(cert, max=12))
    with tls_client(srv.port) as c:
        c.send("protocol", PROTOCOL)
        c.send("user-info", [])
        c.recv_until("release")
        assert c.sock.version() == "TLSv1.2"


def test_plain_client_is_dropped_and_the_next_served(serve, cert):
    srv = serve(transport="tls", tls=cert)
    with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as plain:
        plain.sendall(b"not a TLS record at all\n")
        try:
            assert plain.recv(100) == b""
        except ConnectionResetError:
            pass
    with tls_client(srv.port) as c:
        c.send("protocol", PROTOCOL)
        c.send("user-info", [])
        assert [m.func for m in c.recv_until("release")] == ["protocol", "release"]
