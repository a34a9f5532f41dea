#!/usr/bin/python3
"""A merge with a resolver of one's own.

Syncs the depot into a workspace, changes a file there, then runs resolve: the test server takes
each workspace file that differs from its depot file for a merge in which the whole file is one
conflict (theirs, the depot's, against yours). The resolver is called once per merge with a
ZVMergeData; it writes its own result, their lines followed by the lines only yours has, and
answers "ae" (take the edited result). Other answers: "ay" yours, "at" theirs, "am" the merged
result as the library made it, "s" skip, "q" quit.
"""

import os

import ZV
from workspace import arguments, check, save_workspace


class KeepBoth:
    """A resolver: any object with a method resolve(mergedata) that returns an answer."""

    def __init__(self):
        self.seen = []

    def resolve(self, merge):
        # The paths are valid only during this call; names and hint stay readable afterwards.
        self.seen.append((merge.your_name, merge.their_name, merge.merge_hint))
        with open(merge.their_path) as f:
            theirs = f.readlines()
        with open(merge.your_path) as f:
            yours = [line for line in f if line not in theirs]
        with open(merge.result_path, "w") as f:
            f.writelines(theirs + yours)
        return "ae"


def main():
    a = arguments(__doc__.split("\n")[0])
    zv = ZV.ZV(port=a.port, user=a.user, client=a.client, prog="merge.py")
    zv.connect()
    try:
        save_workspace(zv, a.root, ["//depot/src/... //%s/src/..." % a.client])
        zv.run("sync", "//depot/src/...")

        path = os.path.join(a.root, "src", "notes.md")
        with open(path) as f:
            original = f.read()
        os.chmod(path, 0o644)
        with open(path, "w") as f:
            f.write("# My notes\n\nWritten in the workspace.\n")

        resolver = KeepBoth()
        zv.resolver = resolver
        for line in zv.run("resolve", "//depot/src/..."):
            print(line)
        for yours, theirs, hint in resolver.seen:
            print("merged %s with %s (the library suggested %r)" % (yours, theirs, hint))
        check([s[1] for s in resolver.seen] == ["//depot/src/notes.md#1"], "one merge")

        with open(path) as f:
            merged = f.read()
        print(merged, end="")
        check(merged.startswith(original) and merged.endswith("Written in the workspace.\n"),
              "their text followed by yours")
    finally:
        zv.disconnect()


if __name__ == "__main__":
    main()
