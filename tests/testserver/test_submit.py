"""Depot mode's submit over loopback TCP, the client side played by hand: an unchanged file is
answered "same" and left alone; a changed one is sent in blocks and replaces the depot's file,
checked with hashlib, and is what print shows from then on, while the depot's directory is never
written; a declined send changes nothing."""

import hashlib

from test_depot import codes, connect, depot, infos, run  # noqa: F401 (fixtures)


def answer(c, content, decline=False, same=False):
    """Answers one "client-SendFile" as a client would; returns the request."""
    req = c.recv()
    while req.func != "client-SendFile":
        req = c.recv()
    digest = hashlib.md5(content).hexdigest().upper()
    keep = [(n, v) for n, v in req if n not in (b"func", b"data")]
    if same:
        assert req.get("serverDigest").decode() == digest
        c.send(req.get("confirm").decode(), keep + [("status", "same"), ("digest", digest)])
        return req
    c.send(req.get("open").decode(), keep + [("fileSize", str(len(content)))])
    for o in range(0, len(content), 5):
        c.send(req.get("write").decode(), [("handle", req.get("handle")),
                                          ("data", content[o:o + 5])])
    final = req.get("decline" if decline else "confirm").decode()
    c.send(final, keep + [("fileSize", str(len(content))), ("digest", digest)])
    return req


def test_submit_takes_changed_files(depot, tmp_path):
    root = tmp_path / "depot"
    root.mkdir()
    (root / "a.txt").write_bytes(b"old text\n")
    (root / "b.txt").write_bytes(b"same\n")
    srv = depot(root=str(root))
    new = b"new text, longer than one block\n"
    with connect(srv) as c:
        c.send("user-submit", [("", "//depot/a.txt"), ("cwd", "/ws")])
        req = answer(c, new)
        assert req.get("path") == b"/ws/a.txt"
        assert req.get("serverDigest").decode() == hashlib.md5(b"old text\n").hexdigest().upper()
        out = [m for m in c.recv_until("release") if m.func == "client-OutputInfo"]
        assert infos(out) == ["//depot/a.txt - submitted (%d bytes)" % len(new)]

        c.send("user-submit", [("", "//depot/b.txt"), ("cwd", "/ws")])
        answer(c, b"same\n", same=True)
        out = [m for m in c.recv_until("release") if m.func == "client-OutputInfo"]
        assert infos(out) == ["//depot/b.txt - unchanged"]

        c.send("user-submit", [("", "//depot/b.txt"), ("cwd", "/ws")])
        answer(c, b"other\n", decline=True)
        out = [m for m in c.recv_until("release") if m.func == "client-OutputInfo"]
        assert infos(out) == ["//depot/b.txt - not submitted"]

        printed = run(c, "print", "-q", "//depot/...", tag=False)
        assert b"".join(m.get("data") for m in printed) == new + b"same\n"
    assert (root / "a.txt").read_bytes() == b"old text\n"
    assert (root / "b.txt").read_bytes() == b"same\n"
