#!/usr/bin/python3
"""Writes msgcodes.json (every catalog entry's packed code and format, for the Python test server)
and msgtable.inc (name/entry rows for the catalog tests) from the catalog sources in msgs/.

Usage: gen_msgcodes.py <source dir> <output dir>
The catalog .cc files are the only place codes are assigned; this script only reads them. It fails
on any entry it cannot read, so nothing in the catalogs goes missing from the outputs.
"""
import json
import pathlib
import re
import sys

ENUM_ROW = re.compile(r"\b((?:ES|E)_[A-Z0-9]+)\s*=\s*(\d+)")
ENTRY = re.compile(
    r"const\s+ErrorId\s+(Msg\w+)::(\w+)\s*=\s*\{\s*"
    r"ErrorOf\(\s*(ES_\w+)\s*,\s*(\d+)\s*,\s*(E_\w+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\)\s*,\s*"
    r'((?:"(?:[^"\\\n]|\\.)*"\s*)+)\}\s*;')
DEFINITION = re.compile(r"const\s+ErrorId\s+Msg\w+::")
DECLARATION = re.compile(r"static\s+const\s+ErrorId\s+(\w+)\s*;")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def fail(msg):
    sys.exit(f"gen_msgcodes: {msg}")


def enum_values(path):
    text = re.sub(r"//[^\n]*", "", path.read_text())
    return {name: int(value) for name, value in ENUM_ROW.findall(text)}


def unescape(body, where):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            e = body[i + 1]
            if e not in ESCAPES:
                fail(f"{where}: unsupported escape \\{e}")
            out.append(ESCAPES[e])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def pack(severity, args, generic, subsystem, sub):
    """The code as the C++ int holds it (negative for severities of 8 and above)."""
    code = severity << 28 | args << 24 | generic << 16 | subsystem << 10 | sub
    return code - (1 << 32) if code >= 1 << 31 else code


def read_catalog(cc, values):
    text = re.sub(r"^\s*//[^\n]*", "", cc.read_text(), flags=re.M)
    entries = ENTRY.findall(text)
    if len(entries) != len(DEFINITION.findall(text)):
        fail(f"{cc}: {len(DEFINITION.findall(text))} definitions, {len(entries)} readable")
    header = cc.with_suffix(".h")
    declared = DECLARATION.findall(header.read_text()) if header.exists() else []
    defined = [e[1] for e in entries]
    if sorted(declared) != sorted(defined):
        fail(f"{cc}: declarations in {header.name} and definitions differ: "
             f"{sorted(set(declared) ^ set(defined))}")
    rows = []
    for cls, name, es, sub, sev, generic, args, literals in entries:
        where = f"{cls}::{name}"
        if es not in values or sev not in values:
            fail(f"{where}: unknown {es} or {sev}")
        fmt = "".join(unescape(body, where) for body in LITERAL.findall(literals))
        subsystem, sub, severity = values[es], int(sub), values[sev]
        generic, args = int(generic), int(args)
        if sub > 0x3FF or generic > 0xFF or args > 0xF or severity > 0xF or subsystem > 0x3F:
            fail(f"{where}: field out of range")
        code = pack(severity, args, generic, subsystem, sub)
        rows.append((where, {"code": code, "fmt": fmt, "severity": severity, "generic": generic,
                             "args": args, "subsystem": subsystem, "sub": sub}))
    return rows


def main(src, out):
    src, out = pathlib.Path(src), pathlib.Path(out)
    values = enum_values(src / "msgs" / "msgsubsystem.h")
    values.update(enum_values(src / "msgs" / "errorid.h"))
    codes = {}
    for cc in sorted((src / "msgs").glob("msg*.cc")):
        for where, row in read_catalog(cc, values):
            if where in codes:
                fail(f"{where} defined twice")
            codes[where] = row
    if not codes:
        fail("no catalog entries found")
    out.mkdir(parents=True, exist_ok=True)
    with open(out / "msgcodes.json", "w") as f:
        json.dump(codes, f, indent=1)
        f.write("\n")
    with open(out / "msgtable.inc", "w") as f:
        f.write("// Written by tools/gen_msgcodes.py from msgs/*.cc: one row per catalog entry.\n")
        for where in codes:
            f.write(f'{{"{where}", &{where}}},\n')


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: gen_msgcodes.py <source dir> <output dir>")
    main(sys.argv[1], sys.argv[2])
