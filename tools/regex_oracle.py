#!/usr/bin/python3
# Generates random patterns and texts in the syntax RegMatch accepts and answers them with
# Python's re (an independent matcher) for tests/support/regex_test.cc.
# Usage: regex_oracle.py COUNT SEED. One case a line, tab-separated:
#   flags  pattern-hex  text-hex  matches  begin  end  python-pattern (for reading failures)
import random
import re
import sys

FIXED, INVERTED, NOCASE = 0x01, 0x10, 0x20
SPECIAL = set(b"\n$().[^|*+?\\")
LITERALS = b"abcABC01 _-.*+?()[]|$^\\<>,"
TEXT = b"abcABCab01 _-.*(|)[]$^\\\n\t,\xe9"
WORD = "[0-9A-Za-z_]"
# Ranges that upper-casing leaves meaning the same set (no range crosses a letter boundary),
# so they answer for the case-insensitive flag too.
RANGES = [(0x61, 0x63), (0x41, 0x43), (0x30, 0x31), (0x20, 0x2F), (0x3A, 0x40), (0x62, 0x62)]


def hx(b):
    return b.hex() or "-"


class Gen:
    def __init__(self, rnd):
        self.r = rnd
        self.groups = 0

    # Each generator returns (pattern bytes, python pattern text, has width, repeat nesting).
    def atom(self, depth):
        r = self.r
        k = r.random()
        if k < 0.45:
            c = r.choice(LITERALS)
            pat = (b"\\" if c in SPECIAL else b"") + bytes([c])
            return pat, "\\x%02x" % c, True, 0
        if k < 0.55:
            return b".", ".", True, 0
        if k < 0.72:
            return self.bracket()
        if k < 0.82 and depth < 3 and self.groups < 9:
            self.groups += 1
            pat, py, width, nest = self.alts(depth + 1, 3)
            return b"(" + pat + b")", "(" + py + ")", width, nest
        choice = r.choice(["^", "$", "<", ">"])
        if choice == "^":
            return b"^", "\\A", False, 0
        if choice == "$":
            return b"$", "\\Z", False, 0
        if choice == "<":
            return b"\\<", "(?<!%s)(?=%s)" % (WORD, WORD), False, 0
        return b"\\>", "(?!%s)" % WORD, False, 0

    def bracket(self):
        r = self.r
        members = set()
        pat = b"["
        neg = r.random() < 0.3
        if neg:
            pat += b"^"
        if r.random() < 0.15:
            lead = r.choice(b"]-")
            pat += bytes([lead])
            members.add(lead)
        for _ in range(r.randint(1, 3)):
            if r.random() < 0.4:
                lo, hi = r.choice(RANGES)
                if lo == 0x20:
                    hi = r.randint(0x21, 0x2F)
                pat += bytes([lo, 0x2D, hi])
                members.update(range(lo, hi + 1))
            else:
                c = r.choice(b"abcABC01 _.*|$^\\(")
                pat += bytes([c])
                members.add(c)
        if r.random() < 0.1:
            pat += b"-"
            members.add(0x2D)
        if not neg and pat.startswith(b"[^"):
            # A leading '^' would negate: let another member go first.
            pat = b"[a" + pat[1:]
            members.add(0x61)
        pat += b"]"
        py = "[" + ("^" if neg else "") + "".join("\\x%02x" % c for c in sorted(members)) + "]"
        return pat, py, True, 0

    def piece(self, depth):
        pat, py, width, nest = self.atom(depth)
        k = self.r.random()
        if nest >= 2:
            return pat, py, width, nest
        if k < 0.25 and width:
            op = self.r.choice("*+")
        elif k < 0.35:
            op = "?"
        else:
            return pat, py, width, nest
        return pat + op.encode(), "(?:" + py + ")" + op, width and op == "+", nest + 1

    def branch(self, depth):
        n = self.r.choice([0, 1, 1, 2, 2, 3, 4])
        pat, py, width, nest = b"", "", False, 0
        for _ in range(n):
            p, q, w, d = self.piece(depth)
            pat, py, width, nest = pat + p, py + q, width or w, max(nest, d)
        return pat, py, width, nest

    def alts(self, depth, most):
        pat, py, width, nest = self.branch(depth)
        for _ in range(self.r.randint(0, most - 1) if self.r.random() < 0.4 else 0):
            sep = b"\n" if depth == 0 and self.r.random() < 0.3 else b"|"
            p, q, w, d = self.branch(depth)
            pat, py, width, nest = pat + sep + p, py + "|" + q, width and w, max(nest, d)
        return pat, py, width, nest


def text(r, pattern, nest):
    t = bytes(r.choice(TEXT) for _ in range(r.randint(0, 16)))
    # Nested repeats over a long text would take re exponential time; keep those texts short.
    if pattern and r.random() < 0.4 and nest < 2:
        # Plant the pattern's own bytes (unescaped) so literal cases find something.
        lit = bytes(c for c in pattern if c not in SPECIAL)
        at = r.randint(0, len(t))
        t = t[:at] + lit + t[at:]
    return t.replace(b"\0", b"")


def upper(b):
    return bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in b)


def answer(flags, pat, py, t):
    if flags & FIXED:
        if flags & NOCASE:
            at = upper(t).find(upper(pat)) if pat else -1
        else:
            at = t.find(pat)
        m, b, e = (1, at, at + len(pat)) if at >= 0 else (0, 0, 0)
    else:
        opts = re.DOTALL | (re.IGNORECASE if flags & NOCASE else 0)
        found = re.search(py.encode(), t, opts)
        m, b, e = (1, found.start(), found.end()) if found else (0, 0, 0)
    if flags & INVERTED:
        return 1 - m, 0, 0
    return m, b, e


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    r = random.Random(seed)
    out = sys.stdout
    for _ in range(count):
        flags = r.choice([0, 0, 0, 0, NOCASE, NOCASE, INVERTED, FIXED, FIXED | NOCASE,
                          FIXED | INVERTED, NOCASE | INVERTED, 0x02])
        if flags & FIXED:
            pat = bytes(r.choice(LITERALS) for _ in range(r.randint(0, 4)))
            py = None
            nest = 0
        else:
            g = Gen(r)
            pat, py, _, nest = g.alts(0, 3)
        for _ in range(3):
            t = text(r, pat, nest)
            m, b, e = answer(flags, pat, py, t)
            out.write("%d\t%s\t%s\t%d\t%d\t%d\t%s\n" % (flags, hx(pat), hx(t), m, b, e, py))


if __name__ == "__main__":
    main()
