#!/usr/bin/python3
"""Sync a workspace and submit a change.

Saves a workspace whose root is --root, syncs every file of the depot into it (read-only, as the
server sends them), makes one file writable, changes it and submits it. The test server takes
submitted files straight from the workspace; a real server wants them opened for edit first
(zv.run("edit", path) before the change).
"""

import os
import stat

import ZV
from workspace import arguments, check, save_workspace


def main():
    a = arguments(__doc__.split("\n")[0])
    zv = ZV.ZV(port=a.port, user=a.user, client=a.client, prog="sync_submit.py")
    zv.connect()
    try:
        print(save_workspace(zv, a.root, ["//depot/... //%s/..." % a.client])[0])

        synced = zv.run("sync", "//depot/...")
        for line in synced:
            print(line)
        check(synced, "files to sync")

        path = os.path.join(a.root, "docs", "guide.txt")
        check(not os.stat(path).st_mode & stat.S_IWUSR, "a synced file to be read-only")
        os.chmod(path, 0o644)
        with open(path, "a") as f:
            f.write("A line added by sync_submit.py.\n")

        submitted = zv.run("submit", "//depot/docs/...")
        for line in submitted:
            print(line)
        check(submitted == ["//depot/docs/guide.txt - submitted (%d bytes)" % os.path.getsize(path)],
              "the changed file submitted")

        printed = "".join(zv.run("print", "-q", "//depot/docs/guide.txt"))
        check(printed.endswith("A line added by sync_submit.py.\n"), "the depot to hold the change")
    finally:
        zv.disconnect()


if __name__ == "__main__":
    main()
