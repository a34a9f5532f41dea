"""Errors sent by name: the message-code table generated from the catalogs at build time
(<build>/generated/msgcodes.json, given as a path or by TESTSERVER_MSGCODES, else the one of the
tree's build/ folder), read only when first needed, and the dictionary form errors travel in.
Without a table the errors go as their names in plain text, after a warning on standard error."""

import json
import os
import pathlib
import sys
import threading

ENV = "TESTSERVER_MSGCODES"
# Where the README's install lines and scripts/build put the build.
TREE_TABLE = (pathlib.Path(__file__).resolve().parent.parent / "build" / "generated"
              / "msgcodes.json")
# Severities of the plain-text form: a message the client reports, or one that failed.
INFO, FAILED = 1, 3


class MsgCodes:
    def __init__(self, path=None, tree_table=TREE_TABLE):
        given = path or os.environ.get(ENV)
        self.path = given or (tree_table if os.path.isfile(tree_table) else None)
        self._table = None  # read when first needed; {} when there is none
        self._plain = False
        self._lock = threading.Lock()

    def lookup(self, name, severity=FAILED):
        """{"code": int, "fmt": str, ...} for a "MsgRpc::NotZV"-style name; without a table, the
        name as the text of a message of that severity."""
        with self._lock:
            if self._table is None:
                self._table = self._load()
        if self._plain:
            return {"code": severity << 28, "fmt": name}
        try:
            return self._table[name]
        except KeyError:
            raise KeyError("no message %s in %s" % (name, self.path)) from None

    def _load(self):
        where = "none found"
        if self.path:
            try:
                with open(self.path, encoding="utf-8") as f:
                    return json.load(f)
            except OSError as e:
                where = "%s: %s" % (self.path, e.strerror)
        print("testserver: no message-code table (%s); errors go as their names in plain text. "
              "Give --msgcodes PATH or set %s to <build>/generated/msgcodes.json." % (where, ENV),
              file=sys.stderr, flush=True)
        self._plain = True
        return {}


def rm_uniquote(fmt):
    """The format with each quoted literal %'text'% reduced to its text; placeholders and %% stay."""
    out = []
    s = 0
    while True:
        p = fmt.find("%", s)
        if p < 0 or p + 1 >= len(fmt):
            out.append(fmt[s:])
            break
        if fmt[p + 1] == "'":
            q = fmt.find("'%", p + 2)
            if q < 0:
                out.append(fmt[s:])
                break
            out.append(fmt[s:p])
            out.append(fmt[p + 2:q])
            s = q + 2
        elif fmt[p + 1] == "%":
            out.append(fmt[s:p + 2])
            s = p + 2
        else:
            q = fmt.find("%", p + 1)
            if q < 0:
                out.append(fmt[s:])
                break
            out.append(fmt[s:q + 1])
            s = q + 1
    return "".join(out)


def marshal(messages, args):
    """The variables of an error with `messages` (oldest first, each {"code", "fmt"}) and the named
    arguments `args` (pairs): code0, fmt0, code1, fmt1, ..., then the arguments, where "func" and
    names beginning with "code" or "fmt" are not copied."""
    out = []
    for i, m in enumerate(messages):
        out.append(("code%d" % i, str(int(m["code"]) & 0xFFFFFFFF)))
        out.append(("fmt%d" % i, rm_uniquote(m["fmt"])))
    for name, value in args:
        if name == "func" or name.startswith("code") or name.startswith("fmt"):
            continue
        out.append((name, value))
    return out
