"""The Python chapter of the user guide (docs/python.md), run: its snippets one after the other in
one namespace, as the chapter says they run, against the depot mode of the test server, with the
personal-server stand-in and a clone source for dvcs_init and dvcs_clone and a TLS server for the
trust snippet. The addresses and folders the guide writes are replaced by the test's own."""

import os
import re
import subprocess
import warnings

import ZV
from testserver import Depot
from testserver.personal import CloneSource

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join(ROOT, "docs", "python.md")
GUIDE_FINGERPRINT = "54:0D:CC:19:FE:5B:EB:50:D7:14:92:76:19:80:4A:AD:88:F0:7B:A2"


def snippets():
    with open(GUIDE, encoding="utf-8") as f:
        return re.findall(r"```python\n(.*?)```", f.read(), re.S)


def tls_server(serve, tmp_path):
    key, crt = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", str(key), "-out", str(crt)],
                   check=True, capture_output=True)
    return serve(transport="tls", tls={"cert": str(crt), "key": str(key)},
                 depot=os.path.join(ROOT, "examples", "depot"))


def untrusted_fingerprint(port):
    """The fingerprint that the first command on an untrusted server names."""
    zv = ZV.ZV(port=port, user="demo")
    zv.connect()
    try:
        zv.run("info")
    except ZV.ZVException as e:
        return re.search(r"[0-9A-F]{2}(?::[0-9A-F]{2}){19}", e.args[0][1][0]).group(0)
    finally:
        zv.disconnect()
    raise AssertionError("the first command on an untrusted server succeeded")


def test_every_snippet_of_the_python_guide_runs(serve, tmp_path, monkeypatch):
    depot = serve(depot=Depot(os.path.join(ROOT, "examples", "depot"), delay=0.01))
    source_depot = tmp_path / "source"
    source_depot.mkdir()
    (source_depot / "a.txt").write_text("a\n")
    remotes = {"origin": {"RemoteID": "origin", "Options": "unlocked", "Description": "r.\n",
                          "DepotMap0": "//depot/main/... //r/main/..."}}
    source = serve(depot=CloneSource(str(source_depot), remotes=remotes))
    tls = tls_server(serve, tmp_path)
    tls_port = "ssl:127.0.0.1:%d" % tls.port

    # The personal-server program the guide asks for: the stand-in, first on PATH.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "zvd").write_text('#!/bin/sh\nexec /usr/bin/python3 %s/testserver --zvd "$@"\n'
                                 % ROOT)
    (bin_dir / "zvd").chmod(0o755)
    monkeypatch.setenv("PATH", "%s:%s" % (bin_dir, os.environ.get("PATH", "/usr/bin:/bin")))
    monkeypatch.setenv("ZVD_LOG", str(tmp_path / "zvd.log"))
    monkeypatch.setenv("ZVPORT", "127.0.0.1:%d" % depot.port)

    replace = {
        '"127.0.0.1:1666"': '"127.0.0.1:%d"' % depot.port,
        '"zv.example.com:1666"': '"127.0.0.1:%d"' % source.port,
        GUIDE_FINGERPRINT: untrusted_fingerprint(tls_port),
        "/tmp/": str(tmp_path) + "/",
    }
    namespace = {}
    ran = []
    for i, code in enumerate(snippets()):
        for old, new in replace.items():
            code = code.replace(old, new)
        scope = namespace
        if "trust" in code:
            scope = dict(namespace, zv=ZV.ZV(port=tls_port, user="demo"))
            scope["zv"].connect()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            exec(compile(code, "%s, snippet %d" % (GUIDE, i + 1), "exec"), scope)
        ran.append(i)
        if "resolver = Resolver()" in code:
            # The resolver at work: a workspace file changed against the depot, then resolve.
            zv = namespace["zv"]
            zv.run("sync", "//depot/src/...")
            local = os.path.join(str(tmp_path), "demo-ws", "src", "notes.md")
            os.chmod(local, 0o644)
            with open(local, "w") as f:
                f.write("mine\n")
            assert zv.run("resolve", "//depot/src/...")[-1] == local + " - resolved (edit)"
            with open(local) as f:
                assert f.read().endswith("mine\n")
        if "trust" in code:
            assert scope["zv"].run("info")[0]["userName"] == "demo"
            scope["zv"].disconnect()
    assert len(ran) >= 15
    namespace["zv"].disconnect()
