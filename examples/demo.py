#!/usr/bin/python3
"""The main job: a Python program using the ZV package against a server.

It connects, runs info, fetches a client form and saves it back with a new root and view, lists
the depot's files as dictionaries, prints one, verifies the depot with a progress indicator,
shows an error as ZVMessage objects, then logs in and checks the ticket from a new connection.

usage: demo.py [--port HOST:PORT] [--user NAME] [--client NAME] [--root DIR] [--password TEXT]
(scripts/demo starts the test server in depot mode and runs this against it)
"""

import argparse
import os
import sys

import ZV
import ZVAPI


class Bar(ZV.Progress):
    """A text progress indicator: redrawn in place on a terminal, a line per step otherwise."""

    WIDTH = 30

    def __init__(self, out=sys.stdout):
        self.out = out
        self.end = "\r" if out.isatty() else "\n"

    def init(self, type):
        self.desc, self.total, self.position = "", 0, None

    def setDescription(self, description, units):
        self.desc = description

    def setTotal(self, total):
        self.total = total

    def update(self, position):
        if position == self.position:
            return False
        self.position = position
        shown = self.WIDTH * position // self.total if self.total else 0
        self.out.write("  %-10s [%-*s] %d/%d%s" % (self.desc, self.WIDTH, "#" * shown,
                                                   position, self.total, self.end))
        self.out.flush()
        return False  # True would stop the command

    def done(self, fail):
        word = "failed" if fail == 2 else "done"  # the client library passes 2 for a failure
        self.out.write(("\n" if self.end == "\r" else "") + "  " + word + "\n")
        self.out.flush()


def heading(text):
    print("\n== " + text)


def expect(condition, what):
    """The demo doubles as an end-to-end check: it stops at the first thing that went wrong."""
    if not condition:
        raise SystemExit("demo: expected " + what)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--port", default=os.environ.get("ZVPORT", "127.0.0.1:1666"))
    p.add_argument("--user", default="demo")
    p.add_argument("--client", default="demo-ws")
    p.add_argument("--root", default=os.path.join(os.getcwd(), "demo-ws"))
    # The sample depot's .passwords file holds the digest of this one.
    p.add_argument("--password", default="demo-pass")
    a = p.parse_args()

    print(ZVAPI.identify().strip().splitlines()[-1])
    zv = ZV.ZV(port=a.port, user=a.user, client=a.client, prog="demo.py")
    zv.connect()
    print("connected to %s as %s" % (zv.port, zv.user))

    heading("info")
    info = zv.run("info")[0]
    for key in ("userName", "clientName", "serverAddress", "serverRoot", "serverVersion"):
        print("  %-14s %s" % (key, info.get(key)))

    heading("client form: fetch, change, save")
    form = zv.run("client", "-o")[0]
    print("  fetched %s (%s), root %s" % (form["Client"], type(form).__name__, form["Root"]))
    form["Root"] = a.root
    form["Description"] = "Workspace of the ZV demo.\n"
    form["View"] = ["//depot/docs/... //%s/docs/..." % a.client,
                    "//depot/src/... //%s/src/..." % a.client]
    print("  as form text:")
    for line in zv.format_spec("client", form).splitlines():
        if line and not line.startswith("#"):
            print("    " + line)
    zv.input = form
    result = zv.run("client", "-i")
    for line in result:
        print("  " + line)
    expect(result == ["Client %s saved." % a.client], "the form to be saved")
    saved = zv.run("clients")
    print("  clients: " + ", ".join("%s (root %s)" % (c["client"], c["Root"]) for c in saved))
    expect([(c["client"], c["Root"]) for c in saved] == [(a.client, a.root)],
           "the saved workspace in the list of clients")

    heading("files, as dictionaries")
    files = zv.run("files", "//depot/...")
    for f in files:
        print("  %(depotFile)s#%(rev)s  %(type)s" % f)
    expect(files and all(isinstance(f, dict) for f in files), "the files as dictionaries")

    heading("print //depot/src/hello.py")
    header, *content = zv.run("print", "//depot/src/hello.py")
    print("  %(depotFile)s#%(rev)s, %(fileSize)s bytes:" % header)
    text = "".join(content)
    for line in text.splitlines():
        print("    | " + line)
    expect(len(text.encode()) == int(header["fileSize"]), "the whole file")

    heading("verify, with a progress indicator")
    bar = Bar()
    zv.progress = bar
    checked = zv.run("verify", "//depot/...")
    zv.progress = None
    expect(bar.position == len(checked) == len(files), "progress up to the last file")
    print("  %d files verified, first digest %s" % (len(checked), checked[0]["digest"]))

    heading("sync the workspace")
    synced = zv.run("sync", "//depot/...")
    for line in synced:
        print("  " + line)
    depot = os.path.join(os.path.dirname(os.path.abspath(__file__)), "depot")
    same = []
    for f in files:
        rel = f["depotFile"][len("//depot/"):]
        local = os.path.join(a.root, rel)
        with open(os.path.join(depot, rel), "rb") as want:
            content = want.read()
        if not os.path.isfile(local):
            same.append(False)
            continue
        with open(local, "rb") as got:
            same.append(got.read() == content and not os.stat(local).st_mode & 0o222)
    expect(len(synced) == len(files) and all(same), "every file in the workspace, read-only")

    heading("change a file and submit it")
    changed = files[0]["depotFile"]
    local = os.path.join(a.root, changed[len("//depot/"):])
    os.chmod(local, 0o644)
    with open(local, "ab") as f:
        f.write(b"changed by the demo\n")
    submitted = zv.run("submit", "//depot/...")
    for line in submitted:
        print("  " + line)
    expect(submitted == ["%s - submitted (%d bytes)" % (changed, os.path.getsize(local))] +
           ["%s - unchanged" % f["depotFile"] for f in files[1:]],
           "the changed file submitted and the others skipped as unchanged")

    heading("an error, as ZVMessage objects")
    try:
        zv.run("print", "//depot/no/such/file.txt")
    except ZV.ZVException as e:
        text = e.args[0][0] if isinstance(e.args[0], list) else e.args[0]
        print("  ZVException: " + text.strip().splitlines()[0])
    else:
        expect(False, "an exception for a missing file")
    for m in zv.messages:
        print("  %r" % m)
        print("    severity %d, generic %d, msgid %d, file %s" % (
            m.severity, m.generic, m.msgid, m.dict.get("file")))
    expect([m.severity for m in zv.messages] == [3], "one error message")

    heading("login, and the ticket kept for the next connection")
    zv.input = a.password
    result = zv.run("login")
    for line in result:
        print("  " + line)
    expect(result == ["User %s logged in." % a.user], "the login to succeed")
    zv.disconnect()
    tickets = os.environ.get("ZVTICKETS")
    if tickets:
        with open(tickets) as f:
            entries = [line.rsplit(":", 1)[0] for line in f if line.strip()]
        print("  ticket file: " + ", ".join(entries))
        expect(entries == ["%s=%s" % (a.port, a.user)], "one ticket for the server and user")
    again = ZV.ZV(port=a.port, user=a.user, client=a.client, prog="demo.py")
    again.connect()
    result = again.run("login", "-s")
    print("  new connection: " + "; ".join(result))
    expect(result == ["User %s ticket is valid." % a.user], "the kept ticket to be accepted")
    again.disconnect()
    print("\ndisconnected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
