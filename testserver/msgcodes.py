"""Errors sent by name: the message-code table generated from the catalogs at build time
(<build>/generated/msgcodes.json, given as a path or by TESTSERVER_MSGCODES), read only when first
needed, and the dictionary form errors travel in."""

import json
import os
import threading

ENV = "TESTSERVER_MSGCODES"


class MsgCodes:
    def __init__(self, path=None):
        # The table belongs to one build, so there is no default folder to guess it from.
        self.path = path or os.environ.get(ENV) or None
        self._table = None
        self._lock = threading.Lock()

    def lookup(self, name):
        """{"code": int, "fmt": str, ...} for a "MsgRpc::NotZV"-style name."""
        with self._lock:
            if self._table is None:
                if not self.path:
                    raise FileNotFoundError("no message-code table: give --msgcodes PATH or set "
                                            + ENV + " to <build>/generated/msgcodes.json")
                with open(self.path, encoding="utf-8") as f:
                    self._table = json.load(f)
        try:
            return self._table[name]
        except KeyError:
            raise KeyError("no message %s in %s" % (name, self.path)) from None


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
