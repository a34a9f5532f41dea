#!/usr/bin/python3
"""The main job: a Python program using the ZV package against a server.

It connects, runs info, fetches a client form and saves it back with a new root and view, lists
the depot's files as dictionaries, prints one, verifies the depot with a progress indicator and
shows an error as ZVMessage objects.

usage: demo.py [--port HOST:PORT] [--user NAME] [--client NAME] [--root DIR]
(scripts/demo starts the test server in depot mode and runs this against it)
"""

import argparse
import os
import sys

import ZV
import ZVAPI


class Bar(ZV.Progress):
    """A one-line text progress indicator."""

    WIDTH = 30

    def init(self, type):
        self.desc, self.total, self.position = "", 0, 0

    def setDescription(self, description, units):
        self.desc = description

    def setTotal(self, total):
        self.total = total

    def update(self, position):
        self.position = position
        shown = self.WIDTH * position // self.total if self.total else 0
        sys.stdout.write("\r  %-10s [%-*s] %d/%d" % (self.desc, self.WIDTH, "#" * shown,
                                                     position, self.total))
        sys.stdout.flush()
        return False  # True would stop the command

    def done(self, fail):
        sys.stdout.write("  done\n")
        sys.stdout.flush()


def heading(text):
    print("\n== " + text)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--port", default=os.environ.get("ZVPORT", "127.0.0.1:1666"))
    p.add_argument("--user", default="demo")
    p.add_argument("--client", default="demo-ws")
    p.add_argument("--root", default=os.path.join(os.getcwd(), "demo-ws"))
    a = p.parse_args()

    print(ZVAPI.identify().strip())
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
    for line in zv.run("client", "-i"):
        print("  " + line)
    saved = zv.run("clients")
    print("  clients: " + ", ".join("%s (root %s)" % (c["client"], c["Root"]) for c in saved))

    heading("files, as dictionaries")
    files = zv.run("files", "//depot/...")
    for f in files:
        print("  %(depotFile)s#%(rev)s  %(type)s" % f)

    heading("print //depot/src/hello.py")
    header, *content = zv.run("print", "//depot/src/hello.py")
    print("  %(depotFile)s#%(rev)s, %(fileSize)s bytes:" % header)
    for line in "".join(content).splitlines():
        print("    | " + line)

    heading("verify, with a progress indicator")
    zv.progress = Bar()
    checked = zv.run("verify", "//depot/...")
    zv.progress = None
    print("  %d files verified, first digest %s" % (len(checked), checked[0]["digest"]))

    heading("an error, as ZVMessage objects")
    try:
        zv.run("print", "//depot/no/such/file.txt")
    except ZV.ZVException as e:
        text = e.args[0][0] if isinstance(e.args[0], list) else e.args[0]
        print("  ZVException: " + text.strip().splitlines()[0])
    for m in zv.messages:
        print("  %r" % m)
        print("    severity %d, generic %d, msgid %d, arguments %s" % (
            m.severity, m.generic, m.msgid, m.dict))

    zv.disconnect()
    print("\ndisconnected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
