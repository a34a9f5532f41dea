"""Depot mode end to end over loopback TCP: the commands' tagged and text output checked against
the files themselves (hashlib, os), forms out and in, catalog errors, progress and a break."""

import hashlib
import json
import os
import subprocess
import sys
import time

import pytest

from conftest import ROOT
from testserver import Depot, Scenario, send
from wireclient import WireClient

SAMPLE = os.path.join(ROOT, "examples", "depot")
MSGCODES = os.environ.get("TESTSERVER_MSGCODES", "")


@pytest.fixture(scope="module")
def codes():
    if not MSGCODES:
        pytest.skip("TESTSERVER_MSGCODES names no message-code table (ctest sets it)")
    with open(MSGCODES, encoding="utf-8") as f:
        return json.load(f)


@pytest.fixture
def depot(serve, codes):
    """depot(root=SAMPLE, **kw) starts a server in depot mode; returns it."""
    def start(root=SAMPLE, delay=0.01, scenario=None, **kw):
        return serve(scenario, depot=Depot(root, delay=delay), msgcodes=MSGCODES, **kw)
    return start


ENV = [("client", "ws1"), ("cwd", "/home/bruno/ws1"), ("host", "box"), ("os", "UNIX"),
       ("user", "bruno")]


def run(c, command, *args, tag=True, extra=()):
    """Sends one command as the client library does; returns its messages up to "release"."""
    vs = [("", a) for a in args] + ([("tag", "")] if tag else []) + ENV + list(extra)
    c.send("user-" + command, vs)
    got = c.recv_until("release")
    return [m for m in got if m.func not in ("protocol", "release")]


def connect(srv):
    c = WireClient(srv.port)
    c.send("protocol", [("client", "99"), ("api", "99")])
    return c


def stats(msgs):
    assert all(m.func == "client-FstatInfo" for m in msgs), [m.func for m in msgs]
    return [{n.decode(): v.decode() for n, v in m if n != b"func"} for m in msgs]


def infos(msgs):
    assert all(m.func == "client-OutputInfo" for m in msgs), [m.func for m in msgs]
    return [m.get("data").decode() for m in msgs]


def error_of(m, codes):
    """The catalog names of a client-Message, oldest first, and its named arguments."""
    by_code = {v["code"]: k for k, v in codes.items()}
    names, i = [], 0
    while m.get("code%d" % i) is not None:
        names.append(by_code[int(m.get("code%d" % i))])
        fmt = codes[names[-1]]["fmt"]
        if "%'" not in fmt:
            assert m.get("fmt%d" % i).decode() == fmt
        i += 1
    args = {n.decode(): v.decode() for n, v in m
            if n and not n.startswith((b"code", b"fmt", b"func"))}
    return names, args


def oracle(root):
    """The depot's files, found independently: regular files, no links, no dot-names."""
    out = []
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for n in names:
            p = os.path.join(top, n)
            if not n.startswith(".") and os.path.isfile(p) and not os.path.islink(p):
                out.append(("//depot/" + os.path.relpath(p, root), p))
    return sorted(out)


def test_info_tagged_and_text(depot):
    srv = depot()
    with connect(srv) as c:
        tagged = stats(run(c, "info"))
        text = infos(run(c, "info", tag=False))
    assert len(tagged) == 1
    t = tagged[0]
    assert (t["userName"], t["clientName"], t["clientHost"], t["clientCwd"]) == (
        "bruno", "ws1", "box", "/home/bruno/ws1")
    assert t["serverRoot"] == SAMPLE and t["serverAddress"] == "127.0.0.1:%d" % srv.port
    assert "clientRoot" not in t  # no such workspace yet
    assert text[0] == "User name: bruno" and "Server root: %s" % SAMPLE in text
    assert len(text) == len(t)


def test_files_fstat_print_match_the_directory(depot):
    files = oracle(SAMPLE)
    srv = depot()
    with connect(srv) as c:
        listed = stats(run(c, "files", "//depot/..."))
        lines = infos(run(c, "files", tag=False))
        fst = stats(run(c, "fstat", "-Ol", "//depot/..."))
        printed = {}
        for dp, path in files:
            msgs = run(c, "print", dp)
            head = stats(msgs[:1])[0]
            body = msgs[1:]
            kinds = {m.func for m in body}
            printed[dp] = (head, kinds, b"".join(m.get("data") for m in body))
        quiet = run(c, "print", "-q", files[0][0])
        text_head = run(c, "print", files[0][0], tag=False)[0]
    assert [f["depotFile"] for f in listed] == [dp for dp, _ in files]
    assert all((f["rev"], f["change"], f["action"]) == ("1", "1", "add") for f in listed)
    assert lines == ["%s#1 - add change 1 (%s)" % (f["depotFile"], f["type"]) for f in listed]
    for f, (dp, path) in zip(fst, files):
        data = open(path, "rb").read()
        assert f["depotFile"] == dp and f["fileSize"] == str(len(data))
        assert f["digest"] == hashlib.md5(data).hexdigest().upper()
        head, kinds, body = printed[dp]
        assert body == data and head["fileSize"] == str(len(data))
        binary = b"\0" in data
        assert head["type"] == f["headType"] == ("binary" if binary else "text")
        assert kinds == {"client-OutputBinary" if binary else "client-OutputText"}
    assert any(h["type"] == "binary" for h, _, _ in printed.values())
    assert [m.func for m in quiet] == ["client-OutputText"]
    assert text_head.func == "client-OutputInfo"
    assert text_head.get("data").decode() == "%s#1 - add change 1 (text)" % files[0][0]


@pytest.mark.parametrize("args,expected", [
    (["//depot/src/*"], ["//depot/src/hello.py", "//depot/src/notes.md"]),
    (["//depot/.../*.txt"], ["//depot/docs/guide.txt"]),
    (["//depot/*"], ["//depot/README.txt"]),
    (["//depot/docs/guide.txt#1", "//depot/docs/..."], ["//depot/docs/guide.txt"]),
    (["//depot/....md"], ["//depot/src/notes.md"]),
])
def test_path_patterns(depot, args, expected):
    srv = depot()
    with connect(srv) as c:
        assert [f["depotFile"] for f in stats(run(c, "files", *args))] == expected


def test_links_dotfiles_and_escapes_are_not_served(depot, codes, tmp_path):
    root = tmp_path / "d"
    (root / ".hidden").mkdir(parents=True)
    (root / ".hidden" / "x").write_text("hidden")
    (root / ".rc").write_text("rc")
    (root / "ok.txt").write_text("ok")
    (tmp_path / "secret").write_text("secret")
    os.symlink(tmp_path / "secret", root / "link")
    srv = depot(str(root))
    with connect(srv) as c:
        listed = stats(run(c, "files"))
        bad = [run(c, "print", p) for p in ("//depot/link", "//depot/../secret",
                                           "//depot/.rc", "/etc/passwd")]
    assert [f["depotFile"] for f in listed] == ["//depot/ok.txt"]
    for msgs, p in zip(bad, ("//depot/link", "//depot/../secret", "//depot/.rc", "/etc/passwd")):
        assert len(msgs) == 1 and msgs[0].func == "client-Message"
        assert error_of(msgs[0], codes) == (["MsgClient::NoSuchFile"], {"file": p})


def test_errors_are_catalog_messages(depot, codes):
    srv = depot()
    with connect(srv) as c:
        unknown = run(c, "obliterate", "//depot/...")
        noargs = run(c, "print")
        partly = run(c, "files", "//depot/nothing", "//depot/README.txt")
        badopt = run(c, "client", "-x")
    assert error_of(unknown[0], codes) == (["MsgServer::BadCommand"], {})
    assert error_of(noargs[0], codes) == (["MsgRpc::NoPoss"], {})
    assert error_of(partly[0], codes) == (["MsgClient::NoSuchFile"], {"file": "//depot/nothing"})
    assert stats(partly[1:])[0]["depotFile"] == "//depot/README.txt"
    assert codes["MsgClient::NoSuchFile"]["severity"] == 3
    assert error_of(badopt[0], codes)[0] == ["MsgServer::BadCommand"]


def form_in(c, text):
    """client -i: answers the server's client-InputData with the form text, as the client
    library's Confirm does (the received variables back, "data" set)."""
    c.send("user-client", [("", "-i"), ("tag", "")] + ENV)
    got = c.recv_until("client-InputData")
    ask = got[-1]
    c.send(ask.get("confirm").decode(),
           [(n, v) for n, v in ask if n not in (b"func", b"data")] + [("data", text)])
    rest = c.recv_until("release")
    return ask, [m for m in rest if m.func != "release"]


FORM = """# a comment
Client:\tws1

Owner:\tbruno

Description:
\tFirst line.

\tThird line.

Root:\t/home/bruno/work

Options:\tallwrite noclobber

SubmitOptions:\tRevertUnchanged

LineEnd:\tunix

View:
\t//depot/src/... //ws1/src/...
\t//depot/docs/... //ws1/docs/...   # trailing comment
"""


def test_client_form_out_and_in(depot, codes):
    srv = depot()
    with connect(srv) as c:
        fresh = stats(run(c, "client", "-o"))[0]
        fresh_text = infos(run(c, "client", "-o", tag=False))[0]
        ask, saved = form_in(c, FORM)
        back = stats(run(c, "client", "-o", "ws1"))[0]
        listed = stats(run(c, "clients"))
        listed_text = infos(run(c, "clients", tag=False))
        info = stats(run(c, "info"))[0]
    assert fresh["specdef"].startswith("Client;code:301;rq;ro;seq:1;len:32;;")
    assert "specFormatted" in fresh
    assert (fresh["Client"], fresh["Owner"], fresh["Root"], fresh["Host"]) == (
        "ws1", "bruno", "/home/bruno/ws1", "box")
    assert fresh["View0"] == "//depot/... //ws1/..." and "View1" not in fresh
    assert fresh["Description"] == "Created by bruno.\n"
    assert fresh_text.startswith("# A Zorvane client form.")
    assert "\nClient:\tws1\n" in fresh_text and "\nView:\n\t//depot/... //ws1/...\n" in fresh_text
    assert ask.get("specdef").decode() == fresh["specdef"]
    assert error_of(saved[0], codes) == (["MsgDm::DomainSave"],
                                         {"domainType": "Client", "domainName": "ws1"})
    assert back["Root"] == "/home/bruno/work" and back["SubmitOptions"] == "revertunchanged"
    assert back["Description"] == "First line.\n\nThird line.\n"
    assert (back["View0"], back["View1"]) == ("//depot/src/... //ws1/src/...",
                                              "//depot/docs/... //ws1/docs/...")
    assert [x["client"] for x in listed] == ["ws1"] and listed[0]["Root"] == "/home/bruno/work"
    assert listed_text[0].startswith("Client ws1 ") and "root /home/bruno/work" in listed_text[0]
    assert info["clientRoot"] == "/home/bruno/work"


@pytest.mark.parametrize("text,names,args", [
    ("Client:\tws2\nRoot:\t/r\nColour:\tred\n", ["MsgDb::FieldUnknown"], {"field": "Colour"}),
    ("Client:\tws2\n", ["MsgDb::FieldMissing"], {"field": "Root"}),
    ("Client:\tws2\nRoot:\t/r\nLineEnd:\tsideways\n", ["MsgDb::FieldBadVal"],
     {"field": "LineEnd", "text": "local/unix/mac/win/share"}),
    ("Client:\tws2\nRoot:\t/r\n\t/s\n", ["MsgDb::Field2Many"], {"field": "Root"}),
    ("Client:\ta/b\nRoot:\t/r\n", ["MsgDm::IdHasSlash"], {"id": "a/b"}),
    ("Client:\t123\nRoot:\t/r\n", ["MsgDm::IdNumber"], {"id": "123"}),
    ("no colon here\n", ["MsgDb::Syntax"], {"value": "no colon here"}),
])
def test_client_form_refused(depot, codes, text, names, args):
    srv = depot()
    with connect(srv) as c:
        _, got = form_in(c, text)
        after = run(c, "clients")
    assert error_of(got[0], codes) == (["MsgServer::ErrorInSpec"] + names,
                                       {"domain": "client", **args})
    assert codes["MsgServer::ErrorInSpec"]["severity"] == 3
    assert after == []  # nothing saved


def test_verify_reports_progress_when_asked(depot):
    files = oracle(SAMPLE)
    srv = depot()
    with connect(srv) as c:
        with_progress = run(c, "verify", extra=[("progress", "1")])
        without = run(c, "verify", tag=False)
    prog = [{n.decode(): v.decode() for n, v in m if n != b"func"}
            for m in with_progress if m.func == "client-Progress"]
    assert prog[0] == {"handle": "verify", "type": "0", "desc": "Verifying", "units": "2",
                       "total": str(len(files))}
    assert [p["update"] for p in prog[1:]] == [str(i) for i in range(1, len(files) + 1)] + [
        str(len(files))]
    assert prog[-1]["done"] == "0" and all(p["handle"] == "verify" for p in prog)
    records = stats([m for m in with_progress if m.func != "client-Progress"])
    for r, (dp, path) in zip(records, files):
        assert r["depotFile"] == dp
        assert r["digest"] == hashlib.md5(open(path, "rb").read()).hexdigest().upper()
    assert len(records) == len(files)
    lines = infos(without)
    assert len(lines) == len(files) and lines[0].startswith(files[0][0] + "#1 - add change 1")


def test_break_ends_a_slow_verify_and_the_server_goes_on(depot):
    srv = depot(delay=5)
    c = connect(srv)
    c.send("user-verify", [("tag", "")] + ENV + [("progress", "1")])
    first = c.recv_until("client-Progress")
    assert first[-1].get("desc") == b"Verifying"
    started = time.monotonic()
    c.close()  # what the client library does on a break
    assert srv.wait_ended(timeout=3)
    assert time.monotonic() - started < 1.5
    ends = [r for r in srv.records if r.get("event") == "end"]
    assert ends[0]["reason"] == "eof"
    with connect(srv) as c2:
        assert stats(run(c2, "info"))[0]["userName"] == "bruno"


def test_scenario_steps_replace_one_command(depot):
    sc = Scenario().on("user-info", send("client-OutputInfo", {"data": "from scenario"}))
    srv = depot(scenario=sc)
    with connect(srv) as c:
        assert infos(run(c, "info")) == ["from scenario"]
        assert len(stats(run(c, "files"))) == len(oracle(SAMPLE))


def test_command_line_depot(codes, tmp_path):
    p = subprocess.Popen([sys.executable, "-m", "testserver", "--depot", SAMPLE, "--msgcodes",
                          MSGCODES, "--idle", "10", "--depot-delay", "0"],
                         cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        port = int(p.stdout.readline())
        with WireClient(port) as c:
            c.send("protocol", [("client", "99")])
            got = run(c, "fstat", "//depot/README.txt")
    finally:
        p.terminate()
        p.wait(10)
    assert stats(got)[0]["depotFile"] == "//depot/README.txt"


def test_depot_directory_must_exist(tmp_path):
    with pytest.raises(ValueError):
        Depot(str(tmp_path / "absent"))


def test_delete_asks_the_client_and_reports_what_it_confirmed(depot):
    srv = depot()
    with connect(srv) as c:
        c.send("user-delete", [("", "//depot/src/..."), ("", "//depot/nothing")] + ENV)
        msgs = []
        for answer in ("dm-DeleteFile", "dm-DeleteFileFailed"):
            got = c.recv_until("client-DeleteFile")
            msgs += got[:-1]
            ask = got[-1]
            assert ask.get("handle") == b"delete" and ask.get("rmdir") is None
            assert (ask.get("confirm"), ask.get("decline")) == (b"dm-DeleteFile",
                                                                b"dm-DeleteFileFailed")
            msgs.append(ask)
            c.send(answer, [(n, v) for n, v in ask if n != b"func"])
        msgs += c.recv_until("release")
    asked = [m.get("path").decode() for m in msgs if m.func == "client-DeleteFile"]
    assert asked == ["/home/bruno/ws1/src/hello.py", "/home/bruno/ws1/src/notes.md"]
    assert infos([m for m in msgs if m.func == "client-OutputInfo"]) == [
        "//depot/src/hello.py#1 - opened for delete"]
    assert [m.func for m in msgs if m.func == "client-Message"] == ["client-Message"]
    assert os.path.exists(os.path.join(SAMPLE, "src", "hello.py"))  # the depot keeps its copy


def test_delete_follows_the_workspace_options(depot):
    srv = depot()
    with connect(srv) as c:
        form_in(c, FORM.replace("allwrite noclobber", "allwrite noclobber rmdir altsync"))
        c.send("user-delete", [("", "//depot/src/hello.py")] + ENV)
        ask = c.recv_until("client-DeleteFile")[-1]
        c.send("dm-DeleteFile", [(n, v) for n, v in ask if n != b"func"])
        c.recv_until("release")
    assert (ask.get("rmdir"), ask.get("altSync")) == (b"rmdir", b"delete")
    assert ask.get("path") == b"/home/bruno/work/src/hello.py"


def test_sync_sends_each_file_whole_with_its_digest_and_reports_what_was_acknowledged(depot):
    srv = depot()
    with connect(srv) as c:
        c.send("user-sync", [("", "//depot/src/...")] + ENV)
        msgs = []
        files = {}
        for answer in ("dm-Synced", "dm-SyncFailed"):
            got = c.recv_until("client-Ack")
            msgs += got
            opened = [m for m in got if m.func == "client-OpenFile"][0]
            data = b"".join(m.get("data") for m in got if m.func == "client-WriteFile")
            files[opened.get("path").decode()] = data
            assert opened.get("digest") == hashlib.md5(data).hexdigest().upper().encode()
            assert [m.get("commit") for m in got if m.func == "client-CloseFile"] == [b""]
            c.send(answer, [(n, v) for n, v in got[-1] if n != b"func"])
        msgs += c.recv_until("release")
    assert sorted(files) == ["/home/bruno/ws1/src/hello.py", "/home/bruno/ws1/src/notes.md"]
    with open(os.path.join(SAMPLE, "src", "hello.py"), "rb") as f:
        assert files["/home/bruno/ws1/src/hello.py"] == f.read()
    assert infos([m for m in msgs if m.func == "client-OutputInfo"]) == [
        "//depot/src/hello.py#1 - added as /home/bruno/ws1/src/hello.py"]


def test_login_checks_the_password_digest_and_then_the_ticket(depot, tmp_path):
    """The client's side computed here with hashlib: a digest answer to the password prompt,
    the ticket recovered from "client-SetPassword", then tokens answering "client-Crypto"."""
    from testserver.mangle import scramble

    def md5(data):
        return hashlib.md5(data).hexdigest().upper().encode()

    root = tmp_path / "depot"
    root.mkdir()
    (root / "a.txt").write_text("a\n")
    (root / ".passwords").write_text("bruno:%s\nbroken line\n" % md5(b"right").decode())
    srv = depot(root=str(root))
    daddr = ("127.0.0.1:%d" % srv.port).encode()

    def login(c, typed):
        c.send("user-login", ENV)
        prompt = c.recv_until("client-Prompt")[-1]
        answer = md5(md5(md5(typed) + prompt.get("digest")) + daddr)
        c.send("dm-Login", [("data", answer), ("daddr", daddr)])
        return [m for m in c.recv_until("release") if m.func != "release"], md5(typed)

    def check(c, ticket):
        c.send("user-login", [("", "-s")] + ENV)
        crypto = c.recv_until("client-Crypto")[-1]
        token = md5(md5(crypto.get("token") + ticket) + daddr) if ticket else b""
        c.send("dm-LoginCheck", [("token", token), ("daddr", daddr)])
        return [m for m in c.recv_until("release") if m.func != "release"]

    with connect(srv) as c:
        refused, _ = login(c, b"wrong")
        assert [m.func for m in refused] == ["client-Message"]
        assert refused[0].get("fmt0") == b"Password invalid."
        assert check(c, None)[0].get("fmt0").startswith(b"Your session")
        got, key = login(c, b"right")
    assert [m.func for m in got] == ["client-SetPassword", "client-Message"]
    sp = got[0]
    assert sp.get("data2") == b"login" and sp.get("user") == b"bruno"
    mask = bytes.fromhex(scramble(bytes.fromhex(sp.get("digest").decode()), key))
    ticket = bytes(a ^ b for a, b in zip(bytes.fromhex(sp.get("data").decode()), mask))
    ticket = ticket.hex().upper().encode()
    assert len(ticket) == 32 and ticket != sp.get("data")
    with connect(srv) as c:
        assert check(c, ticket)[0].get("fmt0") == b"User %user% ticket is valid."
        assert check(c, md5(b"guess"))[0].get("fmt0").startswith(b"Your session")


def test_reconcile_asks_for_edits_and_new_files_and_reports_the_answers(depot):
    """The client's side played here: one edit check per depot file with the depot's MD5, then
    the add scan of the workspace with the arguments as its view, answered in two batches (a
    full one of 999 and the last), then the flush."""
    srv = depot()
    with connect(srv) as c:
        c.send("user-reconcile", [("", "//depot/src/..."), ("tag", "")] + ENV)
        got = c.recv_until("client-ReconcileAdd")
        edits = [m for m in got if m.func == "client-ReconcileEdit"]
        assert [m.get("path").decode() for m in edits] == ["/home/bruno/ws1/src/hello.py",
                                                          "/home/bruno/ws1/src/notes.md"]
        with open(os.path.join(SAMPLE, "src", "hello.py"), "rb") as f:
            assert edits[0].get("digest") == hashlib.md5(f.read()).hexdigest().upper().encode()
        assert {m.get("count") for m in edits} == {b"2"}
        add = got[-1]
        assert add.get("dir") == b"/home/bruno/ws1"
        assert add.get("mapTable0") == b"/home/bruno/ws1/src/..."
        assert add.get("mapTable1") is None
        for m, status in zip(edits, (b"exists", b"same")):
            c.send(m.get("confirm").decode(),
                   [(n, v) for n, v in m if n != b"func"] + [("status", status)])
        full = [("file%d" % i, "/home/bruno/ws1/src/n%03d" % i) for i in range(999)]
        c.send("dm-ReconcileAdd", full)
        c.send("dm-ReconcileAdd", [("file0", "/home/bruno/ws1/src/z"), ("file1", "/elsewhere")])
        msgs = c.recv_until("release")
    assert [m.func for m in msgs][:1] == ["client-ReconcileFlush"]
    reports = stats([m for m in msgs if m.func == "client-FstatInfo"])
    assert reports[0] == {"depotFile": "//depot/src/hello.py",
                          "clientFile": "/home/bruno/ws1/src/hello.py", "action": "edit"}
    assert [r["depotFile"] for r in reports[1:]] == (
        ["//depot/src/n%03d" % i for i in range(999)] + ["//depot/src/z"])
    assert {r["action"] for r in reports[1:]} == {"add"}
