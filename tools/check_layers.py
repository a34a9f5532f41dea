#!/usr/bin/python3
"""Checks that no source folder includes a header of a higher layer.

Layers, lowest first: inside zvcore the folders stand in one order (cmake's generated build
identification, then msgs support i18n sys map diff net rpc), each including only itself and the
folders before it; then zvclient (client), then zvscript (script dme dmec) and the Python module
(python), which do not include each other.
"""
import pathlib
import re
import sys

CORE = "cmake msgs support i18n sys map diff net rpc".split()
LAYER = {d: n for n, d in enumerate(CORE)}
LAYER.update(client=len(CORE), script=len(CORE) + 1, dme=len(CORE) + 1, dmec=len(CORE) + 1,
             python=len(CORE) + 2)
# Folders above the client that may not see each other.
APART = {frozenset({"script", "dme", "dmec"}), frozenset({"python"})}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/')


def group(folder):
    return next((g for g in APART if folder in g), frozenset({folder}))


def allowed(src, dst):
    if dst not in LAYER or dst == src:
        return True
    top = LAYER["client"]
    if LAYER[src] > top and LAYER[dst] > top:
        return group(src) == group(dst)
    return LAYER[dst] < LAYER[src]


def main(root):
    root = pathlib.Path(root)
    bad = []
    for folder in LAYER:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cc", ".c", ".in"):
                continue
            for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if m and not allowed(folder, m.group(1)):
                    bad.append(f"{path.relative_to(root)}:{n}: {folder}/ includes {m.group(1)}/")
    for line in bad:
        print(line)
    print(f"{0 if bad else 1} passed, {1 if bad else 0} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
