"""What the examples share: their command line, and a workspace saved with a client form.

A client form comes back from `client -o` as a ZV.Spec (a dict of its fields); changed and given
as `input`, it is saved by `client -i`.
"""

import argparse
import os


def arguments(description):
    """--port, --user, --client and --root (the workspace folder, made when missing)."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--port", default=os.environ.get("ZVPORT", "127.0.0.1:1666"))
    p.add_argument("--user", default=os.environ.get("ZVUSER", "example"))
    p.add_argument("--client", default="example-ws")
    p.add_argument("--root", default=os.path.join(os.getcwd(), "example-ws"))
    a = p.parse_args()
    os.makedirs(a.root, exist_ok=True)
    return a


def save_workspace(zv, root, view):
    """Saves the connection's workspace with that root and view (lines "//depot/... //ws/...")."""
    form = zv.run("client", "-o")[0]
    form["Root"] = root
    form["View"] = view
    zv.input = form
    return zv.run("client", "-i")


def check(condition, what):
    """The examples double as tests: each stops at the first thing that is not as it says."""
    if not condition:
        raise SystemExit("expected " + what)
